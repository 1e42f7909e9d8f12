// The measurement of fixed-position features: which features are measured,
// the Jacobians against finite differences of an independent projection, the
// block products against dense ones, the noise and the batch record.
#include "VIO/filter/FeatureMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "StereoTestSupport.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"

namespace {

using VIO::FeatureMeasurement;
using VIO::M3x3;
using VIO::V3;

// In nanoseconds, so 2 s. It is the time of the frame being measured; feature() places the first
// sighting 33 ms earlier.
const int64_t kStamp = 2000000000;

// A state and camera pair for the measurement. Pose, velocity, gyro bias and camera extrinsics are
// all non-zero, so that a term missing from a Jacobian shows up instead of being multiplied by
// zero.
struct Rig {
    explicit Rig(bool calibration) {
        // Must come before state.init, which lays out the error state from these parameters:
        // without calibration the extrinsic and time-offset columns do not exist and their offsets
        // are -1.
        params.Autocal.setAll(calibration);
        state.init(params);
        VIO::State::NavigationStates& s = state.getNavStates();
        s.Rsb = VIO::rodriguesRotation(AR::Math::Vec3F(0.1f, -0.2f, 0.3f));
        s.Tsb = V3(0.2f, -0.1f, 0.3f);
        s.Vsb = V3(0.4f, 0.1f, -0.2f);
        s.wBias = V3(0.01f, -0.02f, 0.005f);
        s.Ombc = VIO::rodriguesRotation(AR::Math::Vec3F(0.02f, 0.05f, -0.03f));
        s.Tbc = V3(0.03f, 0.01f, -0.02f);
        cameras = StereoTest::pinholeRig(0.1f);
        // A covariance with every entry of the blocks the rows touch set.
        VIO::Mnxn& P = state.getCovariance();
        // The diagonal runs from 0.5 upwards (entry 20 is 0.7) and the other entries stay within
        // 0.01, all different enough to expose a swapped row or column.
        const size_t n = size_t(state.getSize());
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) P[i][j] = i == j ? 0.5f + 0.01f * float(i) : 0.01f * std::cos(float(i * 7 + j * 3));
        // The cosine is not symmetric in i and j, so the upper triangle is copied onto the lower
        // one to make P symmetric, as a covariance must be.
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < i; ++j) P[i][j] = P[j][i];
    }
    VIO::SensorFusionParameters params;
    VIO::State state;
    VIO::FullStereoCameraCalibration cameras;
};

// A feature at world point p, tracked in camera cameraIdx at normalised point m.
std::unique_ptr<VIO::FeatureBase> feature(const V3& p, int cameraIdx, const VIO::V2& m) {
    std::unique_ptr<VIO::FeatureBase> f(new VIO::InStateFeature());
    // The track needs an earlier sighting before it can take a measurement in the current frame,
    // so it is started one frame back.
    VIO::PointWithCov first(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(kStamp - 33000000), cameraIdx));
    first.pix = VIO::V2(1.0f, 1.0f);
    f->getTracks().init(2, first);
    const VIO::FrameId now(AR::Common::TimeStamp::fromNanoSeconds(kStamp), cameraIdx);
    // The order matters: the track is first moved on to the new frame, then the measurement of
    // that frame is applied to it.
    f->getTracks()[uint32_t(cameraIdx)].prepareForNewFrame(now, VIO::V2(1.0f, 1.0f), true);
    VIO::PointWithCov meas(now);
    meas.cam = m;
    meas.pix = VIO::V2(2.0f, 2.0f);
    // Distinct entries let the noise tests recognise which element of the 2x2 block ended up
    // where.
    meas.cov = VIO::M2x2(0.02f, 0.001f, 0.001f, 0.03f);
    f->getTracks()[uint32_t(cameraIdx)].applyNewMeasurementInternal(meas, true, false, 0);
    f->set3DLocation(p);
    return f;
}

// Distinct points in front of the rig: x and z grow with i and z is at least 3, so the division by
// depth in project() is well conditioned. Point 73 is (0.449, 0.251, 4.46).
V3 worldPoint(int i) { return V3(-0.5f + 0.013f * float(i), 0.3f - 0.007f * float(i % 11), 3.0f + 0.02f * float(i)); }

