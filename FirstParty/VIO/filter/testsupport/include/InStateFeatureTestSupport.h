// Test helpers of the in-state features: a filter state with a moved body pose,
// two clones and three features (inverse and log depth), a two-camera rig, and
// features with one track per camera whose anchors the test chooses.
#ifndef VIO_TESTS_INSTATEFEATURETESTSUPPORT_H
#define VIO_TESTS_INSTATEFEATURETESTSUPPORT_H

#include <memory>

#include "FilterTestSupport.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/Observation.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"

namespace InStateTest {

using namespace VIO;

inline ErrorStateVector zeroError() {
    ErrorStateVector dx;
    for (size_t i = 0; i < size_t(MAX_STATE_SIZE); ++i) dx.getItem(i) = 0.0f;
    return dx;
}

inline void setSlice(ErrorStateVector& dx, int first, float a, float b, float c) {
    dx.getItem(size_t(first)) = a;
    dx.getItem(size_t(first) + 1) = b;
    dx.getItem(size_t(first) + 2) = c;
}

// Moves the body pose (rotation and position error) of the manager's state.
inline void moveBody(StateManager& m, const V3& rotation, const V3& position) {
    ErrorStateVector dx = zeroError();
    setSlice(dx, 3, rotation.getItem(0), rotation.getItem(1), rotation.getItem(2));
    setSlice(dx, 9, position.getItem(0), position.getItem(1), position.getItem(2));
    m.expandStateVector(dx);
}

// Feature parameters (alpha, beta, depth) of the three features of makeState.
inline V3 featurePoint(int i) {
    static const float points[3][3] = {{0.1f, -0.05f, 3.0f}, {-0.12f, 0.08f, 1.5f}, {0.05f, 0.1f, 2.5f}};
    return V3(points[i][0], points[i][1], points[i][2]);
}

// Body moved, clone 0, moved, clone 1, moved again; velocity, extrinsics and
// time offset set when estimated; three features; P a random SPD matrix.
inline std::unique_ptr<StateManager> makeState(const SensorFusionParameters& params, unsigned seed = 7) {
    std::unique_ptr<StateManager> m = FilterTest::makeStateManager(params);
    SlidingWindowManager window(*m);
    moveBody(*m, V3(0.04f, -0.03f, 0.05f), V3(0.05f, -0.02f, 0.01f));
    window.appendIMUState();
    moveBody(*m, V3(-0.02f, 0.06f, 0.01f), V3(0.04f, 0.03f, -0.02f));
    window.appendIMUState();
    moveBody(*m, V3(0.03f, 0.02f, -0.04f), V3(-0.03f, 0.05f, 0.02f));
    ErrorStateVector dx = zeroError();
    setSlice(dx, 12, 0.3f, -0.2f, 0.1f);
    const EKFOffsets& o = m->getState().getOffsets();
    if (o.idxOmbc != -1) setSlice(dx, o.idxOmbc, 0.02f, -0.03f, 0.04f);
    if (o.idxTbc != -1) setSlice(dx, o.idxTbc, 0.03f, 0.01f, -0.02f);
    m->expandStateVector(dx);
    for (int i = 0; i < 3; ++i) m->appendNewFeature(featurePoint(i), 0.2f, M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
    const size_t n = size_t(m->getState().getSize());
    FilterTest::store(m->getFullErrorCovarMatrix(SYMMETRY_NONE), FilterTest::randomSPD(n, seed));
    return m;
}

// Camera 0 at the reference, camera 1 10 cm to the right and slightly turned.
inline FullStereoCameraCalibration makeRig() {
    FullStereoCameraCalibration rig;
    const FullCamera left = FullCamera::makeEmptyInitCameraForTesting();
    rig.push_back(left);
    const M3x3 R = rodriguesRotation(V3(0.01f, -0.02f, 0.015f));
    rig.push_back(FullCamera(left.getIntrinsics(), SE3Pose(R, V3(-0.1f, 0.002f, 0.001f)), 1));
    return rig;
}

inline const AR::Common::TimeStamp& t0() {
    static const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromSeconds(1.0);
    return t;
}
inline const AR::Common::TimeStamp& t1() {
    static const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromSeconds(1.05);
    return t;
}

// A feature first measured in camera 0 at t0, one track per camera.
inline InStateFeature makeFeature(int id, int anchorIdx, bool inverseDepth, int numCameras = 2) {
    InStateFeature f;
    PointWithCov meas(FrameId(t0(), 0));
    meas.pix = V2(50.0f, 50.0f);
    meas.cam = V2(0.0f, 0.0f);
    meas.cov = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
    f.FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), id, 10, uint32_t(numCameras), Observation(), SE3Pose(), SE3Pose());
    f.mAnchorIdx = anchorIdx;
    f.mInverseDepth = inverseDepth;
    return f;
}

// The three features of makeState: clone 0 / inverse, none / log, clone 1 / inverse.
inline InStateFeatureVector makeFeatures() {
    InStateFeatureVector v;
    v.push_back(makeFeature(2, 0, true));
    v.push_back(makeFeature(4, -1, false));
    v.push_back(makeFeature(6, 1, true));
    return v;
}

// A measurement of the feature in the frame's camera at the normalised point cam.
inline void measure(InStateFeature& f, const FrameId& frameId, const V2& cam, float variance) {
    PointWithCov meas(frameId);
    meas.cam = cam;
    meas.pix = V2(50.0f + 99.0f * cam.getItem(0), 50.0f + 99.0f * cam.getItem(1));
    meas.cov = M2x2(variance, 0.0f, 0.0f, variance);
    f.applyNewMeasurement(meas, true, false, 0.05f, SE3Pose());
}

// A 100 x 100 textured image of camera 0 at t1 and its pyramid.
struct OneFrame {
    OneFrame() {
        image.allocPixels(AR::CV::PixelPos(100, 100), AR::Common::MEMORY_ALIGNMENT_16);
        for (int i = 0; i < 100 * 100; ++i) image.pixels()[i] = static_cast<unsigned char>((i * 37) % 251);
        image.setDataTimestamp(t1());
        ImgPtrVector images(1);
        images.addImage(0, &image);
        pyramids.setImages(images, false, 3);
    }
    AR::CV::Image<unsigned char> image;
    ImgPyramids pyramids;
};

}  // namespace InStateTest

#endif
