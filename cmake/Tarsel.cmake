# Build conventions shared by every subsystem.
set(CMAKE_AUTOMOC ON)

set(TARSEL_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(TARSEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(TARSEL_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_QPA_PLATFORM=offscreen"
  "TARSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# tarsel_subsystem(name DEPS ...): a static library tarsel_<name> from the folder's *.cpp,
# and, when tests/*.cpp exist, a test executable <name>_tests registered with CTest.
function(tarsel_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(tarsel_${name} STATIC ${srcs})
  target_include_directories(tarsel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarsel_${name} PUBLIC ${A_DEPS})
  target_compile_options(tarsel_${name} PRIVATE ${TARSEL_WARNINGS})
  target_compile_definitions(tarsel_${name} PUBLIC QT_NO_KEYWORDS)
  if(TARSEL_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
    if(tsrcs)
      tarsel_add_test_executable(${name}_tests ${tsrcs})
      target_link_libraries(${name}_tests PRIVATE tarsel_${name} ${A_TEST_DEPS})
    endif()
  endif()
endfunction()

# tarsel_add_scaled_test(name target filter scale): the tests of `target` that the GoogleTest
# `filter` selects, run once more on a screen of `scale` device pixels per pixel (QT_SCALE_FACTOR).
function(tarsel_add_scaled_test name target filter scale)
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=${scale};${TARSEL_SANITIZER_ENV}" TIMEOUT 120)
endfunction()

# A GoogleTest executable with the shared test main (QApplication on the offscreen platform).
function(tarsel_add_test_executable target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE tarsel_testsupport GTest::gmock)
  target_compile_options(${target} PRIVATE ${TARSEL_WARNINGS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # ENVIRONMENT is one list-valued property; its separators pass through three list expansions of
  # the discovery script, each of which takes one level of escaping (so 7 backslashes).
  string(REPLACE ";" "\\\\\\\\\\\\\\;" test_env "${TARSEL_SANITIZER_ENV}")
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${test_env}" TIMEOUT 120)
endfunction()

# tarsel_add_fuzzer(name SOURCES ... SEED_SOURCES ... LIBS ...): fuzz_<name>, a harness that feeds
# arbitrary bytes to a reader (LLVMFuzzerTestOneInput), and seed_<name>, a program that writes its seed
# corpus into the folder given as its argument. With -DTARSEL_FUZZ=ON (clang) the harness is a libFuzzer
# target (scripts/fuzz). In the suite's own build the same sources are linked with a replay driver
# (tests/support/fuzz_driver.cpp) under the suite's sanitizers, and the test fuzz.<name> replays the
# seeds and then mutates them for TARSEL_FUZZ_SECONDS: a harness that no longer builds, or an input
# that crashes it, fails the suite.
set(TARSEL_FUZZ_SECONDS 5 CACHE STRING "Seconds of mutated inputs each fuzz harness gets in the suite")
function(tarsel_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;SEED_SOURCES;LIBS" ${ARGN})
  if(TARSEL_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  elseif(TARSEL_TESTS)
    add_executable(fuzz_${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_driver.cpp)
  else()
    return()
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_${name} PRIVATE ${TARSEL_WARNINGS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(A_SEED_SOURCES)
    add_executable(seed_${name} ${A_SEED_SOURCES})
    target_link_libraries(seed_${name} PRIVATE ${A_LIBS})
    target_include_directories(seed_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(seed_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
  if(NOT TARSEL_FUZZ)
    set(seed "")
    if(A_SEED_SOURCES)
      set(seed $<TARGET_FILE:seed_${name}>)
    endif()
    add_test(NAME fuzz.${name}
             COMMAND ${CMAKE_COMMAND} -DSEED=${seed} -DFUZZ=$<TARGET_FILE:fuzz_${name}>
                     -DCORPUS=${CMAKE_BINARY_DIR}/fuzz/corpus/${name} -DSECONDS=${TARSEL_FUZZ_SECONDS}
                     -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzz.cmake)
    set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT "${TARSEL_SANITIZER_ENV}" TIMEOUT 300)
  endif()
endfunction()
