# vk_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; each test case becomes its own CTest entry so
# `ctest -j` spreads them over the cores.
if(VK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vk_add_test name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(VT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${VT_SOURCES})
  target_link_libraries(${name} PRIVATE ${VT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(props TIMEOUT 300)
  if(VK_SANITIZE)
    # Any sanitizer report fails the test. The __tls_get_addr hook stays off:
    # this runtime takes a 16-byte page offset for an old glibc TLS header,
    # reads a garbage range from a module's TLS block and crashes its leak
    # scan at exit; glibc's TLS blocks are plain heap blocks and are scanned anyway.
    list(APPEND props ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
      ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

find_package(Threads REQUIRED)
