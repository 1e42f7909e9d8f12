// Test helpers of the feature tracker: a feature that records what the tracker
// hands it, and a scene of one or two distorted 640 x 480 cameras looking at a
// textured plane 2 m in front of the reference camera's first pose, with frames
// rendered at any pose and features made from the first frame.
#ifndef VIO_TESTS_FEATURETRACKERTESTSUPPORT_H
#define VIO_TESTS_FEATURETRACKERTESTSUPPORT_H

#include <memory>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "TexturedPlane.h"
#include "VIO/FeatureBase.h"
#include "VIO/FeatureTracker.h"
#include "VIO/FullStereoCameraCalibration.h"
#include "VIO/ImgPyramids.h"
#include "VIO/SensorFusionParameters.h"

namespace TrackerTest {

using VIO::FeatureBase;
using VIO::FrameId;
using VIO::PointWithCov;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

class TestFeature : public FeatureBase {
public:
    void applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                             const SE3Pose& pose) override {
        applyNewMeasurementInternal(measurement, status, clipped);
        lastMeasurement = measurement;
        lastValid = status;
        lastClipped = clipped;
        lastDeltaTime = weight;
        lastPose = pose;
        ++calls;
    }

    PointWithCov lastMeasurement;
    bool lastValid = false;
    bool lastClipped = false;
    float lastDeltaTime = 0.0f;
    SE3Pose lastPose;
    int calls = 0;
};

// A camera of the scene: 640 x 480 with mild radial distortion.
inline VIO::IntrinsicCamera makeIntrinsics(float fx = 420.0f, float fy = 410.0f) {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(fx, fy),
               VIO::IntrinsicCamera::Vec2(321.3f, 238.7f), VIO::IntrinsicCamera::Vec8(-0.08f, 0.02f, 0, 0, 0, 0, 0, 0),
               false);
    camera.initialize();
    return camera;
}

// The world-to-camera pose of a camera at centre C turned by R (camera to world).
inline SE3Pose poseAt(const AR::Math::SO3<float>& R, const V3& C) {
    const AR::Math::Matrix<float, 3, 3> Rt = R.T();
    return SE3Pose(Rt, -(Rt * C));
}

struct Frame {
    std::unique_ptr<AR::CV::Image8> images[2];
    VIO::ImgPyramids pyramids;
};

class PlaneScene {
public:
    explicit PlaneScene(int numCameras) : plane(sharedPlane()) {
        rig.push_back(VIO::FullCamera(makeIntrinsics(), SE3Pose(), 0));
        if (numCameras > 1) {
            // A right camera 10 cm to the side, turned slightly inwards.
            const AR::Math::SO3<float> toe = AR::Math::SO3<float>::exp(V3(0.0f, -0.02f, 0.0f));
            rig.push_back(VIO::FullCamera(makeIntrinsics(415.0f, 418.0f), SE3Pose(toe, V3(-0.1f, 0.0f, 0.0f)), 1));
        }
    }

    // The frame at the world-to-reference pose, three levels per camera; with
    // missingCamera set that camera's image is absent.
    std::unique_ptr<Frame> render(const SE3Pose& pose, uint64_t stampNs, int missingCamera = -1) const {
        std::unique_ptr<Frame> frame(new Frame());
        VIO::ImgPtrVector images(rig.size());
        for (uint32_t c = 0; c < rig.size(); ++c) {
            if (int(c) == missingCamera) continue;
            frame->images[c].reset(new AR::CV::Image8());
            plane.render(rig[c].getIntrinsics(), rig[c].getWorldInCamLocal(pose), *frame->images[c],
                         AR::Common::TimeStamp::fromNanoSeconds(stampNs));
            images.addImage(int(c), frame->images[c].get());
        }
        frame->pyramids.setImages(images, true, 3);
        return frame;
    }

    // The distorted pixel of X in camera c at the world-to-reference pose.
    bool project(const V3& X, const SE3Pose& pose, uint32_t c, V2& pixel) const {
        return VIOTest::projectToPixel(rig[c].getIntrinsics(), rig[c].getWorldInCamLocal(pose), X, pixel);
    }

