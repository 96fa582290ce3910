# The framework test double's own check; included by this folder's list.
zr_add_test(zrsfwdouble_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zrsfwdouble_test.cpp
  LIBS zrsfwdouble
  LABELS zrsfw)
