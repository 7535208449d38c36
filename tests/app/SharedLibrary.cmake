kx2_add_test(app_shared_library_test SOURCES SharedLibraryTest.cpp LIBS ${CMAKE_DL_LIBS})
if(TARGET app_shared_library_test)
  add_dependencies(app_shared_library_test kx2)
  target_compile_definitions(app_shared_library_test PRIVATE
    KX2_SHARED_LIBRARY="$<TARGET_FILE:kx2>")
endif()
