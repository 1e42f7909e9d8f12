/*
 * Compares what dsp_dlsym finds with a symbol's own address, the host's dlsym, or null for an
 * unknown name.
 */
#include "dsp_dlfcn.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

// C linkage keeps the name unmangled, so the look-up by string can match it.
extern "C" int dsp_dl_test_exported_symbol(void) { return 42; }

namespace {

TEST(DspDlfcn, DefaultScopeHandleFindsWhatTheProcessHasLoaded) {
    // The test program exports its symbols (-rdynamic) and is in the default scope.
    EXPECT_EQ(reinterpret_cast<void*>(&dsp_dl_test_exported_symbol),
              dsp_dlsym(DSP_RTLD_DEFAULT, "dsp_dl_test_exported_symbol"));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "getenv"), dsp_dlsym(DSP_RTLD_DEFAULT, "getenv"));
    EXPECT_EQ(nullptr, dsp_dlsym(DSP_RTLD_DEFAULT, "dsp_dl_test_no_such_symbol"));
}

TEST(DspDlfcn, OtherHandlesPassThrough) {
    // A null path gives a handle to the program itself.
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(dlsym(self, "dsp_dl_test_exported_symbol"), dsp_dlsym(self, "dsp_dl_test_exported_symbol"));
    EXPECT_EQ(0, dlclose(self));
}

}  // namespace
