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

# zuvo_windows_resources(TARGET DESCRIPTION text MANIFEST template [ICON file])
#
# Windows only: the version resource (from the project's one version), the
# manifest made from `template` and, when given, the icon of TARGET.
function(zuvo_windows_resources target)
  if(NOT ZUVO_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DESCRIPTION;MANIFEST;ICON" "" ${ARGN})
  set(ZUVO_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  if(NOT ZUVO_VERSION_PATCH)
    set(ZUVO_VERSION_PATCH 0)
  endif()
  set(ZUVO_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${ZUVO_VERSION_PATCH}.0)
  set(ZUVO_RC_NAME ${target})
  set(ZUVO_RC_DESCRIPTION ${ARG_DESCRIPTION})
  set(ZUVO_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(ZUVO_RC_ICON "")
  set(depends ${ZUVO_RC_MANIFEST})
  if(ARG_ICON)
    set(ZUVO_RC_ICON "1 ICON \"${ARG_ICON}\"")
    list(APPEND depends ${ARG_ICON})
  endif()
  configure_file(${ARG_MANIFEST} ${ZUVO_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${depends}")
endfunction()

# zuvo_wine_system_state(TEST...)
#
# Under Wine only: the tests named change state the whole prefix shares
# (the current user's context-menu keys, the driver service), which the
# installer test also makes and removes, so none of them run at once.
# Call it in the folder that adds the tests.
function(zuvo_wine_system_state)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  foreach(name ${ARGN})
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zuvo_wine_system_state)
    endif()
  endforeach()
endfunction()
