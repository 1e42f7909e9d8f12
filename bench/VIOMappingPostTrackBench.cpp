// The mapping bridge's post-track over the sequence maker's frames: a map of
// the scene's points seen by the first frame's camera (a 640 x 480 keyframe),
// and per frame the features a tracker hands over for the points in view. The
// stages of a frame (checkout and return of the map copy, the statistics and
// sightings, the tracking results with the projection of the untested map
// points, the keyframe's submission, the refresh of the map data) timed one by
// one, and the whole post-track of frames that are not keyframes and of
// keyframes, with their 95th percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AR/Common/Logger.h"
#include "BridgeScene.h"
#include "SLAM/trackermap/Map.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Results.h"
#include "VIO/features/SLAMMapperData.h"
#include "VIOMap/VIOMapping.h"
#include "VkSequence/Sequence.h"

namespace {

// A monotonic clock, so a change of the system time cannot make a stage's duration negative.
typedef std::chrono::steady_clock Clock;

double microseconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Narrows to float as the last step. Callers invert in double first and pass the result, which
// keeps the rounding of the inverse out of the poses.
VIO::SE3Pose toFloat(const VkSequence::Pose& p) {
    const AR::Math::SE3<double> d(p);
    return VIO::SE3Pose(d.rotation(), d.translation());
}

// The scene seen by the sequence's camera 0: its map on the bridge's mapper,
// and each frame's hand-over.
struct Run {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    // The record has to be registered before the map is built, because buildMap edits the map only
    // when ready is already true. One camera means one feature record, the element that frame()
    // fills.
    Run() : sequence(VkSequence::trackingSettings(1, kWidth)), mapping(new VIOMap::VIOMapping()) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        const VkSequence::PinholeCamera& cam = sequence.settings().camera;
        VIO::IntrinsicCamera camera;
        camera.set(VIO::IntrinsicCamera::Vec2(float(cam.width), float(cam.height)),
                   VIO::IntrinsicCamera::Vec2(float(cam.fx), float(cam.fy)),
                   VIO::IntrinsicCamera::Vec2(float(cam.cx), float(cam.cy)),
                   VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        camera.initialize();
        VIO::FullStereoCameraCalibration cameras;
        cameras.push_back(VIO::FullCamera(camera, VIO::SE3Pose(), 0));
        record = BridgeTest::startWithRecord(*mapping, "<SFConfig/>", cameras, tree);
        ready = record != nullptr;
        buildMap();
        featureRecords.resize(1);
    }
    // The record goes back to the mapping that allocated it, so it must be freed before the
    // mapping is destroyed.
    ~Run() {
        mapping->freeMapPointDataMemory(record);
        mapping.reset();
    }

    // Plays the tracker's part between frames. Both benchmarks call it after their last clock
    // reading, so its cost is in no stage or percentile, though it is in the iteration time.
    void condition() { BridgeTest::queryCondition(*mapping, record); }

