# Run after a test program links (tests/CMakeLists.txt): lists its tests and
# writes OUT, one ctest entry per GoogleTest suite, named <NAME>.<suite>.
# One process a suite rather than a test: a sanitizer program's start (its
# relocations, its globals' registration, the leak scan at exit) cost about
# as much as a short test, and three thousand short tests paid it.
# Arguments: EXE, NAME, OUT, WORKDIR, LABELS, TIMEOUT, ENVIRONMENT (a list).
cmake_minimum_required(VERSION 3.24)
execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# A suite is a line that starts in the first column and ends its name with a
# dot ("Suite." or "Prefix/Suite.  # TypeParam = ..."); its tests are
# indented. The line GoogleTest's main prints first has no such dot.
string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." suites "${listing}")
set(body "")
set(seen "")
foreach(suite IN LISTS suites)
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  if(suite IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${suite}")
  set(test "${NAME}.${suite}")
  string(APPEND body "add_test([=[${test}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n")
  string(APPEND body "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=]"
                     " TIMEOUT ${TIMEOUT} LABELS [=[${LABELS}]=]")
  if(ENVIRONMENT)
    string(APPEND body " ENVIRONMENT [=[${ENVIRONMENT}]=]")
  endif()
  string(APPEND body ")\n")
endforeach()
if(body STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no test")
endif()
file(WRITE "${OUT}" "${body}")
