# Compiles every source of this folder with the flags in FLAGS (a response
# file) by CXX: the good*.cpp must compile; every other source must fail, with
# the text of its first line "// expect: <regular expression>" (GCC's and
# Clang's wordings, separated by |) in the compiler's messages.
#   cmake -DCXX=<compiler> -DFLAGS=<file> -P check.cmake
file(GLOB sources ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(failures 0)
foreach(source IN LISTS sources)
  get_filename_component(name ${source} NAME)
  file(STRINGS ${source} first LIMIT_COUNT 1)
  string(REGEX REPLACE "^// expect: " "" expected "${first}")
  execute_process(COMMAND ${CXX} @${FLAGS} -fsyntax-only ${source}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(name MATCHES "^good")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name} does not compile:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "${name} compiles, but must be refused (${expected})")
    math(EXPR failures "${failures} + 1")
  elseif(NOT out MATCHES "${expected}")
    message(SEND_ERROR "${name} fails, but not with \"${expected}\":\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: refused as expected")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} of the signature checks failed")
endif()