    // The scene's points on a grid of camera 0's first moving frame, observed by
    // a keyframe there.
    void buildMap() {
        // Must be the same index as in frameOf, so that the measured frames start at the view from
        // which the map was made.
        const size_t first = sequence.numFrames() / 4;
        const VkSequence::Pose T_WC = sequence.cameraInWorld(0, sequence.secondsOf(sequence.frameTimeNs(first)));
        const VkSequence::PinholeCamera& cam = sequence.settings().camera;
        sequence.renderFrame(first, 0, image);
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(sequence.frameTimeNs(first))));
        std::vector<AR::Math::Vec3F> points;
        std::vector<AR::Math::Vec2F> pixels;
        // For 640 x 480 this casts at most 44 rows of 43 rays, 1892 points, and keeps 20 pixels
        // clear of the border. A ray that hits nothing adds neither a point nor a pixel, so the
        // two lists stay in step.
        for (int v = 20; v < cam.height - 20; v += 10) {
            for (int u = 20; u < cam.width - 20; u += 14) {
                // The pixel's direction at depth 1 in the camera; a pixel at the principal point
                // gives (0, 0, 1). It is rotated into the world before the cast, which starts at
                // the camera's centre.
                const VkSequence::Vec3 ray((u - cam.cx) / cam.fx, (v - cam.cy) / cam.fy, 1.0);
                VkSequence::Vec3 hit;
                double brightness = 0.0;
                if (!sequence.scene().castRay(T_WC.translation(), T_WC.rotation() * ray, hit, brightness)) continue;
                points.push_back(AR::Math::Vec3F(float(hit.getItem(0)), float(hit.getItem(1)), float(hit.getItem(2))));
                pixels.push_back(AR::Math::Vec2F(float(u), float(v)));
            }
        }
        const SLAM::Pose worldToCamera = toFloat(T_WC.inverse());
        // With a failed set-up the && skips the edit and the mapper is not touched; a failed edit
        // clears ready, which the benchmarks check before they run.
        ready =
            ready && BridgeTest::editSourceMap(
                         *mapping->getMapper(), mapping->getCurrentSourceMap()->getMapId(), [&](SLAM::SourceMap* m) {
                             SLAM::ImagePyramid pyramid;
                             pyramid.setNumLevels(3);
                             pyramid.setCopyInput(true);
                             pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
                             AR::Common::ImageConstPtrVector none;
                             SLAM::SourceKeyframe::Ptr k = SLAM::SourceKeyframe::create(
                                 pyramid, none, m->getCamera(0), 0, worldToCamera, SLAM::IMUPreintegrator::Ptr(),
                                 SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(1)));
                             k->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
                             m->getKeyframeSet().addKeyframe(k);
                             for (size_t i = 0; i < points.size(); ++i) {
                                 SLAM::SourceMapPoint* p = BridgeTest::addPoint(m, points[i]);
                                 BridgeTest::observeAt(p, k.get(), pixels[i]);
                                 // Ids exist once the map has made the point, so they are
                                 // collected here. pointIds and pointPositions share an index,
                                 // which frame() relies on.
                                 pointIds.push_back(int(p->getId().uniqueId.get()));
                                 pointPositions.push_back(points[i]);
                             }
                         });
    }

    // Frame k's hand-over: the map points in view as the filter's features
    // (20 in state, up to 60 out of state, up to 30 tracked map features and
    // 40 lost ones) and 40 new out-of-state features.
    VIO::IVIOMapping::Attr_PostTrack_In frame(size_t k, bool keyframe) {
        // Builds everything in members of Run and returns a struct of pointers to them. The result
        // is valid until the next call, which overwrites the same members, and must not outlive
        // the Run.
        const double t = sequence.secondsOf(sequence.frameTimeNs(k));
        results = VIO::Results();
        // The camera pose is inverted to map world points into the camera, as the projection below
        // needs; the body pose is handed over as the trajectory gives it.
        results.cameraPose = toFloat(sequence.cameraInWorld(0, t).inverse());
        results.bodyPose = toFloat(sequence.trajectory().at(t).pose());
        results.frameTimestamp = sequence.frameTimeNs(k);
        results.newKeyframe = keyframe;
        VIO::FeatureDataVIOtoSLAM& f = featureRecords[0];
        f.clear();
        const VkSequence::PinholeCamera& cam = sequence.settings().camera;
        uint32_t inView = 0;
        for (size_t i = 0; i < pointIds.size(); ++i) {
            const AR::Math::Vec3F X = results.cameraPose * pointPositions[i];
            // Written as a negation so that a NaN depth is rejected too. Points nearer than 0.1 or
            // behind the camera are dropped before the division by depth.
            if (!(X.getItem(2) > 0.1f)) continue;
            const float u = float(cam.fx) * X.getItem(0) / X.getItem(2) + float(cam.cx);
            const float v = float(cam.fy) * X.getItem(1) / X.getItem(2) + float(cam.cy);
            if (!(u >= 0 && u < float(cam.width) && v >= 0 && v < float(cam.height))) continue;
            const AR::Math::Vec2F pix(u, v);
            const AR::Math::Vec2F undistorted(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2));
            // Every third point in view is one the tracker looked for.
            if (inView++ % 3 != 0) continue;
            // The lists fill in turn, so the split depends on how many points are in view. With
            // 300 in view 100 are picked: 20 in state, 60 out of state, 20 tracked and none lost.
            // All four are full from 150 picks on, and further picks are dropped.
            if (f.inFeatures.size() < 20) {
                VIO::VIOInStateFeatureData d;
                // The map point's own id ties the feature to the point in the map.
                d.id = pointIds[i];
                d.has3D = true;
                d.trackedInCamera = 1;
                d.numCamerasInView = 1;
                d.measuredPix = pix;
                d.measuredUndistorted = undistorted;
                d.pos3D = pointPositions[i];
                f.inFeatures.push_back(d);
            } else if (f.outFeatures.size() < 60) {
                VIO::VIOOutStateFeatureData d;
                d.id = pointIds[i];
                d.has3D = true;
                d.trackedInCamera = 1;
                d.numCamerasInView = 1;
                d.measuredPix = pix;
                d.measuredUndistorted = undistorted;
                d.pos3D = pointPositions[i];
                d.gnPos3D = pointPositions[i];
                f.outFeatures.push_back(d);
            } else if (f.trackedFeatures.size() < 30) {
                VIO::VIOTrackedFeatureData d;
                d.id = pointIds[i];
                d.trackedInCamera = 1;
                d.measuredPix = pix;
                d.measuredUndistorted = undistorted;
                d.pos3D = pointPositions[i];
                f.trackedFeatures.push_back(d);
            } else if (f.failedFeatures.size() < 40) {
                VIO::VIOFailedFeatureData d;
                d.id = pointIds[i];
                f.failedFeatures.push_back(d);
            }
        }
        // Added after the map points, because the limit of 60 above counts outFeatures: with these
        // 40 already in the list only 20 map points would fit.
        for (int i = 0; i < 40; ++i) {
            VIO::VIOOutStateFeatureData d;
            // Unique per frame as long as fewer than 100 are made: frame 12, feature 5 gets
            // 1001205. The large base keeps them apart from map point ids below a million.
            d.id = 1000000 + int(k) * 100 + i;
            d.has3D = true;
            d.trackedInCamera = 1;
            d.numCamerasInView = 1;
            d.pos3D = AR::Math::Vec3F(0.01f * float(i), 0.0f, 2.0f);
            d.gnPos3D = d.pos3D;
            d.rankedForSWUpdate = true;
            // Agrees with the depth of 2.0 in pos3D: 1 / 2.0 = 0.5.
            d.inverseDepth = 0.5f;
            f.outFeatures.push_back(d);
        }
        frameIds.clear();
        // The frame id, the results and, for a keyframe, the image carry the same timestamp, so
        // that they describe one frame.
        frameIds.push_back(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(results.frameTimestamp)), 0));
        if (keyframe) {
            // The keyframe's image stands for every frame's: the clone and the
            // rebuild cost the same for any content.
            image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(results.frameTimestamp)));
            VIO::ImgPtrVector pointers(1);
            pointers.addImage(0, &image);
            pyramids.setImages(pointers, false, 4);
        }
        VIO::IVIOMapping::Attr_PostTrack_In in;
        in.isKeyframe = keyframe;
        in.keyframeDistanceRatio = 0.1f;
        in.results = &results;
        in.featureData = &featureRecords;
        in.imuMeasurements = &imu;
        in.frameIds = &frameIds;
        // Other frames get the pyramids that are never filled, so they cannot pass on images left
        // from an earlier keyframe.
        in.pyramids = keyframe ? &pyramids : &noPyramids;
        in.frameCount = uint32_t(k + 1);
        return in;
    }

    // The frames after the keyframe's, where the camera moves over the map.
    size_t frameOf(size_t i) const {
        const size_t first = sequence.numFrames() / 4;
        // Wraps round to the first moving frame when the sequence runs out. With 400 frames first
        // is 100, so i = 350 gives 100 + 350 % 300 = 150.
        return first + i % (sequence.numFrames() - first);
    }

    VkSequence::Sequence sequence;
    // Declared before mapping and therefore destroyed after it, so the configuration outlives the
    // bridge set up with it.
    std::unique_ptr<AR::Common::ConfigNode> tree;
    std::unique_ptr<VIOMap::VIOMapping> mapping;
    VIO::SLAMMapperData* record = nullptr;
    bool ready = false;
    std::vector<int> pointIds;
    std::vector<AR::Math::Vec3F> pointPositions;
    VIO::Results results;
    VIO::FeatureDataVIOtoSLAMVector featureRecords;
    VIO::IMUSampleVector imu;
    VIO::FrameIdVector frameIds;
    // The first frame's image.
    AR::CV::Image8 image;
    VIO::ImgPyramids pyramids;
    VIO::ImgPyramids noPyramids;
};

