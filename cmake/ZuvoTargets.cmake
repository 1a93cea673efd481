# zuvo_add_tests(NAME SOURCES... [LIBS ...] [LINUX_ONLY])
#
# One test executable per subsystem. On Linux each test case becomes a CTest
# entry; under Wine the whole executable is one entry, because every start of
# a Windows program there costs seconds.
function(zuvo_add_tests name)
  if(NOT ZUVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "LINUX_ONLY" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_LINUX_ONLY AND ZUVO_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zuvo_test_support GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# zuvo_add_test_without_vc_runtime(NAME EXECUTABLE FILTER)
#
# Under Wine only: runs the test cases FILTER of EXECUTABLE once more with
# Wine's Visual C++ runtime turned off for this entry alone, as on a Windows
# machine that lacks it.
function(zuvo_add_test_without_vc_runtime name executable filter)
  if(NOT (ZUVO_WINDOWS AND CMAKE_CROSSCOMPILING AND TARGET ${executable}))
    return()
  endif()
  add_test(NAME ${name} COMMAND ${executable} --gtest_brief=1 --gtest_filter=${filter})
  # A second or two when it passes: anything longer is a stall, cut short.
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 60
    ENVIRONMENT "ZUVO_TEST_HIDDEN_LIBRARY=MSVCP140.dll"
    ENVIRONMENT_MODIFICATION "WINEDLLOVERRIDES=string_append:\;msvcp140=d")
endfunction()
