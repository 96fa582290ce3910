# What the framework's libraries and plug-ins build on, found the same way in
# this project and by find_package(ZrSfw): PkgConfig::ACE, PkgConfig::OMNIORB
# (ORB, dynamic part and naming stubs), Qt5::Core, and the IDL compiler in
# ZRSFW_OMNIIDL.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::ACE)
  pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
endif()
if(NOT TARGET PkgConfig::OMNIORB)
  pkg_check_modules(OMNIORB REQUIRED IMPORTED_TARGET omniORB4 omniCOS4 omnithread4)
endif()
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
find_program(ZRSFW_OMNIIDL omniidl REQUIRED)
