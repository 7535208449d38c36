# Process-level tests: the real VantrelGUI2 program against kx2-vcam camera processes, with
# packages made by kx2-mkpkg. The programs are not sanitizer builds, so these run only in the
# plain build (label e2e).
set(kx2_process_env
  "KX2_UPDATER=$<TARGET_FILE:VantrelGUI2>"
  "KX2_VCAM=$<TARGET_FILE:kx2-vcam>"
  "KX2_MKPKG=$<TARGET_FILE:kx2-mkpkg>"
  "KX2_SAMPLE_PACKAGE=${CMAKE_SOURCE_DIR}/data/sample-package/sample.pkg")
set(kx2_process_sources
  ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessUpdateCases.cpp)
# Its window cases run the program on a private Xvfb and close its windows through Xlib (which
# the toolkit's development files bring).
find_package(X11 REQUIRED)
kx2_add_test(app_process_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProcessUsbTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XvfbServer.cpp
    ${kx2_process_sources}
  LIBS X11::X11
  LABELS e2e
  TIMEOUT 240
  ENV ${kx2_process_env})
# Its GigE cameras live on 127.0.0.x like those of the other GigE end-to-end tests.
kx2_add_test(app_process_gige_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessGigETest.cpp ${kx2_process_sources}
  LABELS e2e
  TIMEOUT 180
  RESOURCE_LOCK gige_loopback
  ENV ${kx2_process_env})
foreach(test app_process_test app_process_gige_test)
  if(TARGET ${test})
    add_dependencies(${test} VantrelGUI2 kx2-vcam kx2-mkpkg)
  endif()
endforeach()
