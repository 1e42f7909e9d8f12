# vk_test_only(<name>...)    names targets that exist only in builds with tests
# vk_check_test_only_links() after the last add_subdirectory
#
# A target that every configuration builds (a library, a program, a benchmark)
# must not link what only a test build defines: with VK_BUILD_TESTS=OFF, as
# scripts/build.sh configures the main job, the link would fail with a missing
# library. The check walks every such target's link libraries, through the
# interface libraries they name, and stops the configure step of every
# configuration, the test builds included, at the first test-only name it meets.
# Test and fuzz executables (vk_add_test, vk_add_fuzzer) and the test-only
# targets themselves may link them.
set_property(GLOBAL PROPERTY VK_TEST_ONLY_TARGETS
  GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main GTest::GTest GTest::Main)

function(vk_test_only)
  set_property(GLOBAL APPEND PROPERTY VK_TEST_ONLY_TARGETS ${ARGN})
endfunction()

function(_vk_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vk_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The link items a target names directly, generator expressions of the
# $<LINK_ONLY:x> kind unwrapped; others are left out.
function(_vk_link_items target out)
  get_target_property(type ${target} TYPE)
  set(items)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND items ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND items ${iface})
  endif()
  set(names)
  foreach(item IN LISTS items)
    if(item MATCHES "^\\$<LINK_ONLY:([^>$]+)>$")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(NOT item MATCHES "[$<>]")
      list(APPEND names ${item})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(vk_check_test_only_links)
  get_property(testOnly GLOBAL PROPERTY VK_TEST_ONLY_TARGETS)
  _vk_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    # Only a link step fails: libraries that are not linked themselves are
    # checked as part of what links them.
    get_target_property(type ${target} TYPE)
    get_target_property(isTest ${target} VK_TEST_PROGRAM)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" OR isTest OR target IN_LIST testOnly)
      continue()
    endif()
    # Breadth first over what the target links, with the way each name was reached.
    set(queue ${target})
    set(seen ${target})
    string(MAKE_C_IDENTIFIER "${target}" key)
    set(via_${key} ${target})
    while(queue)
      list(POP_FRONT queue current)
      string(MAKE_C_IDENTIFIER "${current}" currentKey)
      _vk_link_items(${current} items)
      foreach(item IN LISTS items)
        if(item IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${item})
        string(MAKE_C_IDENTIFIER "${item}" key)
        set(via_${key} "${via_${currentKey}} -> ${item}")
        if(item IN_LIST testOnly)
          message(FATAL_ERROR "${target} links the test-only target ${item} (${via_${key}}), which "
                              "a build with -DVK_BUILD_TESTS=OFF does not define: link a helper that "
                              "builds without tests, or build ${target} only with tests")
        endif()
        if(TARGET ${item})
          get_target_property(imported ${item} IMPORTED)
          if(NOT imported)
            list(APPEND queue ${item})
          endif()
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()
