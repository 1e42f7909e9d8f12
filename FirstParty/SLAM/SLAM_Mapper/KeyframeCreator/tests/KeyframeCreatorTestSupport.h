// The fixture of the keyframe-creator tests: a running mapper whose own tasks
// are off (so that the map changes only by the creator's commands), a map with
// the scene's camera, the creator's cameras set, and frames of the textured
// plane as the bridge hands them over.
#ifndef SLAM_MAPPER_TESTS_KEYFRAMECREATORTESTSUPPORT_H
#define SLAM_MAPPER_TESTS_KEYFRAMECREATORTESTSUPPORT_H

#include "MapperTestSupport.h"
#include "SearchScene.h"

#include "SLAM/Mapper/KeyframeCreator/KeyframeCreator.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/records/InputFrameImages.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include <functional>
#include <memory>

namespace KeyframeCreatorTest {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// Everything the mapper would run beside the commands is off.
inline void commandsOnly(SLAM::Config_Vesko& config) {
    SLAM::Config_Vesko::MapperSettings& m = config.Mapper;
    m.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled = false;
    m.SynchronousTasks.BundleAdjusterSyncTask.DWO.enabled = false;
    m.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled = false;
    m.SynchronousTasks.KeyframeRemoverSyncTask.enabled = false;
    m.SynchronousTasks.RelocatorSyncTask.enabled = false;
    m.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled = false;
    m.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled = false;
    m.AsynchronousMapperTaskManager.OutlierDetector.enabled = false;
    m.AsynchronousMapperTaskManager.MapPointsDensifier.enabled = false;
    m.AsynchronousMapperTaskManager.LoopCloser.enabled = false;
}

// One frame's pyramids and the bundle over them.
struct Frame {
    SLAM::ImagePyramid left;
    SLAM::ImagePyramid right;
    AR::CV::Image8 leftImage;
    AR::CV::Image8 rightImage;
    std::unique_ptr<SLAM::InputFrameImages> images;
};

class CreatorFixture {
public:
    CreatorFixture() : scene(SlamSearchTest::pinholeCamera(320, 240, 256.0f), 0.008f) {
        commandsOnly(f.config);
        f.rebuild();
        map = f.manager().createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        SLAM::Mapper::KeyframeCreator::CameraVector cameras;
        cameras.push_back(scene.camera);
        cameras.push_back(scene.camera);
        creator().setCamera(cameras);
    }

    SLAM::Mapper::KeyframeCreator& creator() { return *f.mapper->getKeyframeCreator(); }
    // The rig of one camera, as stereo and depth keyframes have it (the right
    // camera is the configuration's).
    void useOneCamera() {
        SLAM::Mapper::KeyframeCreator::CameraVector cameras;
        cameras.push_back(scene.camera);
        creator().setCamera(cameras);
    }

    // The frame seen at pose; withRight adds the right camera's pyramid (the
    // same view), depth an image of it.
    std::unique_ptr<Frame> frame(const SLAM::Pose& pose, bool withRight = false,
                                 const AR::Common::Image* depth = nullptr) const {
        std::unique_ptr<Frame> out(new Frame());
        scene.renderPyramid(pose, 4, out->left, out->leftImage);
        if (withRight) scene.renderPyramid(pose, 4, out->right, out->rightImage);
        out->images.reset(new SLAM::InputFrameImages(out->left, AR::Common::ImageConstPtrVector(), out->right,
                                                     AR::Common::ImageConstPtrVector(), depth, nullptr));
        return out;
    }

    SLAM::TrackingResults::Ptr results(const SLAM::Pose& pose) const {
        SLAM::TrackingResults::Ptr r = SLAM::TrackingResults::makeTrackingResults();
        r->pose = pose;
        r->camera = scene.camera;
        return r;
    }

    SLAM::FrameInfo frameInfo(int index) const {
        SLAM::FrameInfo info;
        info.frameIndex = index;
        info.timeStamp = 1000000ull * uint64_t(index + 1);
        return info;
    }

    // Runs the body while the mapper touches no map.
    void inspect(const std::function<void()>& body) {
        f.mapper->getSourceMapMutex().lock();
        body();
        f.mapper->getSourceMapMutex().unlock();
    }

    uint32_t numKeyframes() {
        uint32_t n = 0;
        inspect([&] { n = map->getKeyframeSet().size(); });
        return n;
    }

    // Waits until the mapper has run everything queued so far.
    void drain() {
        SLAM::Mapper::MapCommandSubscriberAddKF* done = new SLAM::Mapper::MapCommandSubscriberAddKF();
        AR::Common::SmartPtr<SLAM::Mapper::MapCommandSubscriberAddKF> held(done);
        std::unique_ptr<SLAM::Mapper::MapCommand> command(
            new MapperTest::FunctionCommand(map->getMapId(), [](SLAM::Mapper::Mapper*) { return 1; }));
        command->setSubscriber(done);
        f.queue().scheduleMapCommand("drain", std::move(command));
        done->waitForResult();
    }

    MapperTest::MapperFixture f;
    SlamSearchTest::SearchScene scene;
    SLAM::SourceMap* map;
};

}  // namespace KeyframeCreatorTest

#endif