// The normalised projection of p with the state's values, computed directly.
VIO::V2 project(const VIO::State::NavigationStates& s, const VIO::FullCamera& camera, const V3& p) {
    // World to body, body to the camera reference frame, then on to the chosen camera. The chain
    // shares no code with the measurement, so an error in one is not repeated in the other.
    const V3 pb = s.Rsb.T() * (p - s.Tsb);
    const V3 pr = s.Ombc.T() * (pb - s.Tbc);
    const VIO::SE3Pose& lr = camera.getCamReferenceToLocal();
    const V3 c = M3x3(lr.rotation()) * pr + lr.translation();
    return VIO::V2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
}

// The measurement takes a list of raw pointers, so owned keeps the features alive for as long as
// the list is in use.
struct Features {
    std::vector<std::unique_ptr<VIO::FeatureBase>> owned;
    VIO::FeatureBasePtrVector list;
    void add(std::unique_ptr<VIO::FeatureBase> f) {
        // The raw pointer has to be taken before the move below, which leaves f null.
        list.push_back(f.get());
        owned.push_back(std::move(f));
    }
};

TEST(FeatureMeasurement, FirstSeventyFourTrackedFeaturesAreMeasured) {
    Rig rig(false);
    Features features;
    features.add(feature(worldPoint(99), 1, VIO::V2(0.0f, 0.0f)));  // the other camera only
    // One more than the limit of 74, so the last of them must be dropped; the feature seen by
    // camera 1 must not use up a place.
    for (int i = 0; i < 75; ++i) features.add(feature(worldPoint(i), 0, VIO::V2(0.01f * float(i), 0.0f)));
    FeatureMeasurement m;
    m.setup(features.list, rig.state, rig.cameras[0], V3(0.0f, 0.0f, 0.0f), &rig.params);
    // Two rows for each of the 74 features.
    EXPECT_EQ(148u, m.dimension());
    ASSERT_EQ(148u, m.getInnovation().size());
    // Entry 73 is the 74th feature of camera 0: list index 74.
    const VIO::V2 predicted = project(rig.state.getNavStates(), rig.cameras[0], worldPoint(73));
    // The innovation is measured minus predicted. Feature 73 was tracked at x = 0.01 * 73 = 0.73,
    // and its rows start at 2 * 73 = 146.
    EXPECT_NEAR(0.73f - predicted.getItem(0), m.getInnovation().getItem(146), 1e-5f);
    EXPECT_NEAR(0.0f - predicted.getItem(1), m.getInnovation().getItem(147), 1e-5f);

    m.noMeasReset();
    EXPECT_EQ(0u, m.dimension());
    EXPECT_EQ(0u, m.getInnovation().size());
}

