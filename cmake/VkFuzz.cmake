# vk_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [INCLUDES <dirs...>] [MAX_LEN <bytes>])
# vk_fuzz_rss_limits(<name> <megabytes> [<name> <megabytes>...])
#
# One libFuzzer target of the fuzz build (VK_FUZZ=ON, clang): the executable
# <name>_fuzzer from SOURCES (which define LLVMFuzzerTestOneInput) linked with
# LIBS, seeing fuzz/ (FuzzSupport.h) and INCLUDES. Its seed corpus is fuzz/corpus/<name>/ in the repository. It joins the
# target vk_fuzzers and becomes the CTest test "fuzz.<name>" (label "fuzz"),
# which runs it for VK_FUZZ_SECONDS: inputs it finds go to
# <build>/fuzz/corpus/<name>/ (the seed folder is only read), and an input that
# crashes, leaks, hangs or exhausts memory is kept in <build>/fuzz/artifacts/<name>/
# and fails the test. MAX_LEN bounds the input size (default: libFuzzer's guess
# from the seeds). vk_fuzz_rss_limits, after the last target, states each
# target's own memory limit (libFuzzer's -rss_limit_mb): what its runs were
# measured to need, with room to spare, so that only a real fault reaches it; a
# target without one stops the configure step. Every target also fails
# on any single allocation above VK_FUZZ_MALLOC_LIMIT_MB. The sanitizer keeps a
# smaller quarantine of freed memory and hands freed pages back to the system,
# so the resident size follows the live heap and not the run's length.
set(VK_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs as a CTest test")
set(VK_FUZZ_MALLOC_LIMIT_MB 512 CACHE STRING "A single allocation larger than this fails a fuzz target")

if(VK_FUZZ AND NOT TARGET vk_fuzzers)
  enable_testing()
  add_custom_target(vk_fuzzers)
endif()

function(vk_add_fuzzer name)
  if(NOT VK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(VF "" "MAX_LEN" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VK_FUZZERS ${name})
  set(exe ${name}_fuzzer)
  add_executable(${exe} ${VF_SOURCES})
  set_target_properties(${exe} PROPERTIES VK_TEST_PROGRAM ON)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${VF_INCLUDES})
  target_link_libraries(${exe} PRIVATE ${VF_LIBS} ARCommon kal)
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  add_dependencies(vk_fuzzers ${exe})

  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(found ${CMAKE_BINARY_DIR}/fuzz/corpus/${name})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz/artifacts/${name})
  if(NOT EXISTS ${seeds})
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in ${seeds}")
  endif()
  file(MAKE_DIRECTORY ${found} ${artifacts})
  set(options -max_total_time=${VK_FUZZ_SECONDS} -timeout=20 -rss_limit_mb=$<TARGET_PROPERTY:${exe},VK_FUZZ_RSS_LIMIT_MB>
              -malloc_limit_mb=${VK_FUZZ_MALLOC_LIMIT_MB} -print_final_stats=1 -artifact_prefix=${artifacts}/)
  if(VF_MAX_LEN)
    list(APPEND options -max_len=${VF_MAX_LEN})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${exe} ${options} ${found} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES
    LABELS fuzz
    TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:quarantine_size_mb=64:allocator_release_to_os_interval_ms=500;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

function(vk_fuzz_rss_limits)
  if(NOT VK_FUZZ)
    return()
  endif()
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "vk_fuzz_rss_limits takes pairs of a target and megabytes")
  endif()
  while(args)
    list(POP_FRONT args name megabytes)
    if(NOT TARGET ${name}_fuzzer OR NOT megabytes MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "vk_fuzz_rss_limits: no fuzz target ${name}, or ${megabytes} is no number of megabytes")
    endif()
    set_property(TARGET ${name}_fuzzer PROPERTY VK_FUZZ_RSS_LIMIT_MB ${megabytes})
  endwhile()
  get_property(fuzzers GLOBAL PROPERTY VK_FUZZERS)
  foreach(name ${fuzzers})
    get_property(limit TARGET ${name}_fuzzer PROPERTY VK_FUZZ_RSS_LIMIT_MB)
    if(NOT limit)
      message(FATAL_ERROR "fuzz target ${name} states no memory limit in vk_fuzz_rss_limits")
    endif()
  endforeach()
endfunction()
