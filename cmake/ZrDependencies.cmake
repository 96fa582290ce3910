# The outside dependencies, as imported targets:
#   ZR::ACE, ZR::omniORB (ORB, dynamic part and naming stubs), Qt5::Core,
#   GTest::gtest / GTest::gmock, benchmark::benchmark.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
pkg_check_modules(OMNIORB REQUIRED IMPORTED_TARGET omniORB4 omniCOS4 omnithread4)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
find_package(Threads REQUIRED)

add_library(ZR::ACE ALIAS PkgConfig::ACE)
add_library(ZR::omniORB ALIAS PkgConfig::OMNIORB)

find_program(OMNIIDL omniidl REQUIRED)
find_program(OMNINAMES omniNames REQUIRED)

if(ZR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# zr_add_idl(<target> <file.idl>): a static library of the stubs and
# skeletons omniidl makes of <file.idl>, with its header on the include path.
function(zr_add_idl target idl)
  get_filename_component(base ${idl} NAME_WE)
  get_filename_component(abs ${idl} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/idl)
  file(MAKE_DIRECTORY ${out})
  add_custom_command(
    OUTPUT ${out}/${base}.hh ${out}/${base}SK.cc
    COMMAND ${OMNIIDL} -bcxx -Wbh=.hh -Wbs=SK.cc -C${out} ${abs}
    DEPENDS ${abs}
    COMMENT "omniidl ${base}.idl")
  add_library(${target} STATIC ${out}/${base}SK.cc)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC ZR::omniORB)
endfunction()
