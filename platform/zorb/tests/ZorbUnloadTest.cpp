// A thread started while the loader unloads a module, and joined by the module's
// destructor, runs and ends: starting a thread takes nothing the loader holds.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

TEST(ZorbUnload, AThreadJoinedByAModulesDestructorAtUnloadEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A deadlock ends the child by the alarm's signal instead of hanging the run.
            alarm(20);
            void* module = dlopen(ZORB_UNLOAD_MODULE, RTLD_NOW | RTLD_LOCAL);
            if (!module) std::_Exit(2);
            dlclose(module);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