    // A feature of camera 0 at pixel of frame (taken at pose): its plane point,
    // its first measurement and its observation cut from that frame.
    bool makeFeature(TestFeature& feature, const Frame& frame, const SE3Pose& pose, const V2& pixel, int id) const {
        V3 X;
        if (!plane.pointAtPixel(rig[0].getIntrinsics(), pose, pixel, X)) return false;
        PointWithCov first(frame.pyramids.getImgPyramid(0).getFrameId());
        if (!project(X, pose, 0, first.pix)) return false;
        first.cam = VIOTest::undistortPixel(rig[0].getIntrinsics(), first.pix);
        first.cov = VIO::M2x2(1e-5f, 0.0f, 0.0f, 1e-5f);
        return feature.init(first, X, id, 100u, frame.pyramids, pose, pose.inverse());
    }

    // Gets every camera track of feature ready for frame, predicted at the true
    // projection plus offset.
    void predict(TestFeature& feature, const Frame& frame, const SE3Pose& pose, const V2& offset) const {
        for (uint32_t c = 0; c < rig.size(); ++c) {
            V2 truth;
            const bool visible = project(feature.get3Dlocation(), pose, c, truth);
            const V2 predicted = visible ? V2(truth + offset) : V2(-1.0f, -1.0f);
            const FrameId id(frame.pyramids.getTimestamp(), int(c));
            feature.prepareTrackingNewFrame(id, predicted, VIO::isInit(predicted));
        }
    }

    // The plane z = 2 m of the world, 3 mm texels: made once per process.
    static const VIOTest::TexturedPlane& sharedPlane() {
        static const VIOTest::TexturedPlane plane(V3(0.0f, 0.0f, 2.0f), V3(1.0f, 0.0f, 0.0f), V3(0.0f, 1.0f, 0.0f),
                                                  0.003f, 77u);
        return plane;
    }

    VIO::FullStereoCameraCalibration rig;
    const VIOTest::TexturedPlane& plane;
};

const uint64_t kFirstStamp = 1000000000ull;
const uint64_t kSecondStamp = 1033000000ull;

// The second pose of most tests: 10 cm right, 5 cm up, 25 cm closer, turned 8
// degrees about the optical axis.
inline SE3Pose movedPose() {
    return poseAt(AR::Math::SO3<float>::exp(V3(0.0f, 0.0f, 8.0f * 3.14159265f / 180.0f)), V3(0.1f, -0.05f, 0.25f));
}

// A first frame at the identity pose, a second one at a given pose, and
// features made in the first and predicted in the second.
class TwoFrames {
public:
    explicit TwoFrames(int numCameras, const SE3Pose& secondPose = movedPose(), int missingCamera = -1)
        : scene(numCameras), pose2(secondPose) {
        first = scene.render(SE3Pose(), kFirstStamp);
        second = scene.render(pose2, kSecondStamp, missingCamera);
    }

    // A feature at a pixel of the first frame, predicted offset from its true
    // place in the second; null when the pixel does not see the plane.
    TestFeature* add(const V2& pixel, const V2& offset = V2(2.5f, -1.5f)) {
        std::unique_ptr<TestFeature> f(new TestFeature());
        if (!scene.makeFeature(*f, *first, SE3Pose(), pixel, int(2 * owned.size()))) return nullptr;
        scene.predict(*f, *second, pose2, offset);
        list.push_back(f.get());
        owned.push_back(std::move(f));
        return owned.back().get();
    }

    // Features on a grid of the first frame.
    void addGrid(float step, const V2& offset = V2(2.5f, -1.5f)) {
        for (float y = 24.0f; y < 470.0f; y += step) {
            for (float x = 24.0f; x < 630.0f; x += step) add(V2(x, y), offset);
        }
    }

    // Every feature predicted again for the second frame, as before tracking.
    void predictAgain(const V2& offset = V2(2.5f, -1.5f)) {
        for (auto& f : owned) scene.predict(*f, *second, pose2, offset);
    }

    bool truth(uint32_t i, uint32_t camera, V2& pixel) const {
        return scene.project(owned[i]->get3Dlocation(), pose2, camera, pixel);
    }

    PlaneScene scene;
    SE3Pose pose2;
    std::unique_ptr<Frame> first;
    std::unique_ptr<Frame> second;
    std::vector<std::unique_ptr<TestFeature>> owned;
    VIO::FeatureBasePtrSmallVector list;
};

// The tracker's settings with every key at its default.
inline VIO::SensorFusionParameters defaultParameters() { return VIO::SensorFusionParameters(); }

}  // namespace TrackerTest

#endif
