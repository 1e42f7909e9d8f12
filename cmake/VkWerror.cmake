# vk_werror_product_targets() after the last add_subdirectory
#
# With VK_WERROR=ON (the CI's builds, scripts/test.sh) a warning in a product
# target stops the build, so that what gcc and clang warn about is mended when
# it comes, not found later in a log. Product targets are the libraries and
# programs that every configuration builds: test programs (vk_add_test), the
# test-only targets (vk_test_only), test support, benchmarks and fuzz targets
# keep warnings as warnings.
option(VK_WERROR "Treat warnings in product targets as errors (the CI's builds)" OFF)

function(vk_werror_product_targets)
  if(NOT VK_WERROR)
    return()
  endif()
  get_property(testOnly GLOBAL PROPERTY VK_TEST_ONLY_TARGETS)
  _vk_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(isTest ${target} VK_TEST_PROGRAM)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR isTest OR target IN_LIST testOnly OR rel MATCHES "(^|/)(tests|testsupport|bench|fuzz)(/|$)")
      continue()
    endif()
    target_compile_options(${target} PRIVATE -Werror)
  endforeach()
endfunction()