TEST(FeatureMeasurement, JacobiansMatchFiniteDifferences) {
    Rig rig(true);
    const V3 gyro(0.3f, -0.2f, 0.5f);
    for (int cameraIdx = 0; cameraIdx < 2; ++cameraIdx) {
        Features features;
        // The measured point does not enter the finite differences: the Jacobians are those of the
        // predicted projection.
        features.add(feature(worldPoint(5), cameraIdx, VIO::V2(0.0f, 0.0f)));
        FeatureMeasurement m;
        m.setup(features.list, rig.state, rig.cameras[uint32_t(cameraIdx)], gyro, &rig.params);
        ASSERT_EQ(2u, m.dimension());
        const FeatureMeasurement::MeasFeatureInfo& e = m.getInfo()[0];
        const VIO::State::NavigationStates s0 = rig.state.getNavStates();
        const VIO::FullCamera& camera = rig.cameras[uint32_t(cameraIdx)];
        const V3 p = worldPoint(5);
        // A central difference has an error of order h squared, about 1e-6 here. Float rounding of
        // about 1e-7 in the projections grows to about 5e-5 on division by 2h, still well under
        // the 2e-3 tolerance.
        const float h = 1e-3f;
        for (size_t k = 0; k < 3; ++k) {
            V3 d(0.0f, 0.0f, 0.0f);
            d.getItem(k) = h;
            // Each perturbation in both directions, as the error state defines it.
            auto central = [&](auto perturb) {
                VIO::State::NavigationStates plus = s0, minus = s0;
                perturb(plus, d);
                perturb(minus, -d);
                const VIO::V2 a = project(plus, camera, p), b = project(minus, camera, p);
                return VIO::V2((a.getItem(0) - b.getItem(0)) / (2 * h), (a.getItem(1) - b.getItem(1)) / (2 * h));
            };
            const VIO::V2 ori = central([](VIO::State::NavigationStates& s, const V3& v) {
                // Rotation errors multiply on the right, in the body's own axes. A left-hand
                // perturbation would give different columns and fail against the same Jacobian.
                s.Rsb = s.Rsb * VIO::rodriguesRotation(v);
            });
            const VIO::V2 pos = central([](VIO::State::NavigationStates& s, const V3& v) { s.Tsb = s.Tsb + v; });
            const VIO::V2 ombc = central([](VIO::State::NavigationStates& s, const V3& v) {
                s.Ombc = s.Ombc * VIO::rodriguesRotation(v);
            });
            const VIO::V2 tbc = central([](VIO::State::NavigationStates& s, const V3& v) { s.Tbc = s.Tbc + v; });
            for (size_t r = 0; r < 2; ++r) {
                // Each block is a 2x3 matrix stored by rows, so entry 3 * r + k is image
                // coordinate r against state component k.
                EXPECT_NEAR(ori.getItem(r), e.orientation[3 * r + k], 2e-3f) << cameraIdx << " " << r << k;
                EXPECT_NEAR(pos.getItem(r), e.position[3 * r + k], 2e-3f) << cameraIdx << " " << r << k;
                EXPECT_NEAR(ombc.getItem(r), e.ombc[3 * r + k], 2e-3f) << cameraIdx << " " << r << k;
                EXPECT_NEAR(tbc.getItem(r), e.tbc[3 * r + k], 2e-3f) << cameraIdx << " " << r << k;
            }
        }
        // A time offset moves the body along its velocity and turns it at the corrected rate.
        const V3 omega = s0.Ombg * (s0.TgInv * (gyro - s0.wBias));
        auto shifted = [&](float dt) {
            VIO::State::NavigationStates s = s0;
            s.Rsb = s0.Rsb * VIO::rodriguesRotation(omega * dt);
            s.Tsb = s0.Tsb + s0.Vsb * dt;
            return project(s, camera, p);
        };
        const VIO::V2 a = shifted(h), b = shifted(-h);
        for (size_t r = 0; r < 2; ++r)
            EXPECT_NEAR((a.getItem(r) - b.getItem(r)) / (2 * h), e.delta[r], 2e-3f) << cameraIdx << " " << r;
        // The stored covariance is still unscaled; the scaling happens when the noise matrix is
        // filled.
        EXPECT_EQ(0.02f, e.covariance[0]);
        EXPECT_EQ(0.03f, e.covariance[3]);
    }
}

// Dense H of the measurement over the state's columns.
std::vector<double> denseH(const FeatureMeasurement& m, const VIO::State& state) {
    // Spreads the compact per-feature blocks over a full row-major matrix, which serves as the
    // reference for the block products. Columns that the measurement does not depend on stay zero,
    // and double keeps the reference sums more accurate than the floats under test.
    const size_t n = size_t(state.getSize());
    const VIO::EKFOffsets& o = state.getOffsets();
    std::vector<double> H(m.dimension() * n, 0.0);
    for (uint32_t i = 0; i < m.getInfo().size(); ++i) {
        const FeatureMeasurement::MeasFeatureInfo& e = m.getInfo()[i];
        for (size_t r = 0; r < 2; ++r) {
            // Feature i owns rows 2i and 2i + 1, so the second coordinate of feature 2 is row 5.
            double* row = &H[(2 * i + r) * n];
            for (size_t k = 0; k < 3; ++k) {
                row[3 + k] = e.orientation[3 * r + k];
                row[9 + k] = e.position[3 * r + k];
                // An offset of -1 means the block is not in the state; without the check the write
                // would land outside its columns.
                if (o.idxOmbc != -1) row[size_t(o.idxOmbc) + k] = e.ombc[3 * r + k];
                if (o.idxTbc != -1) row[size_t(o.idxTbc) + k] = e.tbc[3 * r + k];
            }
            if (o.idxDelta != -1) row[size_t(o.idxDelta)] = e.delta[r];
        }
    }
    return H;
}

