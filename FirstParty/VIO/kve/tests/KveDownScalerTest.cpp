// The down-scaler engine of the accelerator client: the completion marks of
// the levels, a conversion marked done without the accelerator, and the
// callback's handling of errors and missing records.
#include <gtest/gtest.h>

#include <cstring>

#include "../src/KveDownScaler.h"
#include "KveTestSupport.h"
#include "VkTest/LogCapture.h"
#include "kve.h"

namespace {

class KveDownScalerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kve_host_reset();
        session = kveCreateSession(0, 0);
        ASSERT_NE(session, nullptr);
        scaler.mSession = session;
        std::memset(&image, 0, sizeof(image));
    }
    void TearDown() override {
        scaler.deInit();
        EXPECT_EQ(kveDeleteSession(session), KVE_SUCCESS);
        kve_host_reset();
    }
    kveSessionHandle session = nullptr;
    KVE::KveDownScaler scaler;
    KVE::KveScalerParam params;
    kveImage image;
};

TEST_F(KveDownScalerTest, FakeConversionMarksTheLevelDone) {
    ASSERT_TRUE(scaler.init(2, params));
    EXPECT_EQ(scaler.mNumSynchronizers, 6u);
    KveTest::IdleLogCapture log;
    // Never converted: a reader is refused instead of waiting.
    EXPECT_FALSE(scaler.waitForLevel(1, 2));
    scaler.fakeZbfcConversion(image, image, 1, 2);
    EXPECT_TRUE(scaler.waitForLevel(1, 2));
    EXPECT_TRUE(scaler.waitForLevel(1, 2));  // the mark stays set
    EXPECT_EQ(log.countExactly("AR INFO: KveDownScaler::fakeZbfcConversion"), 1);
    EXPECT_EQ(log.countExactly("AR INFO: kvedownscaler_async_cb() - synchronizer signal is set"), 1);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_SCALEDOWN_ASYNC), 0u);
    // Out of range: reported, nothing waited for.
    EXPECT_FALSE(scaler.waitForLevel(2, 0));
    EXPECT_EQ(log.asserts("index < mNumSynchronizers"), 1);
}

TEST_F(KveDownScalerTest, CallbackErrorsReleaseTheReader) {
    ASSERT_TRUE(scaler.init(1, params));
    struct Case {
        int status;
        bool output;
        bool sessionData;
        const char* line;
    };
    const Case cases[] = {{-4, true, true, "AR ERROR: kvedownscaler_async_cb(): KVE returned error(-4)/nullptr"},
                          {0, false, true, "AR ERROR: kvedownscaler_async_cb(): KVE returned error(0)/nullptr"},
                          {0, true, false, "AR ERROR: kvedownscaler_async_cb(): KVE returned error(0)/nullptr"}};
    for (const Case& c : cases) {
        KveTest::IdleLogCapture log;
        scaler.fakeZbfcConversion(image, image, 0, 1);  // a run in flight, then done
        ASSERT_TRUE(scaler.waitForLevel(0, 1));
        KVE::KveSynchronizer& sync = scaler.mSynchronizers[1];
        sync.prepare();
        KVE::KveDownScaler::callback(c.status, c.output ? &image : nullptr, nullptr,
                                     c.sessionData ? &scaler.mSession : nullptr, &sync);
        EXPECT_FALSE(scaler.waitForLevel(0, 1)) << c.line;
        EXPECT_EQ(log.countExactly(c.line), 1);
    }
    // Without a mark nothing can be signalled: only the line.
    KveTest::IdleLogCapture log;
    KVE::KveDownScaler::callback(0, &image, nullptr, &scaler.mSession, nullptr);
    EXPECT_EQ(log.countExactly("AR ERROR: kvedownscaler_async_cb(): KVE returned error(0)/nullptr"), 1);
}

TEST_F(KveDownScalerTest, TooManyHandlesAreRefused) {
    params.octaves = 4;
    KveTest::IdleLogCapture log;
    EXPECT_FALSE(scaler.init(2, params));
    EXPECT_EQ(log.countExactly("AR ERROR: KveDownScaler::init() - number of handles (6) are less than expected (8)"), 1);
    EXPECT_EQ(kve_host_live_handles(), 0u);
}

}  // namespace
