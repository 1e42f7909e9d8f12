// The relocaliser on a rendered 640 x 480 room: maps of 50 and 200 keyframes
// (up to 200 observations each, described on 3 levels) built through update
// packages; one frame relocalised as a whole and stage by stage; an update
// package of a new keyframe with 300 observations; a loop test of a keyframe
// of 100 and 300 observations; the heap the database holds.
#include "AllocationCount.h"

#include "Relocator/ConfigDefault.h"
#include "Relocator/FeatureExtractor.h"
#include "Relocator/Relocator.h"
#include "RelocatorTest/RoomScene.h"

#include "kiwo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

using Relocator::TargetIdentifier;
using RelocatorTest::roomCameraPose;
typedef Relocator::IFeatureDatabase DB;
typedef DB::UpdatePackage Package;

const char* const kMap = "room";

// Keyframes on a 1 m square at height 0, yaw within +-20 degrees.
VkSequence::Pose keyframePose(int k) {
    const double x = -0.5 + double(k % 10) / 9.0, y = -0.5 + double((k / 10) % 10) / 9.0;
    return roomCameraPose(VkSequence::Vec3(x, y, 0.0), -20.0 + 40.0 * double((k * 7) % 13) / 12.0, 0.0);
}

struct RoomMap {
    explicit RoomMap(int keyframes) {
        room.setUp(relocator);
        relocator.createMap(kMap);
        for (int k = 0; k < keyframes; ++k) {
            Package p = room.keyframePackage(*relocator.getFeatureSet(), kMap, 1, uint16_t(k + 1), keyframePose(k),
                                             nextPoint, 200);
            // The keyframe first, then its observations, whose heap is the features'.
            Package observations;
            observations.mapId = kMap;
            observations.mapIdNumber = 1;
            observations.observationsNew = p.observationsNew;
            p.observationsNew.resize(0);
            relocator.update(p);
            bench::HeapUse use;
            relocator.update(observations);
            featureBytes += use.retained();
            featurePeak = std::max(featurePeak, use.peak());
        }
        const Relocator::Target* target = relocator.getFeatureSet()->getTarget(TargetIdentifier());
        pointStoreBytes = int64_t(target->points.size()) * int64_t(sizeof(Relocator::SourcePointStorage::PointData));
        numFeatures = target->getNumFeatures();
    }

    RelocatorTest::RoomScene room;
    Relocator::Relocator relocator;
    uint32_t nextPoint = 1;
    int64_t featureBytes = 0;
    int64_t featurePeak = 0;
    int64_t pointStoreBytes = 0;
    uint32_t numFeatures = 0;
};

RoomMap& roomMap(int keyframes) {
    static std::map<int, std::unique_ptr<RoomMap> > maps;
    std::unique_ptr<RoomMap>& map = maps[keyframes];
    if (!map) map.reset(new RoomMap(keyframes));
    return *map;
}

struct LockAnswer {
    // -1 leaves the vector unit's answer as it is.
    explicit LockAnswer(int answer) : set(answer >= 0) {
        if (set) kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, answer);
    }
    ~LockAnswer() {
        if (set) kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1);
    }
    bool set;
};

enum Stage {
    WHOLE,
    EXTRACTION,
    MATCHING,
    MATCHING_SCALAR,
    MATCHING_VECTOR,
    VOTING_AND_FILTER,
    RANSAC,
    CENTRE_POINT_VOTING
};
const char* const kStageNames[] = {"whole",           "extraction",        "matching", "matching, scalar",
                                   "matching, vector", "voting and filter", "RANSAC",   "centre-point voting on"};

