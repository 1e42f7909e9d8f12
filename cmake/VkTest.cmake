# vk_add_test(<name> SOURCES <files...> LIBS <targets...> [THREADED] [HEAVY | LONG]
#             [PROCESSORS <n>])
# One GoogleTest executable; each test case becomes its own CTest entry so
# `ctest -j` spreads them over the cores.
#
# HEAVY marks a program whose cases take a minute or more under the sanitizers
# (end-to-end runs, the trackers' walks through a scene, the calibrations'
# optimisations from scratch): its cases start first, so that they do not end a
# run alone, and the ThreadSanitizer build runs them once instead of repeating them.
#
# LONG marks a program of many short cases among which a few take most of a
# minute under the sanitizers: its cases start after the HEAVY ones and before
# the rest, since a CI machine's fresh build has no timings for CTest to order
# them by; they repeat as any other case.
#
# PROCESSORS is the cores each case keeps busy (CTest's property of that
# name), for cases that run a tracker and its mapper's threads: `ctest -j`
# counts them, so that a run does not starve those threads by starting more
# beside them than the machine has cores.
#
# THREADED marks an executable whose code starts threads or shares data between
# threads (worker pools, the command thread, the daemon, the platform layers...):
# its tests carry the CTest label "threaded", and the ThreadSanitizer build
# (VK_TSAN=ON) builds and runs only these, through the target vk_threaded_tests:
#   cmake -S . -B build-tsan -DVK_TSAN=ON -DVK_BUILD_BENCH=OFF ...
#   cmake --build build-tsan --target vk_threaded_tests
#   ctest --test-dir build-tsan -L threaded
# A later component with threads adds THREADED to its vk_add_test line.
# Under ThreadSanitizer every case runs VK_TSAN_REPEAT times in its process, so
# that state one run leaves behind meets the next; vk_add_tsan_stress adds an
# entry that runs chosen cases many times, shuffled, for races that need the
# threads to meet in a rare order.
set(VK_TSAN_REPEAT 2 CACHE STRING "Times each threaded test case runs in its process under ThreadSanitizer")
if(VK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(NOT TARGET vk_threaded_tests)
    add_custom_target(vk_threaded_tests)
  endif()
endif()

function(vk_add_test name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(VT "THREADED;HEAVY;LONG" "PROCESSORS" "SOURCES;LIBS" ${ARGN})
  if(VK_TSAN AND NOT VT_THREADED)
    # Made, so that the caller may still set it up, but neither built nor run.
    add_executable(${name} EXCLUDE_FROM_ALL ${VT_SOURCES})
    set_target_properties(${name} PROPERTIES VK_TEST_PROGRAM ON)
    target_link_libraries(${name} PRIVATE ${VT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    return()
  endif()
  add_executable(${name} ${VT_SOURCES})
  set_target_properties(${name} PROPERTIES VK_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE ${VT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # The end-to-end cases take a few minutes under the sanitizers on a host that
  # other jobs share; a hung test still ends well within the CI's time.
  set(props TIMEOUT 900)
  # CTest fills each slot a case frees with the first case in its order that
  # fits: a case of several cores fits only where as many end at once, so
  # that behind the one-core cases it waits for all of them and ends the run
  # alone. A HEAVY case of several cores starts first.
  if(VT_HEAVY AND VT_PROCESSORS)
    list(APPEND props COST 2000)
  elseif(VT_HEAVY)
    list(APPEND props COST 1000)
  elseif(VT_LONG)
    list(APPEND props COST 500)
  endif()
  if(VT_PROCESSORS)
    list(APPEND props PROCESSORS ${VT_PROCESSORS})
  endif()
  set(extra)
  if(VK_TSAN AND NOT VT_HEAVY)
    set(extra EXTRA_ARGS --gtest_repeat=${VK_TSAN_REPEAT})
  endif()
  if(VT_THREADED)
    add_dependencies(vk_threaded_tests ${name})
    list(APPEND props LABELS threaded)
  endif()
  if(VK_SANITIZE)
    # Any sanitizer report fails the test. The __tls_get_addr hook stays off:
    # this runtime takes a 16-byte page offset for an old glibc TLS header,
    # reads a garbage range from a module's TLS block and crashes its leak
    # scan at exit; glibc's TLS blocks are plain heap blocks and are scanned anyway.
    list(APPEND props ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
      ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(VK_TSAN)
    # Any report fails the test, with both stacks of a lock-order inversion.
    list(APPEND props ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  endif()
  gtest_discover_tests(${name}
    ${extra}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# vk_add_tsan_stress(<program> <gtest filter> <repeat>)
# Under ThreadSanitizer only: one CTest entry "<program>.stress.<filter's words>" that runs
# the cases of a threaded test program matching the filter <repeat> times,
# shuffled, in one process, on two cores shared with busy loops
# (cmake/VkTsanStress.sh), so that its threads are descheduled mid-way.
function(vk_add_tsan_stress program filter repeat)
  if(NOT VK_BUILD_TESTS OR NOT VK_TSAN)
    return()
  endif()
  get_target_property(dir ${program} BINARY_DIR)
  string(REGEX REPLACE "[^A-Za-z0-9_]+" "." tag "${filter}")
  string(REGEX REPLACE "^\\.|\\.$" "" tag "${tag}")
  set(entry ${program}.stress.${tag})
  add_test(NAME ${entry}
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/VkTsanStress.sh $<TARGET_FILE:${program}> ${filter} ${repeat}
           WORKING_DIRECTORY ${dir})
  set_tests_properties(${entry} PROPERTIES
    LABELS threaded TIMEOUT 900 COST 500
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endfunction()

find_package(Threads REQUIRED)
