// The default tracker's results do not depend on how its parallel sections are
// scheduled: a rendered stereo sequence run with the worker pools and compute
// workers as shipped, and again with every section on the calling thread (both
// pooled worker pools lent away, the compute workers held so that each job is
// taken back by its caller), gives the same filter state after every frame, to
// the last bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "AR/Common/WorkerPool.h"
#include "SensorFusionCoreSequenceSupport.h"
#include "kiwo.h"

namespace {

// The bits of every navigation-state value the frame leaves behind.
std::vector<uint64_t> stateBits(const VIO::SensorFusionCore& core) {
    const VIO::State::NavigationStates& nav = core.getStateManager().getState().getNavStates();
    std::vector<uint64_t> bits;
    const auto put = [&bits](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        bits.push_back(b);
    };
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) put(nav.Rsb.getItem(i, j));
        put(nav.Tsb.getItem(i));
        put(nav.Vsb.getItem(i));
        put(nav.wBias.getItem(i));
        put(nav.aBias.getItem(i));
    }
    return bits;
}

// State bits after each frame of the sequence.
std::vector<std::vector<uint64_t>> runSequence() {
    VkSequence::SequenceSettings settings = SFSequenceTest::stillStart(2);
    settings.camera.width = 320;
    settings.camera.height = 240;
    settings.camera.fx = settings.camera.fy = 225.0;
    settings.camera.cx = 159.5;
    settings.camera.cy = 119.5;
    settings.motion.motionSeconds = 1.0;
    SFSequenceTest::SequenceRun run(2, "<Logging level=\"2\"/>", settings);
    std::vector<std::vector<uint64_t>> states;
    for (size_t k = 0; k < run.sequence.numFrames(); ++k) {
        run.feed(k);
        states.push_back(stateBits(*run.core));
    }
    EXPECT_TRUE(run.core->isStateVectorInitialized());
    return states;
}

TEST(SensorFusionCoreWorkersTest, OneAndFourWorkersGiveTheSameStateToTheLastBit) {
    const std::vector<std::vector<uint64_t>> fourWorkers = runSequence();
    std::vector<std::vector<uint64_t>> oneWorker;
    {
        AR::Common::WorkerPoolPool::Scoped first = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        AR::Common::WorkerPoolPool::Scoped second = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        ASSERT_TRUE(AR::Common::WorkerPoolPool::get().getScopedRealPool()->isSingleThreaded());
        kiwo_host_hold_workers(1);
        oneWorker = runSequence();
        kiwo_host_hold_workers(0);
    }
    ASSERT_EQ(fourWorkers.size(), oneWorker.size());
    ASSERT_GT(fourWorkers.size(), 25u);
    for (size_t k = 0; k < fourWorkers.size(); ++k) EXPECT_EQ(fourWorkers[k], oneWorker[k]) << "frame " << k;
    // The sequence moves: the comparison is not between two resting states.
    EXPECT_NE(fourWorkers.front(), fourWorkers.back());
}

}  // namespace
