// The caller's side of an asynchronous keyframe insertion, as the bridge's
// post-track thread pays for it: a selector request for one 640x480 frame
// (four-level pyramid) through Mapper::executeKeyframeCreatorCommands, which
// reserves the keyframe's id, builds the keyframe around the frame's images
// and queues the mono insertion. Arg 0: the frame's pyramid alone (the
// bridge's way; the keyframe copies it); arg 1: the pyramid with its images
// (the keyframe shares them). The queued commands run outside the timed
// region.
#include <benchmark/benchmark.h>

#include "SearchScene.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/records/InputFrameImages.h"
#include "SLAM/map/KPI.h"
#include "SLAM/Mapper/KeyframeCreator/KeyframeCreator.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"

namespace {

using AR::Math::Vec3F;

void BM_AsyncInsertionCallerSide(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const bool withImages = state.range(0) != 0;
    SlamSearchTest::SearchScene scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f);
    SLAM::Config_Vesko config;
    SLAM::ConfigDefault().set(config);
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper(new SLAM::Mapper::Mapper(nullptr, config, &kpi));
    SLAM::SourceMap* map = mapper->getMapManager()->createSourceMap(nullptr);
    map->getCameras().push_back(scene.camera);
    SLAM::Mapper::KeyframeCreator::CameraVector cameras;
    cameras.push_back(scene.camera);
    mapper->getKeyframeCreator()->setCamera(cameras);

    const SLAM::Pose pose = SlamSearchTest::poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    scene.renderPyramid(pose, 4, pyramid, image);
    AR::Common::ImageConstPtrVector list;
    if (withImages) {
        for (uint32_t i = 0; i < pyramid.numLevels(); ++i) {
            const AR::CV::Image8& level = pyramid.level(i);
            AR::Common::Image* copy = AR::Common::Image::create(
                AR::Common::Image::Size(level.size().getItem(0), level.size().getItem(1)),
                AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16);
            copy->copyPixels(level.pixels(), copy->getSize(),
                             AR::Common::Image::Size(level.bufferSize().getItem(0), level.bufferSize().getItem(1)),
                             AR::Common::PIXEL_FORMAT_GRAYSCALE);
            list.push_back(AR::Common::SmartPtr<const AR::Common::Image>(copy));
        }
    }
    const SLAM::InputFrameImages images(pyramid, list);
    const AR::Common::SmallVector<SLAM::KeyframeCreatorCommand_MapInitializer, 2> none;
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AR::Common::SmallVector<SLAM::KeyframeCreatorCommand_Selector, 2> selectors;
        selectors.resize(1);
        selectors[0].mapId = map->getMapId();
        selectors[0].trackingResults = SLAM::TrackingResults::makeTrackingResults();
        selectors[0].trackingResults->pose = pose;
        selectors[0].trackingResults->camera = scene.camera;
        selectors[0].frameInfo.frameIndex = frame++;
        state.ResumeTiming();
        const SLAM::KeyframeId id = mapper->executeKeyframeCreatorCommands(images, none, selectors);
        state.PauseTiming();
        if (!id.isUniqueIdValid()) state.SkipWithError("no keyframe id");
        // The mapper's work, untimed: the insertion, then the keyframe goes.
        selectors.resize(0);
        mapper->getMapCommandManager().executeMapCommands();
        mapper->getMapManager()->clearSourceMap(map->getMapId());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AsyncInsertionCallerSide)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
