# The outside dependencies, as imported targets:
#   ZR::ACE, ZR::omniORB (ORB, dynamic part and naming stubs), Qt5::Core,
#   GTest::gtest / GTest::gmock,
#   benchmark::benchmark.
include(${CMAKE_CURRENT_LIST_DIR}/ZrSfwDependencies.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ZrSfwIdl.cmake)
# libsystemd's header (the host loads the library itself, on demand).
pkg_check_modules(SYSTEMD REQUIRED libsystemd)
find_package(Threads REQUIRED)
# The ORB manager checks a TLS key with its password before the ORB starts
# (the headers; it loads libcrypto itself, with TLS on).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# civetweb, the HTTP server of the host's metrics (zrsfwhost --metrics; the
# header, the host loads the library itself, for that option).
find_path(CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)

add_library(ZR::ACE ALIAS PkgConfig::ACE)
add_library(ZR::omniORB ALIAS PkgConfig::OMNIORB)

find_program(OMNINAMES omniNames REQUIRED)

if(ZR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# zr_add_idl(<target> <file.idl>): a static library of the stubs and
# skeletons omniidl makes of <file.idl> (position-independent, for the
# plug-ins, and hidden like the rest of them), with its header on the
# include path.
function(zr_add_idl target idl)
  add_library(${target} STATIC)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PUBLIC zr_interfaces)
  zrsfw_add_idl(${target} ${idl})
endfunction()
