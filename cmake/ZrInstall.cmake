# What `cmake --install` puts where (GNUInstallDirs layout), the relocatable
# CMake package ZrSfw and the pkg-config files; debian/ makes the Debian
# packages of it (scripts/package). Two components:
#   runtime      the framework's libraries, the module, every program of
#                tools/ with its man page, the sample plug-ins, the systemd
#                units and the example configuration /etc/zrsfw/panel.conf
#   development  headers, the CMake package, pkg-config files, the samples'
#                IDL and the examples
include(CMakePackageConfigHelpers)

# The libraries have versioned names (libzrsfw.so.1, SONAME of the major
# version); libzrsfw.so, the link a program is built with, goes with the
# development component.
set(zr_libraries zrtrc zrhmiutilitieslib zrsfw zrsfworb zrtlcorvelservice)
set_target_properties(${zr_libraries} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed in a folder the loader searches by itself (the system's
# /usr/lib/<multiarch>), nothing needs a RUNPATH. Elsewhere the programs find
# the libraries through the RUNPATH $ORIGIN/<bin to lib>, the libraries each
# other through $ORIGIN, the plug-ins the libraries through $ORIGIN/..: all
# DT_RUNPATH, so that LD_LIBRARY_PATH still comes first, as on any Linux
# system. The plug-ins themselves are found by the module and the host in
# the plug-in folder (zrHmiPluginDir), whatever the program's RUNPATH.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" zr_libdir_implicit)
file(RELATIVE_PATH zr_libdir_from_bindir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
if(zr_libdir_implicit EQUAL -1)
  set(zr_program_rpath "$ORIGIN/${zr_libdir_from_bindir}")
  set(zr_library_rpath "$ORIGIN")
  # Installed, the plug-in folder lies below the libraries; in the build
  # tree the plug-ins lie beside them.
  set(zr_plugin_rpath "$ORIGIN/..;$ORIGIN")
else()
  set(zr_program_rpath "")
  set(zr_library_rpath "")
  set(zr_plugin_rpath "")
endif()
set_target_properties(${zr_libraries} PROPERTIES INSTALL_RPATH "${zr_library_rpath}")

set(zr_programs)
get_property(zr_tool_dirs DIRECTORY ${PROJECT_SOURCE_DIR}/tools PROPERTY SUBDIRECTORIES)
foreach(dir IN LISTS zr_tool_dirs)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND zr_programs ${target})
    endif()
  endforeach()
endforeach()
set_target_properties(${zr_programs} PROPERTIES INSTALL_RPATH "${zr_program_rpath}")
# Where the installed layout matches the build's (bin/ and lib/ side by
# side), the build tree gets the installed RUNPATH too. Otherwise CMake
# leaves a separator after the build RUNPATH, to edit it at install time:
# an empty entry, which the loader takes for the current directory, so
# that every program run from the build tree looked there first for each
# library (about 130 failed opens at each start, and it would load a
# library planted there).
if(zr_libdir_from_bindir STREQUAL "../lib")
  set_target_properties(${zr_libraries} ${zr_programs} corvelsample corvelsampleadapter
    PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()
install(TARGETS ${zr_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The libraries a plug-in or client links, exported as ZrSfw::<name>;
# zr_interfaces is ZrSfw::plugin.
set(zr_exported zr_interfaces zrtrc zrhmiutilitieslib zrsfw zrsfworb zrtlcorvelservice)
install(TARGETS ${zr_exported} EXPORT ZrSfwTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
# The sample plug-ins, in the plug-in folder, where the installed host and
# shell find them.
set(zr_plugin_dir ${CMAKE_INSTALL_LIBDIR}/${ZR_PLUGIN_SUBDIR})
set_target_properties(corvelsample corvelsampleadapter PROPERTIES INSTALL_RPATH "${zr_plugin_rpath}")
install(TARGETS corvelsample corvelsampleadapter
  LIBRARY DESTINATION ${zr_plugin_dir} COMPONENT runtime)

# The systemd units (tools/*/systemd): zrsfwhost@.service, one host per
# configuration file, zrnames.service, the naming service, and
# zrsfwweb@.service, the panel in a browser. They name
# the programs where this installation puts them, so they are written at
# install time, when the prefix is known.
# Each installation writes them into a folder of its own, named after its
# destination, so that installations running at the same time (tests do)
# cannot hand each other's units out.
set(ZR_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "where the systemd units go: relative to the prefix, or absolute (/lib/systemd/system for Debian 12's packages)")
if(IS_ABSOLUTE "${ZR_SYSTEMD_UNIT_DIR}")
  set(zr_unit_dest "${ZR_SYSTEMD_UNIT_DIR}")
else()
  set(zr_unit_dest "\${CMAKE_INSTALL_PREFIX}/${ZR_SYSTEMD_UNIT_DIR}")
endif()
set(zr_unit_sources zrsfwhost/systemd/zrsfwhost@.service zrsfwhost/systemd/zrnames.service
  zrsfwweb/systemd/zrsfwweb@.service)
set(zr_units ${PROJECT_BINARY_DIR}/systemd)
install(CODE "
  set(ZR_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(ZR_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
  set(ZR_OMNINAMES \"${OMNINAMES}\")
  string(MD5 zr_install_id \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(zr_unit_files)
  foreach(source ${zr_unit_sources})
    get_filename_component(unit \${source} NAME)
    configure_file(\"${PROJECT_SOURCE_DIR}/tools/\${source}.in\" \"${zr_units}/\${zr_install_id}/\${unit}\" @ONLY)
    list(APPEND zr_unit_files \"${zr_units}/\${zr_install_id}/\${unit}\")
  endforeach()
  file(INSTALL DESTINATION \"${zr_unit_dest}\" TYPE FILE FILES \${zr_unit_files})
" COMPONENT runtime)

# An example configuration of the host, /etc/zrsfw/panel.conf (below the
# prefix, or /etc itself when CMAKE_INSTALL_SYSCONFDIR is /etc, as for the
# Debian packages), naming the module where this installation puts it.
install(CODE "
  set(ZR_MODULE_FILE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libzrtlcorvelservice.so.${PROJECT_VERSION_MAJOR}\")
  string(MD5 zr_install_id \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/tools/zrsfwhost/panel.conf.in\" \"${PROJECT_BINARY_DIR}/etc/\${zr_install_id}/panel.conf\" @ONLY)
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_SYSCONFDIR}\")
    set(zr_etc \"${CMAKE_INSTALL_SYSCONFDIR}/zrsfw\")
  else()
    set(zr_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/zrsfw\")
  endif()
  file(INSTALL DESTINATION \"\${zr_etc}\" TYPE FILE FILES \"${PROJECT_BINARY_DIR}/etc/\${zr_install_id}/panel.conf\")
" COMPONENT runtime)

# The logrotate snippet for the hosts' trace files, /etc/logrotate.d/zrsfwhost
# (below the prefix unless CMAKE_INSTALL_SYSCONFDIR is absolute).
install(FILES tools/zrsfwhost/logrotate/zrsfwhost DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d
  COMPONENT runtime)

install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  PATTERN zrtrctesting.h EXCLUDE)
install(FILES idl/corvelsample.idl DESTINATION ${CMAKE_INSTALL_DATADIR}/zrsfw/idl COMPONENT development)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zrsfw/examples COMPONENT development)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(FILES doc/operator.md doc/plugin-guide.md doc/settings.md doc/demo-timeline.png
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc COMPONENT development)

# The CMake package: find_package(ZrSfw 1.0 CONFIG), relocatable (every path
# relative to the package's own folder).
set(zr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZrSfw)
install(EXPORT ZrSfwTargets NAMESPACE ZrSfw:: DESTINATION ${zr_cmake_dir} COMPONENT development)
set(ZR_PLUGIN_INSTALL_DIR ${zr_plugin_dir})
configure_package_config_file(cmake/ZrSfwConfig.cmake.in ${PROJECT_BINARY_DIR}/ZrSfwConfig.cmake
  INSTALL_DESTINATION ${zr_cmake_dir} PATH_VARS ZR_PLUGIN_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZrSfwConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZrSfwConfig.cmake ${PROJECT_BINARY_DIR}/ZrSfwConfigVersion.cmake
  cmake/ZrSfwDependencies.cmake cmake/ZrSfwIdl.cmake
  DESTINATION ${zr_cmake_dir} COMPONENT development)

# pkg-config files, relocatable through ${pcfiledir}:
#   zrsfwplugin   compile flags of a plug-in library (no library to link)
#   zrsfw, zrsfworb, zrtrc, zrhmiutilitieslib   the framework's libraries
#   zrtlcorvelservice   the module, for programs that call its client exports
set(zr_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZR_PC_TO_PREFIX /${zr_pc_dir} /)
string(REGEX REPLACE "/$" "" ZR_PC_TO_PREFIX "${ZR_PC_TO_PREFIX}")
function(zr_pkg_config name description requires cflags libs)
  set(ZR_PC_NAME ${name})
  set(ZR_PC_DESCRIPTION ${description})
  set(ZR_PC_REQUIRES ${requires})
  set(ZR_PC_CFLAGS ${cflags})
  set(ZR_PC_LIBS ${libs})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zrsfw.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${zr_pc_dir} COMPONENT development)
endfunction()
set(zr_pc_base "ACE omniORB4 omniCOS4 omnithread4 Qt5Core")
zr_pkg_config(zrsfwplugin "Headers of the zrsfw framework for plug-in libraries" "${zr_pc_base}" "" "")
zr_pkg_config(zrtrc "The zrsfw trace facility" "zrsfwplugin" "" "-L\${libdir} -lzrtrc")
zr_pkg_config(zrhmiutilitieslib "The zrsfw panel utilities" "zrsfwplugin" "" "-L\${libdir} -lzrhmiutilitieslib")
zr_pkg_config(zrsfw "The zrsfw service framework: service and adapter bases" "zrsfwplugin" "" "-L\${libdir} -lzrsfw")
zr_pkg_config(zrsfworb "The zrsfw framework's ORB manager" "zrsfwplugin" "" "-L\${libdir} -lzrsfworb")
zr_pkg_config(zrtlcorvelservice "The zrtlcorvelservice module's client exports" "zrsfw zrsfworb zrtrc zrhmiutilitieslib"
  "-DZRTL_CLIENT_EXPORTS" "-L\${libdir} -lzrtlcorvelservice")
