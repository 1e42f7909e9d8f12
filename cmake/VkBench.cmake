# vk_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# One Google Benchmark program of bench/ (built with VK_BUILD_BENCH=ON): the
# executable <name> from SOURCES, linked with LIBS and Google Benchmark. Run it
# from a Release build; bench/README.md holds the figures and their commands.
# What a program needs beyond that (a module it loads by name, a definition)
# follows its vk_add_bench line.
find_package(benchmark REQUIRED)

function(vk_add_bench name)
  cmake_parse_arguments(VB "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VB_SOURCES)
    message(FATAL_ERROR "vk_add_bench(${name}): no SOURCES")
  endif()
  add_executable(${name} ${VB_SOURCES})
  target_link_libraries(${name} PRIVATE ${VB_LIBS} benchmark::benchmark)
endfunction()