// One frame 15 cm and 5 degrees from a keyframe; a full relocalisation first
// leaves every stage's input in place for the stage alone.
void BM_Relocate(benchmark::State& state) {
    RoomMap& map = roomMap(int(state.range(0)));
    const Stage stage = Stage(state.range(1));
    Relocator::Relocator& r = map.relocator;
    AR::CV::Image8 image;
    map.room.render(roomCameraPose(VkSequence::Vec3(0.15, 0.1, 0.0), 5.0, 0.0), image);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    RelocatorTest::RoomScene::pyramidOf(image, pyramid);
    const bool relocated = r.relocate(pyramid);
    LockAnswer lock(stage == MATCHING_SCALAR ? 0 : (stage == MATCHING_VECTOR ? 128 : -1));
    // The default configuration only groups; this stage votes as well.
    bool& voting = r.getConfiguration().Features.useCenterPointVoting;
    const bool configured = voting;
    if (stage == CENTRE_POINT_VOTING) voting = true;
    uint64_t ok = 0;
    for (auto _ : state) {
        switch (stage) {
            case WHOLE:
                ok += r.relocate(pyramid) ? 1 : 0;
                break;
            case EXTRACTION:
                r.getCameraFeatures().resize(0);
                ok += r.extractFeatures(pyramid) ? 1 : 0;
                break;
            case MATCHING:
            case MATCHING_SCALAR:
            case MATCHING_VECTOR:
                ok += r.matchFeatures(*r.getFeatureSet()) ? 1 : 0;
                break;
            case VOTING_AND_FILTER:
            case CENTRE_POINT_VOTING:
                ok += r.filterCorrespondences(pyramid) ? 1 : 0;
                break;
            case RANSAC:
                ok += r.getPose(r.getCamera()) ? 1 : 0;
                break;
        }
    }
    voting = configured;
    state.SetLabel(kStageNames[stage]);
    state.counters["ok"] = double(ok) / double(state.iterations());
    state.counters["relocated"] = relocated ? 1.0 : 0.0;
    state.counters["dbFeatures"] = double(r.getFeatureSet()->getNumFeatures());
    state.counters["camFeatures"] = double(r.getCameraFeatures().size());
    state.counters["matches"] = double(r.getCorrespondences().size());
}
BENCHMARK(BM_Relocate)
    ->ArgsProduct({{50, 200},
                   {WHOLE, EXTRACTION, MATCHING, MATCHING_SCALAR, MATCHING_VECTOR, VOTING_AND_FILTER, RANSAC,
                    CENTRE_POINT_VOTING}})
    ->ArgNames({"keyframes", "stage"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A new keyframe with 300 observations (and their 300 new points) against the
// 50-keyframe map, its image taken from the keyframe image cache as the
// mapper's packages need; removed again outside the timing.
void BM_UpdatePackage(benchmark::State& state) {
    RoomMap& map = roomMap(int(state.range(0)));
    Relocator::Relocator& r = map.relocator;
    uint32_t firstPoint = map.nextPoint;
    Package added = map.room.keyframePackage(*r.getFeatureSet(), kMap, 1, 900,
                                             roomCameraPose(VkSequence::Vec3(0.05, -0.2, 0.0), -3.0, 0.0), firstPoint,
                                             300);
    AR::CV::Image8 image;
    Relocator::CameraImage::copyLevel((*added.keyframesNew[0].image)[0], image);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(900));
    added.keyframesNew[0].image = Relocator::CameraImagePtr();
    added.keyframesNew[0].timestamp = 900;
    const Package removed = RelocatorTest::removalPackage(kMap, 1, 900);
    const Relocator::Target* target = r.getFeatureSet()->getTarget(TargetIdentifier());
    double swap = 0, processing = 0, features = 0;
    for (auto _ : state) {
        state.PauseTiming();
        r.insertKeyframeImage(image);
        state.ResumeTiming();
        r.update(added);
        state.PauseTiming();
        swap += r.getLastSwapMilliseconds();
        processing += r.getLastProcessingMilliseconds();
        const Relocator::Keyframe* kf = target->getKeyframe(900);
        features += kf ? double(kf->features.size()) : 0.0;
        r.update(removed);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["observations"] = double(added.observationsNew.size());
    state.counters["features"] = features / n;
    state.counters["swapMs"] = swap / n;
    state.counters["processMs"] = processing / n;
}
BENCHMARK(BM_UpdatePackage)->Arg(50)->ArgNames({"keyframes"})->Unit(benchmark::kMillisecond);

// A loop test of a keyframe that revisits the first keyframe's place, of 100
// or 300 observations, against a map of 50 keyframes of its own.
void BM_TestKeyframe(benchmark::State& state) {
    static RoomMap* loopMap = nullptr;
    if (!loopMap) {
        loopMap = new RoomMap(50);
        const uint16_t ids[2] = {500, 501};
        const size_t sizes[2] = {100, 300};
        for (int i = 0; i < 2; ++i)
            loopMap->relocator.update(loopMap->room.keyframePackage(
                *loopMap->relocator.getFeatureSet(), kMap, 1, ids[i],
                roomCameraPose(VkSequence::Vec3(-0.45, -0.45, 0.0), -15.0, 0.0), loopMap->nextPoint, sizes[i]));
    }
    const uint16_t tested = state.range(0) == 100 ? 500 : 501;
    AR::Common::FlatSet<unsigned short> ignored;
    ignored.insert(tested == 500 ? 501 : 500);
    Relocator::ILoopDetector::Report report;
    uint64_t found = 0;
    for (auto _ : state) {
        report.inliers.clear();
        report.correspondences.clear();
        loopMap->relocator.testKeyframe(kMap, tested, ignored, report);
        found += report.status == Relocator::ILoopDetector::Report::LOOP_FOUND ? 1 : 0;
    }
    state.counters["loops"] = double(found) / double(state.iterations());
    state.counters["inliers"] = double(report.numInliers);
}
BENCHMARK(BM_TestKeyframe)->Arg(100)->Arg(300)->ArgNames({"observations"})->Unit(benchmark::kMillisecond);

// The heap of the database's parts (bytes; KiB in the figures): the feature
// set without its tree (the extractor's rotation table, the detector), the
// built-in vocabulary tree when loaded, and the per-target features of the
// two maps (their keyframes' features and index maps and their tree entries)
// with the targets' point stores.
void BM_DatabaseMemory(benchmark::State& state) {
    bench::startCounting(state);
    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    int64_t setBytes = 0, setPeak = 0, treeBytes = 0, treePeak = 0;
    for (auto _ : state) {
        bench::HeapUse made;
        std::unique_ptr<Relocator::FeatureSet> set(new Relocator::FeatureSet(config));
        setBytes = made.retained();
        setPeak = made.peak();
        bench::HeapUse loaded;
        set->loadTree();
        treeBytes = loaded.retained();
        treePeak = loaded.peak();
    }
    state.counters["rotationTable"] = double(sizeof(Relocator::FeatureExtractor::RotationTable));
    state.counters["featureSet"] = double(setBytes);
    state.counters["featureSetPeak"] = double(setPeak);
    state.counters["tree"] = double(treeBytes);
    state.counters["treePeak"] = double(treePeak);
    for (int keyframes : {50, 200}) {
        const RoomMap& map = roomMap(keyframes);
        const std::string k = std::to_string(keyframes);
        state.counters["features" + k] = double(map.featureBytes);
        state.counters["bytesPerFeature" + k] = double(map.featureBytes) / double(map.numFeatures);
        state.counters["featurePeakPerKeyframe" + k] = double(map.featurePeak);
        state.counters["pointStore" + k] = double(map.pointStoreBytes);
    }
}
BENCHMARK(BM_DatabaseMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
