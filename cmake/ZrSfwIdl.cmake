# zrsfw_add_idl(<target> <file.idl>...): runs omniidl on each IDL file and
# adds the stubs and skeletons it makes to <target>, with their folder on its
# include path (as a system folder: generated code is not ours to keep free of
# warnings), so that its sources include <name>.hh. The generated files go to
# a folder of <target>'s own, so that several targets may compile one IDL
# file. Needs ZRSFW_OMNIIDL (see ZrSfwDependencies.cmake).
function(zrsfw_add_idl target)
  if(NOT ARGN)
    message(FATAL_ERROR "zrsfw_add_idl(${target}): no IDL file given")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_idl)
  file(MAKE_DIRECTORY ${out})
  foreach(idl IN LISTS ARGN)
    get_filename_component(base ${idl} NAME_WE)
    get_filename_component(abs ${idl} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    add_custom_command(
      OUTPUT ${out}/${base}.hh ${out}/${base}SK.cc
      COMMAND ${ZRSFW_OMNIIDL} -bcxx -Wbh=.hh -Wbs=SK.cc -I${dir} -C${out} ${abs}
      DEPENDS ${abs}
      COMMENT "omniidl ${base}.idl")
    target_sources(${target} PRIVATE ${out}/${base}.hh ${out}/${base}SK.cc)
  endforeach()
  target_include_directories(${target} SYSTEM PUBLIC $<BUILD_INTERFACE:${out}>)
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB)
endfunction()
