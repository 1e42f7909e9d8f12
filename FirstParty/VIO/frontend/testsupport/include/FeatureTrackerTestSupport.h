// Test helpers of the feature tracker: a feature that records what the tracker
// hands it, and two frames of the plane scene with features made in the first.
#ifndef VIO_TESTS_FEATURETRACKERTESTSUPPORT_H
#define VIO_TESTS_FEATURETRACKERTESTSUPPORT_H

#include <memory>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "VIO/testscene/PlaneScene.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"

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

using VIOTest::Frame;
using VIOTest::PlaneScene;
using VIOTest::poseAt;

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
        V3 X;
        PointWithCov measurement;
        if (!scene.firstMeasurement(*first, SE3Pose(), pixel, X, measurement)) return nullptr;
        if (!f->init(measurement, X, int(2 * owned.size()), 100u, first->pyramids, SE3Pose(), SE3Pose())) {
            return nullptr;
        }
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

}  // namespace TrackerTest

#endif
