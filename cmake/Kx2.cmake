# Helpers shared by every directory's CMakeLists.

# The configuration every test runs with: GigE limited to loopback, devices in a folder of the
# build tree, no COM ports. Tests that need their own settings write their own file and point
# KX2_CONFIG at it.
set(KX2_TEST_ROOT ${CMAKE_BINARY_DIR}/test-root)
file(MAKE_DIRECTORY ${KX2_TEST_ROOT}/devices)
file(WRITE ${KX2_TEST_ROOT}/kx2IpConfig.ini "127.0.0.1\n")
file(WRITE ${KX2_TEST_ROOT}/korvex2.conf
  "DeviceRoot=${KX2_TEST_ROOT}/devices\n"
  "IpConfigFile=${KX2_TEST_ROOT}/kx2IpConfig.ini\n"
  "LoopbackOnly=1\n")
set(KX2_TEST_ENV
  "KX2_CONFIG=${KX2_TEST_ROOT}/korvex2.conf"
  "TMPDIR=${KX2_TEST_ROOT}"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# kx2_add_test(name SOURCES a.cpp b.cpp LIBS lib... [LABELS threaded memory e2e ...]
#              [TIMEOUT seconds] [RESOURCE_LOCK name...] [ENV VAR=value...])
# One GoogleTest executable and one CTest entry. Tests labelled "threaded" run under
# ThreadSanitizer and those labelled "threaded" or "memory" under AddressSanitizer.
function(kx2_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENV;SHARDS" ${ARGN})
  if(KX2_SANITIZER_SUBSET)
    set(wanted FALSE)
    foreach(label IN LISTS T_LABELS)
      if(label STREQUAL "threaded" OR label STREQUAL "memory")
        set(wanted TRUE)
      endif()
    endforeach()
    if(NOT wanted)
      return()
    endif()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # SHARDS "suffix=gtest-filter" ... splits a long program into tests that run side by side.
  set(tests "")
  if(T_SHARDS)
    foreach(shard IN LISTS T_SHARDS)
      string(REPLACE "=" ";" parts "${shard}")
      list(GET parts 0 suffix)
      list(GET parts 1 filter)
      add_test(NAME ${name}_${suffix} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND tests ${name}_${suffix})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "${KX2_TEST_ENV};${T_ENV}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
