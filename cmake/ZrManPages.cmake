# Man pages: every doc/man/NAME.SECTION.scd is a page in scdoc's format,
# with @PROJECT_VERSION@ standing for the version. Each is turned into
# man/NAME.SECTION of the build with scdoc and installed into
# share/man/manSECTION. A new page needs nothing but its file.
find_program(ZR_SCDOC scdoc)
if(NOT ZR_SCDOC)
  message(FATAL_ERROR "scdoc not found: it builds the man pages (Debian package scdoc; scripts/install-deps)")
endif()

file(GLOB zr_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/*.scd)
set(zr_man_pages)
foreach(source IN LISTS zr_man_sources)
  get_filename_component(page ${source} NAME_WLE)
  if(NOT page MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "${source}: a man page source is named NAME.SECTION.scd")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(configured ${PROJECT_BINARY_DIR}/man/${page}.scd)
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${configured} @ONLY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${ZR_SCDOC} < ${configured} > ${output}
    DEPENDS ${configured}
    COMMENT "Man page ${page}"
    VERBATIM)
  list(APPEND zr_man_pages ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT runtime)
endforeach()
add_custom_target(zr_man_pages ALL DEPENDS ${zr_man_pages})