TEST(FeatureMeasurement, BlockProductsMatchDenseOnes) {
    // Both layouts are needed: with calibration the products must also include the extrinsic and
    // time-offset columns.
    for (bool calibration : {false, true}) {
        Rig rig(calibration);
        Features features;
        for (int i = 0; i < 6; ++i) features.add(feature(worldPoint(i), 1, VIO::V2(0.0f, 0.0f)));
        FeatureMeasurement m;
        m.setup(features.list, rig.state, rig.cameras[1], V3(0.1f, 0.2f, 0.3f), &rig.params);
        const size_t n = size_t(rig.state.getSize());
        const size_t dim = m.dimension();
        const std::vector<double> H = denseH(m, rig.state);
        // Sized by the stride given to bind, not by the 12 rows in use.
        std::vector<float> phtStore(VIO::MAX_STATE_SIZE * VIO::MAX_STATE_SIZE, 0.0f), hphtStore(phtStore.size(), 0.0f);
        VIO::MxnxSlice PHt, HPHt;
        PHt.bind(phtStore.data(), n, dim, VIO::MAX_STATE_SIZE, 1);
        HPHt.bind(hphtStore.data(), dim, dim, VIO::MAX_STATE_SIZE, 1);
        // PHt has to be complete first, because computeHPHt takes it as input.
        m.computePHt(PHt, rig.state);
        m.computeHPHt(HPHt, PHt, rig.state);
        const VIO::Mnxn& P = rig.state.getCovariance();
        for (size_t j = 0; j < n; ++j)
            for (size_t c = 0; c < dim; ++c) {
                double s = 0.0;
                for (size_t k = 0; k < n; ++k) s += double(P[j][k]) * H[c * n + k];
                // The bound is absolute for small sums and relative for large ones.
                ASSERT_NEAR(s, PHt.getItem(j, c), 1e-4 * (1.0 + std::fabs(s))) << calibration << " " << j << " " << c;
            }
        for (size_t r = 0; r < dim; ++r)
            for (size_t c = 0; c < dim; ++c) {
                double s = 0.0;
                // Uses the computed PHt, not the dense sum, so a failure here points to the second
                // product alone.
                for (size_t k = 0; k < n; ++k) s += H[r * n + k] * double(PHt.getItem(k, c));
                ASSERT_NEAR(s, HPHt.getItem(r, c), 1e-4 * (1.0 + std::fabs(s))) << calibration << " " << r << " " << c;
            }
    }
}

TEST(FeatureMeasurement, NoiseIsTheScaledMeasurementCovariance) {
    Rig rig(false);
    Features features;
    for (int i = 0; i < 2; ++i) features.add(feature(worldPoint(i), 0, VIO::V2(0.0f, 0.0f)));
    FeatureMeasurement m;
    m.setup(features.list, rig.state, rig.cameras[0], V3(0.0f, 0.0f, 0.0f), &rig.params);
    // The filler 7 shows which entries are written: the zero expected between the two features has
    // to be stored explicitly.
    std::vector<float> store(VIO::MAX_STATE_SIZE * 4, 7.0f);
    VIO::MxnxSlice R, unused;
    R.bind(store.data(), 4, 4, VIO::MAX_STATE_SIZE, 1);
    // Set before both passes, yet the first must still give 400 / 1.5: this value counts only once
    // enabled is true.
    rig.params.SliceMappingCfg.fixedPixelErrorVar = 30.0f;
    for (bool slices : {false, true}) {
        rig.params.SliceMappingCfg.enabled = slices;
        // The second pass writes over the first in the same storage, so it must assign and not
        // add: R(2,2) goes from about 5.33 to 0.4. The last slice is left unbound, as this noise
        // does not depend on it.
        m.computeRobustMeasurementCovariance(R, unused, rig.params);
        const float s = (slices ? 30.0f : 400.0f) / 1.5f;
        EXPECT_FLOAT_EQ(s * 0.02f, R.getItem(2, 2));
        EXPECT_FLOAT_EQ(s * 0.001f, R.getItem(2, 3));
        EXPECT_FLOAT_EQ(s * 0.03f, R.getItem(1, 1));
        EXPECT_EQ(0.0f, R.getItem(0, 2));
    }
}

