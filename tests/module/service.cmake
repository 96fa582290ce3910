# Tests of the service side of the module: the module trace, the service
# object with its exports, and the servant publication of start/fini. All run
# against the real framework bases on the replacement ORB manager
# (platform/zrsfwmockorb) and the real trace facility.

# Service implementation libraries for start/fini, one per variant; they land
# in the build's lib directory, which the tests give as the area "appl".
zrtl_add_fixtures(zrtl_svc_fixtures zrtlsvcfix_ SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/svcfixture/zrtlsvcfixture.cpp
  full noinst nullinst bare)
target_compile_definitions(zrtlsvcfix_noinst PRIVATE ZRTL_FIXTURE_NO_GETINST)
target_compile_definitions(zrtlsvcfix_nullinst PRIVATE ZRTL_FIXTURE_NULL_SERVANT)
target_compile_definitions(zrtlsvcfix_bare PRIVATE ZRTL_FIXTURE_NO_CLOSE_DELETE)

set(zrtl_svc_test_libs zrtlcorvelservice_mockorb zrsfw zrsfwmockorb zrtrc ${CMAKE_DL_LIBS})
set(zrtl_svc_test_defs
  ZRTL_SERVICE_SOURCE="${PROJECT_SOURCE_DIR}/hmi_prog/svc/zrtlcorvelservice/zrtlcorvelservice.cpp"
  ZRTL_TEST_MODULE_VERSION="${ZRTL_MODULE_VERSION}"
  ZRTL_TEST_BUILD_NUMBER="${ZRTL_BUILD_NUMBER}"
  ZRTL_FIXTURE_DIR="$<TARGET_FILE_DIR:zrtlsvcfix_full>")

zr_add_test(zrtl_service_trace_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zrtlcorveltrc_test.cpp
  LIBS ${zrtl_svc_test_libs}
  LABELS module)
zr_add_test(zrtl_service_object_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zrtlcorvelservice_test.cpp
  LIBS ${zrtl_svc_test_libs}
  LABELS module)
zr_add_test(zrtl_service_publication_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zrtlcorvelpublication_test.cpp
  LIBS ${zrtl_svc_test_libs}
  LABELS module)
foreach(t zrtl_service_trace_test zrtl_service_object_test zrtl_service_publication_test)
  target_compile_definitions(${t} PRIVATE ${zrtl_svc_test_defs})
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
add_dependencies(zrtl_service_publication_test ${zrtl_svc_fixtures})
