# The outside dependencies, as imported targets:
#   ZR::ACE, ZR::omniORB (ORB, dynamic part and naming stubs), Qt5::Core,
#   ZR::systemd (sd_notify, for the host), GTest::gtest / GTest::gmock,
#   benchmark::benchmark.
include(${CMAKE_CURRENT_LIST_DIR}/ZrSfwDependencies.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ZrSfwIdl.cmake)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(Threads REQUIRED)

add_library(ZR::ACE ALIAS PkgConfig::ACE)
add_library(ZR::omniORB ALIAS PkgConfig::OMNIORB)
add_library(ZR::systemd ALIAS PkgConfig::SYSTEMD)

find_program(OMNINAMES omniNames REQUIRED)

if(ZR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# zr_add_idl(<target> <file.idl>): a static library of the stubs and
# skeletons omniidl makes of <file.idl> (position-independent, for the
# plug-ins), with its header on the include path.
function(zr_add_idl target idl)
  add_library(${target} STATIC)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  zrsfw_add_idl(${target} ${idl})
endfunction()
