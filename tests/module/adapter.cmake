# Tests of the client side of the module: the adapter implementation, the
# creator of the instance classes and the registry with its exports, against
# the real framework bases on the replacement ORB manager
# (platform/zrsfwmockorb) and the real trace facility.

# Fixture adapter implementation libraries, one per set of entry points; the
# tests name them by their bare names (a service name is never a path), which
# the loader finds through LD_LIBRARY_PATH.
zrtl_add_fixtures(zrtl_adp_fixtures zrtladpfix_ MODULE
  ${CMAKE_CURRENT_SOURCE_DIR}/adpfixture/zrtladpfixture.cpp
  full nogetobject nosetobj nocallback nosetcallback)
target_compile_definitions(zrtladpfix_nogetobject PRIVATE ZRTL_ADPFIX_NO_GETADAPTEROBJECT)
target_compile_definitions(zrtladpfix_nosetobj PRIVATE ZRTL_ADPFIX_NO_SETCORBAOBJ)
target_compile_definitions(zrtladpfix_nocallback PRIVATE
  ZRTL_ADPFIX_NO_GETCALLBACKSERVANT ZRTL_ADPFIX_NO_SETCORBACALLBACKOBJ)
target_compile_definitions(zrtladpfix_nosetcallback PRIVATE ZRTL_ADPFIX_NO_SETCORBACALLBACKOBJ)

# The creator's cases share one process happily; the registry's each need
# one of their own, which ctest gives every case.
zr_add_test(zrtl_adapter_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zrtlcorvelsvcadapterimpl_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/zrtlcreator_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/zrtlcorvelplugin_test.cpp
  LIBS zrtlcorvelservice_mockorb zrsfw zrsfwmockorb zrtrc
  LABELS module
  ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:zrtladpfix_full>")
zr_add_test(zrtl_registry_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zrtlregistry_test.cpp
  LIBS zrtlcorvelservice_mockorb zrsfw zrsfwmockorb zrtrc
  LABELS module
  ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:zrtladpfix_full>")
foreach(t zrtl_adapter_test zrtl_registry_test)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${t} PRIVATE ZRTL_ADPFIX_DIR="$<TARGET_FILE_DIR:zrtladpfix_full>")
  add_dependencies(${t} ${zrtl_adp_fixtures})
endforeach()
