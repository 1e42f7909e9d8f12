// Clone append and delete against dense references, their limits, and the
// displacement since the newest clone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FilterTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using FilterTest::Dense;
using VIO::M3x3;
using VIO::Mnxn;
using VIO::SFType;
using VIO::SO3Pose;
using VIO::StateManager;
using VIO::V3;

// Ties a state manager to a dense copy of its covariance. Members are built in declaration order,
// so params must stay ahead of manager, and manager ahead of window, whose constructor argument
// dereferences it. Clones and features go in before n is read, because the reference must span the
// whole state; the same random matrix is then stored in the manager and kept for comparison.
struct Window {
    Window(bool calibration, int clones, int features, unsigned seed)
        : params(FilterTest::makeParams(calibration)), manager(FilterTest::makeStateManager(params)), window(*manager) {
        FilterTest::addClonesAndFeatures(*manager, clones, features);
        n = size_t(manager->getState().getSize());
        reference = FilterTest::randomSPD(n, seed);
        FilterTest::store(manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL), reference);
    }
    Mnxn& P() { return manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL); }

    VIO::SensorFusionParameters params;
    std::unique_ptr<StateManager> manager;
    VIO::SlidingWindowManager window;
    size_t n = 0;
    Dense reference{1};
};

// x' = J*x for a state of n entries: the new clone (position, then orientation)
// goes in at p.
Dense cloneJacobian(size_t n, size_t p) {
    // Rows ahead of p map to themselves, and rows after the clone take the column six places back.
    // With p = 15, row 16 reads column 10 (position), row 19 reads column 4 (orientation) and row
    // 21 reads column 15, the first entry that had to move.
    Dense J(n + 6, n);
    for (size_t r = 0; r < n + 6; ++r) {
        if (r < p) J(r, r) = 1.0;
        else if (r < p + 3) J(r, 9 + r - p) = 1.0;
        else if (r < p + 6) J(r, 3 + r - p - 3) = 1.0;
        else J(r, r - 6) = 1.0;
    }
    return J;
}

TEST(SlidingWindowManagerTest, AppendCopiesThePoseRowsAndColumns) {
    struct Case {
        bool calibration;
        int clones, features;
    };
    // The last case starts at 40 + 42 + 60 = 142 entries and ends at 148, with 8 clones and 20
    // features.
    const Case cases[] = {{false, 0, 0}, {false, 2, 3}, {true, 3, 5}, {true, 7, 20}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        Window w(c.calibration, c.clones, c.features, 11);
        const size_t N = size_t(w.manager->getState().getOffsets().navSize);
        const size_t p = N + 6 * size_t(c.clones);
        const Dense J = cloneJacobian(w.n, p);
        const Dense expected = FilterTest::multiply(FilterTest::multiply(J, w.reference), FilterTest::transpose(J));
        w.window.appendIMUState();
        ASSERT_EQ(int(w.n + 6), w.manager->getState().getSize());
        const Mnxn& P = w.P();
        // Each row of J holds a single 1, so J * P * J' only picks entries of the reference and no
        // sum is rounded. That permits exact equality here, over both triangles.
        for (size_t a = 0; a < w.n + 6; ++a) {
            for (size_t b = 0; b < w.n + 6; ++b)
                ASSERT_EQ(SFType(expected(a, b)), P[a][b]) << c.clones << "/" << c.features << " at " << a << "," << b;
        }
        EXPECT_EQ(0, log.allAsserts());
    }
}

