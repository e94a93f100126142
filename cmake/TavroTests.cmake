find_package(GTest REQUIRED)
include(GoogleTest)

# The source and build folders as the tests see them: under Wine a Linux
# path lies on drive TAVRO_TEST_DRIVE (cmake/Windows.cmake), and without the
# drive it would name a folder of whatever drive the test has moved to.
set(TAVRO_TEST_SOURCE_DIR ${TAVRO_TEST_DRIVE}${CMAKE_SOURCE_DIR})
set(TAVRO_TEST_BINARY_DIR ${TAVRO_TEST_DRIVE}${CMAKE_BINARY_DIR})

# tavro_test_suite(NAME <exe> LABELS <label>... [LIBS <lib>...] [TIMEOUT <s>]
#                  [NOT_ON_WINDOWS <source>...])
# Builds every *.cpp of the calling folder (less the NOT_ON_WINDOWS sources
# in a Windows build: say why beside them) into one GoogleTest program and
# registers each test case with CTest under the given labels. Tests see the
# source folder in the environment (TAVRO_SOURCE_DIR) and both folders as the
# macros TAVRO_SOURCE_DIR_PATH and TAVRO_BINARY_DIR_PATH.
function(tavro_test_suite)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;LIBS;NOT_ON_WINDOWS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    foreach(source IN LISTS T_NOT_ON_WINDOWS)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
  endif()
  add_executable(${T_NAME} ${sources})
  target_link_libraries(${T_NAME} PRIVATE engine286 GTest::gtest test_main ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Where tests find the sources (www/, seeds) and the built programs.
  target_compile_definitions(${T_NAME} PRIVATE TAVRO_SOURCE_DIR_PATH="${TAVRO_TEST_SOURCE_DIR}"
                                                TAVRO_BINARY_DIR_PATH="${TAVRO_TEST_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) each start costs seconds: the suite runs as
    # one test, in one process.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 1800
                         ENVIRONMENT "TAVRO_SOURCE_DIR=${TAVRO_TEST_SOURCE_DIR}")
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "TAVRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