TEST(FeatureMeasurement, BatchGetsTwoBlocksPerFeatureWithoutCalibration) {
    Rig rig(false);
    Features features;
    for (int i = 0; i < 3; ++i) features.add(feature(worldPoint(i), 0, VIO::V2(0.0f, 0.0f)));
    FeatureMeasurement m;
    m.setup(features.list, rig.state, rig.cameras[0], V3(0.0f, 0.0f, 0.0f), &rig.params);
    VIO::Measurement batch;
    batch.jacobian.reserve(1000);
    // Two rows from an earlier measurement, so that everything appended afterwards has to be
    // shifted by 2.
    const float before[2] = {5.0f, 6.0f};
    batch.appendInnovation(before, 2);
    m.addToMeasurement(batch, rig.state);
    ASSERT_EQ(8u, batch.innovation.size());
    EXPECT_EQ(5.0f, batch.innovation.getItem(0));
    // Row 5 of the batch is row 3 of this measurement, after the two rows already there.
    EXPECT_EQ(m.getInnovation().getItem(3), batch.innovation.getItem(5));
    ASSERT_EQ(6u, batch.jacobian.getEntries().size());
    for (uint32_t k = 0; k < 6; ++k) {
        // Rows go 2, 2, 4, 4, 6, 6: each feature adds its orientation block at column 3 and then
        // its position block at column 9, both starting at the feature's first row.
        EXPECT_EQ(int(2 + 2 * (k / 2)), batch.jacobian.getEntries()[k].row) << k;
        EXPECT_EQ(k % 2 == 0 ? 3 : 9, batch.jacobian.getEntries()[k].col) << k;
    }
    ASSERT_EQ(1u, batch.covarianceSetters.size());
    // The setter writes this measurement's diagonal block of the joint R only.
    std::vector<float> store(VIO::MAX_STATE_SIZE * 8, 9.0f);
    VIO::MxnxSlice R, HPHt;
    R.bind(store.data(), 8, 8, VIO::MAX_STATE_SIZE, 1);
    HPHt.bind(store.data(), 8, 8, VIO::MAX_STATE_SIZE, 1);
    batch.covarianceSetters[0](R, HPHt);
    // Row 1 belongs to the earlier measurement and must keep the filler 9. Rows 2 to 7 are this
    // one's, with R(7,7) = 400 / 1.5 * 0.03 = 8 for the last feature.
    EXPECT_EQ(9.0f, R.getItem(1, 1));
    EXPECT_FLOAT_EQ(400.0f / 1.5f * 0.02f, R.getItem(2, 2));
    EXPECT_FLOAT_EQ(400.0f / 1.5f * 0.03f, R.getItem(7, 7));
    EXPECT_EQ(0.0f, R.getItem(2, 4));
}

TEST(FeatureMeasurement, OneAndFourWorkersAgree) {
    Rig rig(true);
    Features features;
    // The full 74 features, so that there is enough work to divide.
    for (int i = 0; i < 74; ++i) features.add(feature(worldPoint(i), 0, VIO::V2(0.001f * float(i), 0.0f)));
    FeatureMeasurement many, one;
    many.setup(features.list, rig.state, rig.cameras[0], V3(0.1f, 0.0f, 0.0f), &rig.params);
    {
        // Lives just for this block, so the second setup runs under it while the first did not.
        StereoTest::SingleWorker single;
        one.setup(features.list, rig.state, rig.cameras[0], V3(0.1f, 0.0f, 0.0f), &rig.params);
    }
    ASSERT_EQ(many.dimension(), one.dimension());
    // Compared byte by byte, with no tolerance: the result may not depend on how the features are
    // divided among workers.
    EXPECT_EQ(0, std::memcmp(&many.getInfo()[0], &one.getInfo()[0], 74 * sizeof(FeatureMeasurement::MeasFeatureInfo)));
    for (uint32_t i = 0; i < many.dimension(); ++i)
        EXPECT_EQ(many.getInnovation().getItem(i), one.getInnovation().getItem(i));
}

}  // namespace