// With the time offset in the state a frame's clone stands for the pose at the
// exposure: its error gains the velocity (position rows) and the body rate
// (rotation rows) times the offset's error. Without the offset it is a copy.
TEST(SlidingWindowManagerTest, AppendOfAFrameCloneCarriesTheTimeOffsetThroughTheMotion) {
    struct Case {
        bool calibration;
        int clones, features;
    };
    const Case cases[] = {{true, 0, 0}, {true, 2, 3}, {true, 6, 10}, {false, 2, 3}};
    const V3 velocity(0.3f, -0.2f, 0.12f);
    const V3 gyro(0.5f, -0.25f, 0.75f);
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        // The window starts bare because the reset that sets the velocity also drops clones and
        // features. They are added after it, and n and the reference are then taken again to match
        // the larger state.
        Window w(c.calibration, 0, 0, 17);
        w.manager->resetStateAndCovariance(VIO::SE3Pose(), velocity, V3(0.0f, 0.0f, -9.81f), true);
        FilterTest::addClonesAndFeatures(*w.manager, c.clones, c.features);
        w.n = size_t(w.manager->getState().getSize());
        w.reference = FilterTest::randomSPD(w.n, 23);
        FilterTest::store(w.P(), w.reference);
        // A reset state has no bias and no gyroscope correction: the body rate is the sample.
        const AR::Math::Vec3D rate = w.manager->computeAngularVelocity(gyro);
        for (size_t k = 0; k < 3; ++k) ASSERT_FLOAT_EQ(gyro.getItem(k), float(rate.getItem(k)));
        const VIO::EKFOffsets& o = w.manager->getState().getOffsets();
        ASSERT_EQ(c.calibration, o.idxDelta != -1);
        const size_t p = size_t(o.navSize) + 6 * size_t(c.clones);
        // Starts from the plain copy and adds the motion in the offset's column. Row p then has 1
        // at column 9 and 0.3 at idxDelta, so the clone's x row is row 9 of the reference plus 0.3
        // times the offset's row. Such sums round, hence the scaled tolerance below.
        Dense J = cloneJacobian(w.n, p);
        if (o.idxDelta != -1) {
            for (size_t k = 0; k < 3; ++k) {
                J(p + k, size_t(o.idxDelta)) = velocity.getItem(k);
                J(p + 3 + k, size_t(o.idxDelta)) = gyro.getItem(k);
            }
        }
        const Dense expected = FilterTest::multiply(FilterTest::multiply(J, w.reference), FilterTest::transpose(J));
        w.window.appendIMUState(gyro);
        ASSERT_EQ(int(w.n + 6), w.manager->getState().getSize());
        const Mnxn& P = w.P();
        for (size_t a = 0; a < w.n + 6; ++a) {
            for (size_t b = 0; b < w.n + 6; ++b)
                ASSERT_NEAR(expected(a, b), double(P[a][b]), 1e-5 * (1.0 + std::fabs(expected(a, b))))
                    << c.calibration << " " << c.clones << "/" << c.features << " at " << a << "," << b;
        }
        EXPECT_EQ(0, log.allAsserts());
    }
}

TEST(SlidingWindowManagerTest, DeleteRemovesTheOldestCloneFromTheUpperTriangle) {
    struct Case {
        int clones, features;
    };
    const Case cases[] = {{1, 0}, {1, 4}, {3, 2}, {8, 20}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        Window w(true, c.clones, c.features, 5);
        w.manager->setFrameTimestamp(0);
        const VIO::SlidingWindowItem second =
            c.clones > 1 ? w.manager->getState().getSlidingWindowItem(1) : VIO::SlidingWindowItem();
        std::vector<size_t> kept;
        // With calibration the navigation block fills 0 to 39, so the oldest clone is 40 to 45.
        // Leaving those out gives the map from new to old indices: kept[40] is 46.
        for (size_t i = 0; i < w.n; ++i) {
            if (i < 40 || i >= 46) kept.push_back(i);
        }
        w.window.deleteIMUState();
        ASSERT_EQ(int(kept.size()), w.manager->getState().getSize());
        ASSERT_EQ(c.clones - 1, w.manager->getState().numSlidingWindowItems());
        if (c.clones > 1) {
            EXPECT_TRUE(w.manager->getState().getSlidingWindowItem(0).Tsb == second.Tsb);
        }
        const Mnxn& P = w.P();
        for (size_t a = 0; a < kept.size(); ++a) {
            for (size_t b = a; b < kept.size(); ++b)
                ASSERT_EQ(SFType(w.reference(kept[a], kept[b])), P[a][b]) << c.clones << " at " << a << "," << b;
        }
        EXPECT_EQ(0, log.allAsserts());
    }
}

