include(CTest)

# doctest comes from Debian's doctest-dev. The cross compiler gets only doctest's own
# folder (through a link in the build tree), never the host's /usr/include.
find_path(DOCTEST_HEADER_DIR doctest/doctest.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TARVEX_DOCTEST_INCLUDE ${CMAKE_BINARY_DIR}/doctest-include)
file(MAKE_DIRECTORY ${TARVEX_DOCTEST_INCLUDE})
file(CREATE_LINK ${DOCTEST_HEADER_DIR}/doctest ${TARVEX_DOCTEST_INCLUDE}/doctest SYMBOLIC)

# Windows path of a host path as Wine's drive Z: sees it.
function(tarvex_wine_path out path)
  string(REPLACE "/" "\\" winpath "Z:${path}")
  set(${out} "${winpath}" PARENT_SCOPE)
endfunction()

if(TARVEX_WINDOWS)
  # One Wine prefix and one Xvfb display for the whole run, set up and torn down by
  # the fixture tests below; every Windows test program requires that fixture.
  set(TARVEX_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${TARVEX_WINE_STATE})
endif()

# tarvex_add_test(NAME name SOURCES ... [LIBS ...] [ENV ...] [DEPENDS targets...])
# One test program, one CTest entry; under Wine in the Windows tree.
function(tarvex_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
  add_executable(${T_NAME} ${PROJECT_SOURCE_DIR}/tests/support/doctest_main.cpp ${T_SOURCES})
  target_include_directories(${T_NAME} SYSTEM PRIVATE ${TARVEX_DOCTEST_INCLUDE})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE DOCTEST_CONFIG_NO_MULTITHREADING)
  target_compile_options(${T_NAME} PRIVATE ${TARVEX_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  if(TARVEX_WINDOWS)
    target_link_options(${T_NAME} PRIVATE ${TARVEX_LINK_STATIC} -mconsole)
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # A program that dies without its summary (a Wine process ended from outside can
  # report 0) must not count as passed.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300
    PASS_REGULAR_EXPRESSION "\\[doctest\\] Status: SUCCESS!"
    FAIL_REGULAR_EXPRESSION "\\[doctest\\] Status: FAILURE!")
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(TARVEX_WINDOWS)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()
