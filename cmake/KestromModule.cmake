# kestrom_module(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# Builds the library <target> from every .cpp below the calling directory that is
# not a test (*_test.cpp) and, when tests are on, the test binary <target>_tests
# from every *_test.cpp there. Adding a source or test file needs no CMake edit.
# A subdirectory with a CMakeLists.txt of its own is a module of its own: its
# sources stay out of this one, and the caller adds it with add_subdirectory.
function(kestrom_module)
  cmake_parse_arguments(KM "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  set(nested_dirs "")
  foreach(list_file IN LISTS nested_lists)
    get_filename_component(dir "${list_file}" DIRECTORY)
    list(APPEND nested_dirs "${dir}/")
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    set(nested FALSE)
    foreach(dir IN LISTS nested_dirs)
      string(FIND "${src}" "${dir}" at)
      if(at EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    # Test data (and generator tools' node_modules below it) is never compiled.
    if(nested OR src MATCHES "/(testdata|node_modules)/")
      continue()
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    add_library(${KM_NAME} STATIC ${lib_sources})
    target_include_directories(${KM_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${KM_NAME} PUBLIC ${KM_DEPS})
  else()
    add_library(${KM_NAME} INTERFACE)
    target_include_directories(${KM_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${KM_NAME} INTERFACE ${KM_DEPS})
  endif()

  if(KESTROM_BUILD_TESTS AND test_sources)
    add_executable(${KM_NAME}_tests ${test_sources}
      "${PROJECT_SOURCE_DIR}/tests/support/offline_environment.cpp")
    target_link_libraries(${KM_NAME}_tests PRIVATE ${KM_NAME} ${KM_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Test files are mostly assertion macros and fixtures: optimising them fully costs about a
    # quarter of their compile time and buys nothing; the code under test keeps its own flags.
    # At -Og g++ 12 tracks less data flow and reports library temporaries (std::stop_token,
    # std::optional inside std::variant) as maybe uninitialized, so that warning stays with -O2.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      target_compile_options(${KM_NAME}_tests PRIVATE -Og -Wno-maybe-uninitialized)
    endif()
    target_compile_definitions(${KM_NAME}_tests PRIVATE
      KESTROM_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
      KESTROM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Listing the tests starts the program; a sanitizer build of a large one on a busy machine
    # can take longer than CMake's default of 5 s for that.
    gtest_discover_tests(${KM_NAME}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "NO_COLOR=1")
  endif()
endfunction()