// With no other clone, the appended one is also the oldest, so the delete must take out just what
// the append put in. The clone occupies 15 to 20, and the 18 feature entries move from 15..32 to
// 21..38 and back.
TEST(SlidingWindowManagerTest, AppendThenDeleteOfTheOnlyCloneRestoresTheUpperTriangle) {
    VkTest::LogCapture log;
    Window w(false, 0, 6, 3);
    w.window.appendIMUState();
    w.window.deleteIMUState();
    ASSERT_EQ(int(w.n), w.manager->getState().getSize());
    for (size_t a = 0; a < w.n; ++a) {
        for (size_t b = a; b < w.n; ++b) EXPECT_EQ(SFType(w.reference(a, b)), w.P()[a][b]) << a << "," << b;
    }
}

// Mended: a ninth clone and a delete from an empty window are refused unchanged.
TEST(SlidingWindowManagerTest, LimitsAreRefusedWithoutChange) {
    VkTest::LogCapture log;
    // Eight clones fill the window, so one more append must be refused. The log counts asserts by
    // the text of their condition, so rewording that condition in the manager breaks this
    // expectation.
    Window full(false, 8, 2, 9);
    full.window.appendIMUState();
    EXPECT_EQ(1, log.asserts("numSlidingWindowItems() + clones <= MAX_SLIDING_WINDOW_LENGTH"));
    EXPECT_EQ(int(full.n), full.manager->getState().getSize());
    for (size_t a = 0; a < full.n; ++a) {
        for (size_t b = 0; b < full.n; ++b) ASSERT_EQ(SFType(full.reference(a, b)), full.P()[a][b]);
    }
    log.clear();
    Window empty(false, 0, 2, 9);
    empty.window.deleteIMUState();
    EXPECT_EQ(1, log.asserts("numSlidingWindowItems() > 0"));
    EXPECT_EQ(int(empty.n), empty.manager->getState().getSize());
    for (size_t a = 0; a < empty.n; ++a) {
        for (size_t b = 0; b < empty.n; ++b) ASSERT_EQ(SFType(empty.reference(a, b)), empty.P()[a][b]);
    }
}

TEST(SlidingWindowManagerTest, DisplacementSinceTheNewestClone) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    VIO::SlidingWindowManager window(*manager);
    // Both outputs start at -1, a value no distance or angle can take, to show that an empty
    // window leaves the arguments unwritten.
    SFType translation = -1.0f, degrees = -1.0f;
    window.computeDisplacementFromLastKeyframe(translation, degrees);
    EXPECT_EQ(1, log.countEnding("Sliding Window is empty, not able to compute displacement!"));
    EXPECT_EQ(-1.0f, translation);
    EXPECT_EQ(-1.0f, degrees);

    window.appendIMUState();
    window.appendIMUState();
    window.computeDisplacementFromLastKeyframe(translation, degrees);
    EXPECT_EQ(0.0f, translation);
    EXPECT_EQ(0.0f, degrees);

    const V3 axes[] = {V3(1.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 1.0f), V3(0.6f, 0.0f, 0.8f)};
    for (const V3& axis : axes) {
        const M3x3 R = SO3Pose::exp(axis * 1.5707964f);
        // init moves the current pose and leaves the clones where they were, so each pass measures
        // from the same clone and the turns do not add up. The offset (3, 4, 0) has length 5, the
        // axes have unit length, and 1.5707964 radians are 90 degrees.
        manager->init(V3(3.0f, 4.0f, 0.0f), R);
        window.computeDisplacementFromLastKeyframe(translation, degrees);
        EXPECT_FLOAT_EQ(5.0f, translation);
        EXPECT_NEAR(90.0f, degrees, 1e-4);
    }
}

}  // namespace