struct Percentiles {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // Sorts the values in place. Without values it adds no counters, so a run without keyframes
    // shows no keyframe percentiles rather than zeros.
    void report(benchmark::State& state, const std::string& name) {
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        state.counters[name + "_p50_us"] = values[values.size() / 2];
        // The index stays below the size for any count: 200 values give index 190, 40 values give
        // 38.
        state.counters[name + "_p95_us"] = values[values.size() * 95 / 100];
    }
};

// One frame's stages in postTrack's order, each timed, every frame a keyframe
// for the tracking results and the submission.
void BM_PostTrackStages(benchmark::State& state) {
    Run run;
    if (!run.ready) {
        state.SkipWithError("bridge set-up failed");
        return;
    }
    run.mapping->getMapPointManager();
    Percentiles checkout, statistics, projection, submission, mapData;
    size_t i = 0;
    uint64_t untested = 0;
    VIOMap::VIOMapping& bridge = *run.mapping;
    const VIOMap::MapPointManager::NEW_MAP_POINT_CHECK_MODE mode = VIOMap::MapPointManager::NEW_MAP_POINT_CHECK_RANKED;
    for (auto _ : state) {
        // Built before the first clock reading. The stage counters leave this work out, while the
        // benchmark's time per iteration includes it.
        const VIO::IVIOMapping::Attr_PostTrack_In in = run.frame(run.frameOf(i++), true);
        VIOMap::VIOMapping::KeyframeCreatorCommand_SelectorVector selectors;
        const Clock::time_point t0 = Clock::now();
        const SLAM::Map* map = bridge.getSLAMMap();
        const Clock::time_point t1 = Clock::now();
        if (!map) {
            state.SkipWithError("no map copy");
            break;
        }
        // Statistics, sightings and removals (the frame as no keyframe).
        bridge.procTrackingResults(in, *map, false, selectors);
        const Clock::time_point t2 = Clock::now();
        // Makes the entry for the one camera, which the next call fills and procAddKeyframe later
        // submits.
        selectors.resize(1);
        bridge.makeOnlyTrackingResults(*in.results, (*in.featureData)[0], *map, mode, selectors[0], 0);
        const Clock::time_point t3 = Clock::now();
        // Read after t3, so this small sum counts towards the checkout stage and not towards the
        // projection.
        untested += selectors[0].trackingResults->untestedVisibleMapPoints.size();
        // The map copy must not be used after this. Submitting the keyframe needs the selectors
        // alone, and the refresh below checks out a copy again.
        bridge.returnMap(map, &in.results->cameraPose, true);
        const Clock::time_point t4 = Clock::now();
        bridge.procAddKeyframe(in, true, selectors);
        const Clock::time_point t5 = Clock::now();
        // This second checkout and its return are timed with the map data, not with the checkout
        // stage. Without a copy the refresh is skipped and the frame still counts.
        map = bridge.getSLAMMap();
        if (map) {
            bridge.procPopulateMapperData(in, *map);
            bridge.returnMap(map, nullptr, false);
        }
        const Clock::time_point t6 = Clock::now();
        run.condition();
        // Two separate spans, taking the copy and giving it back, added into one value per frame.
        checkout.add(microseconds(t0, t1) + microseconds(t3, t4));
        statistics.add(microseconds(t1, t2));
        projection.add(microseconds(t2, t3));
        submission.add(microseconds(t4, t5));
        mapData.add(microseconds(t5, t6));
    }
    checkout.report(state, "checkout");
    statistics.report(state, "statistics");
    projection.report(state, "results");
    submission.report(state, "submit");
    mapData.report(state, "mapdata");
    state.counters["map_points"] = double(run.pointIds.size());
    // Average per frame; the guard avoids a division by zero when the loop ended without an
    // iteration.
    state.counters["untested"] = state.iterations() ? double(untested) / double(state.iterations()) : 0.0;
}
// The fixed count gives each run the same number of samples behind its percentiles.
BENCHMARK(BM_PostTrackStages)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

// The whole post-track of a frame: every fifth a keyframe (arg 1), or none.
void BM_PostTrack(benchmark::State& state) {
    const bool keyframes = state.range(0) != 0;
    Run run;
    if (!run.ready) {
        state.SkipWithError("bridge set-up failed");
        return;
    }
    Percentiles frames, keyframeFrames;
    size_t i = 0;
    for (auto _ : state) {
        // Reads i before the next line advances it, so frames 0, 5, 10 and so on are keyframes: 40
        // of the 200 iterations, leaving 160 ordinary frames.
        const bool keyframe = keyframes && i % 5 == 0;
        const VIO::IVIOMapping::Attr_PostTrack_In in = run.frame(run.frameOf(i++), keyframe);
        const Clock::time_point t0 = Clock::now();
        run.mapping->postTrack(in);
        const Clock::time_point t1 = Clock::now();
        run.condition();
        (keyframe ? keyframeFrames : frames).add(microseconds(t0, t1));
    }
    frames.report(state, "frame");
    keyframeFrames.report(state, "keyframe");
}
BENCHMARK(BM_PostTrack)
    ->ArgName("keyframes")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
