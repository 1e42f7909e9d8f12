// The default tracker's mapper client against a mapping side of the test's
// own: start-up, slice features from each new publication, keyframe
// selection, the records handed over per camera with their capacities, the
// IMU samples between hand-overs (also from another thread) and the tracked
// map-point sets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "ScriptedMapping.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Results.h"
#include "VIO/trackers/SLAMMapper.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

using namespace VIO;
using ScriptedTest::kStamp;
using ScriptedTest::kStampNs;
using ScriptedTest::Seen;
typedef ScriptedTest::ScriptedMapping TestMapping;

namespace {

// fx = 320 over 640 pixels: a field of view of 90 degrees.
const float kFocal = 320.0f;

FullStereoCameraCalibration rig() { return ScriptedTest::stereoRig(kFocal); }

// The normalised point is the pixel's offset from the centre (320, 240) over the focal length:
// pixel (480, 240) gives (0.5, 0), and the right edge of the image gives 1, which is 45 degrees.
PointWithCov measurementAt(const V2& pixel, int camera = 0) {
    PointWithCov m(FrameId(kStamp, camera));
    m.pix = pixel;
    m.cam = V2((pixel.getItem(0) - 320.0f) / kFocal, (pixel.getItem(1) - 240.0f) / kFocal);
    return m;
}

// Fixture with a two-camera rig, one stereo frame and the inputs postTrack() takes. The mapper
// keeps a pointer to mapping, so mapping is declared first: members are destroyed in reverse
// order, and the mapper goes while its mapping side still exists.
class SLAMMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        cameras = rig();
        // With the synchronous hand-over a record has been seen by the time postTrack() returns,
        // so most tests read seenSoFar() without waiting. Tests of the threaded path switch this
        // off before init.
        params.SliceMappingCfg.synchronousPostTrack = true;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(images[i].allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16));
            const AR::CV::PixelPos& buffer = images[i].bufferSize();
            // The whole buffer is filled, any padding beyond 640 x 480 included. The values wrap
            // at 256, so p = 37 gives 259 and is stored as 3.
            for (int p = 0; p < buffer.getItem(0) * buffer.getItem(1); ++p) images[i].pixels()[p] = uint8_t(p * 7);
            images[i].setDataTimestamp(kStamp);
        }
        ImgPtrVector pointers(2);
        // Only addresses are handed over here, and the images are fixture members, so they stay
        // valid for the whole test.
        pointers.addImage(0, &images[0]);
        pointers.addImage(1, &images[1]);
        pyramids.setImages(pointers, true, 3);
        results.frameTimestamp = kStampNs;
    }

    // Kept apart from SetUp() so that a test can change params first; init() is where the mapper
    // chooses between the synchronous and the threaded hand-over.
    void start() {
        mapper.reset(new SLAMMapper(&mapping));
        ASSERT_TRUE(mapper->init(params, cameras, stateManager, config));
    }

    // An in-state feature at position, tracked in camera 0 of the frame.
    void addInState(int id, const V3& position) {
        InStateFeature f;
        f.init(measurementAt(V2(320, 240)), position, id, 0u, 2u, Observation(), SE3Pose(), SE3Pose());
        // Both cameras get a track for this frame but only camera 0 receives a measurement below.
        for (int c = 0; c < 2; ++c) f.prepareTrackingNewFrame(FrameId(kStamp, c), V2(320, 240), c == 0);
        f.applyNewMeasurementInternal(measurementAt(V2(320, 240)), true, false);
        inState.push_back(f);
    }

    // The published points as slice features, selected and tracked in camera 0.
    void trackSliceFeatures(uint32_t n) {
        // Publishes n points at offset 0 with ids counting from 10. Their positions are
        // overwritten below, before preTrack() turns them into features.
        mapping.publishMapPoints(0, n, 10);
        for (uint32_t i = 0; i < n; ++i) {
            mapping.data->mapPointsData[i].pos3D = V3(-0.8f + 0.05f * float(i), 0.0f, 2.0f);
        }
        // Has to come before the selection, because preTrack() builds the slice features that
        // getFeaturesToTrack() chooses from.
        mapper->preTrack(pyramids, SE3Pose(), stats);
        AR::Common::Vector<TaskPerCamera> tasks;
        // The budget is ten above the number of points, so it never cuts the selection and the
        // count below can be exact.
        const FeatureBasePtrVector& selected =
            mapper->getFeaturesToTrack(inState, outState, int(n) + 10, pyramids, tasks, stats);
        ASSERT_EQ(n, selected.size());
        for (uint32_t i = 0; i < selected.size(); ++i) {
            // Measuring exactly at the predicted pixel leaves no residual. Track 0 belongs to
            // camera 0; the track of camera 1 stays unmeasured and later counts as failed there.
            selected[i]->applyNewMeasurementInternal(
                measurementAt(selected[i]->getTracks()[0].getCurrentPredictedLocationPix()), true, false);
        }
    }

    void postTrack() { mapper->postTrack(pyramids, results, inState, outState, relocationIds, relocationPoints); }

    SensorFusionParameters params;
    FullStereoCameraCalibration cameras;
    StateManager stateManager;
    AR::Common::ConfigNode config;
    AR::CV::Image<unsigned char> images[2];
    ImgPyramids pyramids;
    Results results;
    KPI::Stats stats;
    InStateFeatureVector inState;
    OutStateFeaturePtrVector outState;
    MapPointIdVector relocationIds;
    MapPointVector relocationPoints;
    TestMapping mapping;
    std::unique_ptr<SLAMMapper> mapper;
};

// Runs the life cycle once with the synchronous hand-over and once with the post-track thread. The
// inner block ends the client while the mapping side lives on, so that the records given back can
// be counted afterwards.
TEST_F(SLAMMapperTest, InitStartsTheBridgeAndDestructionGivesTheRecordsBack) {
    for (const bool synchronous : {true, false}) {
        params.SliceMappingCfg.synchronousPostTrack = synchronous;
        TestMapping local;
        {
            SLAMMapper client(&local);
            ASSERT_TRUE(client.init(params, cameras, stateManager, config));
            EXPECT_EQ(1, local.initCalls);
            EXPECT_EQ(1.5f, local.initRecord.pixelNoiseVariance);
            // The detection levels plus 1.
            EXPECT_EQ(4u, local.initRecord.numPyramidLevels);
            EXPECT_EQ(&config, local.initRecord.config);
            ASSERT_NE(nullptr, client.getFeatureData());
            EXPECT_EQ(2u, client.getFeatureData()->size());
            EXPECT_EQ(!synchronous, client.hasPostTrackHandler());
            local.mappingStarted = false;
            client.postTrack(pyramids, results, inState, outState, relocationIds, relocationPoints);
            // Needed for the threaded round, where postTrack() can return before the mapping side
            // has seen the frame.
            local.waitSeen(1);
            ASSERT_EQ(1u, local.seenSoFar().size());
            // Synchronous: on the caller's thread; else on the post-track thread.
            EXPECT_EQ(synchronous, local.seenSoFar()[0].thread == std::this_thread::get_id()) << synchronous;
        }
        // One free for each kind of record in both modes: a missing one would be a leak and a
        // second one a double free.
        EXPECT_EQ(1, local.mapperDataFrees);
        EXPECT_EQ(1, local.featureDataFrees);
    }
}

// The bridge is started before any record is taken, so a failed start leaves nothing to give back
// and no post-track thread running.
TEST_F(SLAMMapperTest, ABridgeThatFailsToStartFailsInit) {
    mapping.initResult = false;
    SLAMMapper client(&mapping);
    EXPECT_FALSE(client.init(params, cameras, stateManager, config));
    EXPECT_EQ(0, mapping.mapperDataAllocs);
    EXPECT_EQ(0, mapping.featureDataAllocs);
    EXPECT_FALSE(client.hasPostTrackHandler());
}

// Both limits are inclusive: 100 out-of-state and 30 tracked map features pass, and one more of
// either kind makes init fail with a message naming the setting and its value.
TEST_F(SLAMMapperTest, BudgetsAboveTheHandOversRoomFailInit) {
    struct Case {
        int maxOutState;
        int maxFeaturesToTrack;
        const char* message;  // nullptr: init succeeds
    };
    const Case cases[] = {
        {100, 30, nullptr},
        {101, 30, "SLAMMapper::init() Features.maxOutState 101 is above the 100 out-of-state features the mapper is "
                  "handed"},
        {100, 31, "SLAMMapper::init() Mapping.maxFeaturesToTrack 31 is above the 30 tracked map features the mapper "
                  "is handed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxOutState * 1000 + c.maxFeaturesToTrack);
        // Both settings are written in each round because params is shared by the cases; otherwise
        // the 101 of the second case would also fail the third one for the wrong reason.
        params.Features.maxOutState = c.maxOutState;
        params.MappingCfg.maxFeaturesToTrack = c.maxFeaturesToTrack;
        TestMapping local;
        VkTest::LogCapture log;
        SLAMMapper client(&local);
        EXPECT_EQ(c.message == nullptr, client.init(params, cameras, stateManager, config));
        if (c.message) {
            EXPECT_EQ(1, log.countEnding(c.message));
            // Refused before the bridge is started or a record taken.
            EXPECT_EQ(0, local.initCalls);
            EXPECT_EQ(0, local.featureDataAllocs);
        } else {
            EXPECT_EQ(1, local.initCalls);
        }
    }
}

// Map points are published in halves, and the offset of a half tells the mapper whether it is new.
// The second step publishes different points at the offset already in use, and the features of the
// first step must remain.
TEST_F(SLAMMapperTest, SliceFeaturesAreRebuiltForEachNewHalfOnly) {
    start();
    mapper->preTrack(pyramids, SE3Pose(), stats);
    EXPECT_EQ(0u, mapper->getFeatures().size());
    // The value -1 means no half has been taken yet; 0 cannot serve for this because it is the
    // offset of the first half.
    EXPECT_EQ(-1, mapper->getLastMapPointsOffset());
    struct Step {
        int32_t offset;
        uint32_t n;
        int firstId;
        uint32_t features;
        int expectedFirstId;
    };
    const Step steps[] = {
        {0, 5, 10, 5, 10},    {0, 3, 50, 5, 10},  // the same half again: kept as it is
        {2000, 3, 60, 3, 60}, {0, 4, 70, 4, 70}, {2000, 2, 80, 2, 80},
    };
    for (const Step& s : steps) {
        mapping.publishMapPoints(s.offset, s.n, s.firstId);
        mapper->preTrack(pyramids, SE3Pose(), stats);
        ASSERT_EQ(s.features, mapper->getFeatures().size()) << s.offset << " " << s.firstId;
        EXPECT_EQ(s.expectedFirstId, mapper->getFeatures()[0]->getId()) << s.offset;
        EXPECT_EQ(s.offset, mapper->getLastMapPointsOffset());
        // The feature list points into the manager's features.
        EXPECT_EQ(&mapper->getSliceFeatureManager().getSliceFeatures()[0], mapper->getFeatures()[0]);
        // The id set is rebuilt together with the features, so ids of the previous half do not
        // pile up: the third step leaves 3 ids, not 8.
        EXPECT_EQ(s.features, mapper->getSliceFeatureManager().getIds().size());
    }
    mapper->reset();
    EXPECT_EQ(0u, mapper->getFeatures().size());
    // Asking for index 0 of an empty feature list is answered with null rather than with a feature
    // of the map before the reset.
    EXPECT_EQ(nullptr, mapper->setupMeasurement(0, V3(0, 0, 0)));
}

// A closing is recognised by a revision that differs from that of the half taken before. The first
// half after a start or a reset only sets the revision to compare with, so a map that already
// stands at 3 reports nothing.
TEST_F(SLAMMapperTest, AHalfOfAMapThatClosedALoopIsToldOnce) {
    start();
    struct Step {
        const char* what;
        bool resetFirst;
        int32_t offset;  // -1: no new half
        int32_t revision;
        bool closed;
    };
    const Step steps[] = {
        {"the first half, of a map that closed loops before", false, 0, 3, false},
        {"a half of the same revision", false, 2000, 3, false},
        {"a closing", false, 0, 4, true},
        {"no new half", false, -1, 4, false},
        {"two closings at once", false, 2000, 6, true},
        {"a new map after a restart", true, 0, 0, false},
        {"its first closing", false, 2000, 1, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The reset comes before the new half is published, so that the half counts as the first
        // of a new map and its revision 0 is not compared with the earlier 6.
        if (step.resetFirst) mapper->reset();
        if (step.offset >= 0) {
            mapping.publishMapPoints(step.offset, 3, 10 + step.offset);
            // Set after publishing but before preTrack(), the call in which the mapper reads the
            // half and its revision together.
            mapping.data->loopClosureRevision = step.revision;
        }
        mapper->preTrack(pyramids, SE3Pose(), stats);
        // The step without a new half also has 3 features, the ones kept from the half before it.
        EXPECT_EQ(3u, mapper->getFeatures().size());
        EXPECT_EQ(step.closed, mapper->takeLoopClosed());
        // Taking the flag clears it, so one closing is reported to one caller. The jump from 4 to
        // 6 is told once as well, not once per revision.
        EXPECT_FALSE(mapper->takeLoopClosed());
    }
}

// The distance is judged relative to the scene depth of 2 m and the angle relative to the
// 90-degree view. The cases bracket the limits: a ratio of 0.06 is too little and 0.1 is enough,
// while 3 degrees (0.033) are too few and 5 degrees (0.056) are enough.
TEST_F(SLAMMapperTest, KeyframesByRelativeDistanceAndAngle) {
    start();
    mapping.mappingStarted = true;
    results.newKeyframe = true;
    // Both features have a depth of 2 m, which makes the average scene depth in the log exactly
    // 2.0000 and the ratios easy to work out.
    addInState(1, V3(0.0f, 0.0f, 2.0f));
    addInState(2, V3(0.5f, 0.0f, 2.0f));
    const float degree = float(M_PI) / 180.0f;
    struct Case {
        const char* name;
        float distance;  // m; the scene is 2 m away
        float angleDeg;
        bool keyframe;
        int lines;  // the two decision lines, or none
        int byDistance;
        int byAngle;
    };
    const Case cases[] = {
        {"a tenth of the depth", 0.2f, 0.0f, true, 1, 1, 0},
        {"below 1 percent, whatever the angle", 0.018f, 30.0f, false, 0, 0, 0},
        {"below half of both", 0.08f, 2.0f, false, 0, 0, 0},
        {"by angle", 0.08f, 5.0f, true, 1, 0, 1},
        {"neither criterion", 0.12f, 3.0f, false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        mapping.keyframeDistance = c.distance;
        mapping.keyframeAngle = c.angleDeg * degree;
        const SLAMMapper::KeyframeDecision d = mapper->selectKeyframe(results, inState);
        EXPECT_EQ(c.keyframe, d.isKeyframe) << c.name;
        // A frame refused as a keyframe is still to be processed; the two answers are independent.
        EXPECT_TRUE(d.processFrame) << c.name;
        // The ratio is reported for refused frames too: 0.018 m over 2 m gives 0.009.
        EXPECT_FLOAT_EQ(c.distance / 2.0f, d.keyframeDistanceRatio) << c.name;
        const std::string criteria = "INFO: SLAMMapper::selectKeyframe() - add " + std::to_string(c.keyframe ? 1 : 0) +
                                     ", rel distance criteria " + std::to_string(c.byDistance) +
                                     ", rel angle criteria " + std::to_string(c.byAngle);
        // Cases with 0 lines are decided by the early checks on small motion, before the criteria
        // are evaluated and logged.
        EXPECT_EQ(c.lines, log.countEnding(criteria)) << c.name;
        EXPECT_EQ(c.lines, log.count("avg scene depth, 2.0000")) << c.name;
    }
    // The angle is relative to the 90-degree field of view.
    VkTest::LogCapture log;
    mapping.keyframeDistance = 0.2f;
    // 9 degrees over the 90-degree field of view is the 0.1000 looked for in the log.
    mapping.keyframeAngle = 9.0f * degree;
    mapper->selectKeyframe(results, inState);
    EXPECT_EQ(1, log.count("relative ang 0.1000]"));
}

// These answers are given before any distance is looked at, and their order matters: the large-map
// test selects a keyframe although there is no VIO keyframe and the mapper is busy.
TEST_F(SLAMMapperTest, TheEarlyAnswersOfTheSelection) {
    start();
    addInState(1, V3(0.0f, 0.0f, 2.0f));
    struct Case {
        const char* name;
        bool vioKeyframe;
        bool idle;
        bool started;
        bool largeMapTest;
        bool initialised;
        bool keyframe;
        const char* line;
    };
    const Case cases[] = {
        {"no VIO keyframe", false, true, true, false, false, false,
         "INFO: SLAMMapper::selectKeyframe() - SLAM keyframes are subset of VIO keyframes"},
        {"mapper busy", true, false, true, false, false, false, "INFO: SLAMMapper::selectKeyframe() - mapper is busy"},
        {"no map yet", true, true, false, false, false, true,
         "INFO: SLAMMapper::selectKeyframe() - map is not initialized"},
        {"large-map test", false, false, true, true, true, true,
         "INFO: SLAMMapper::selectKeyframe() - selected due to LargeMapCreationTest"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        results.newKeyframe = c.vioKeyframe;
        mapping.mapperIdle = c.idle;
        mapping.mappingStarted = c.started;
        mapping.sourceMapInitialized = c.initialised;
        // Changed after init(), so this case relies on the mapper reading the caller's params and
        // not a copy made at the start.
        params.SliceMappingCfg.enableLargeMapCreationTest = c.largeMapTest;
        // 1 m over the 2 m depth would give a ratio of 0.5. The 0 expected below therefore shows
        // that the selection returned before computing it.
        mapping.keyframeDistance = 1.0f;
        const SLAMMapper::KeyframeDecision d = mapper->selectKeyframe(results, inState);
        EXPECT_EQ(c.keyframe, d.isKeyframe) << c.name;
        EXPECT_EQ(0.0f, d.keyframeDistanceRatio) << c.name;
        EXPECT_EQ(1, log.countEnding(c.line)) << c.name;
        EXPECT_EQ(1, log.countEnding("INFO: SLAMMapper::selectKeyframe shouldResetMap 0")) << c.name;
        EXPECT_EQ(c.initialised, mapper->isSourceMapInitialized()) << c.name;
    }
}

// The counter of frames since the last keyframe shows each refusal: it climbs to 3 while the pose
// is tested, to 4 with the busy mapper, and returns to 0 with the first accepted keyframe.
TEST_F(SLAMMapperTest, NoKeyframeWhileARelocatedPoseIsTestedOrTheMapperIsBusy) {
    start();
    results.newKeyframe = true;
    mapping.mappingStarted = false;  // every VIO keyframe would be one
    results.vioState = SLAMMapper::TRACKING_STATE_TESTING_RELOCATED_POSE;
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        VkTest::LogCapture log;
        postTrack();
        EXPECT_EQ(1, log.countEnding("INFO: force to not add keyframe while testing relocated pose"));
        EXPECT_EQ(frame, mapper->getFramesSinceKeyframe());
    }
    mapping.mappingStarted = true;
    mapping.mapperIdle = false;
    // Leaves the relocated-pose state, so that the busy mapper is the only thing refusing the
    // keyframe in the next call.
    results.vioState = 1;
    postTrack();
    EXPECT_EQ(4u, mapper->getFramesSinceKeyframe());
    mapping.mappingStarted = false;
    mapping.mapperIdle = true;
    postTrack();
    EXPECT_EQ(0u, mapper->getFramesSinceKeyframe());
    const std::vector<Seen> seen = mapping.seenSoFar();
    // Five calls give five records: frames that are not keyframes are handed over as well, but
    // without pyramids.
    ASSERT_EQ(5u, seen.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(seen[i].isKeyframe) << i;
        EXPECT_EQ(0u, seen[i].pyramids) << i;
    }
    EXPECT_TRUE(seen[4].isKeyframe);
    // A keyframe brings the pyramids of both cameras.
    EXPECT_EQ(2u, seen[4].pyramids);
    EXPECT_EQ(2u, seen[4].frameIds);
}

// One feature too many in each list: 31 tracked against room for 30, and 21 in-state against room
// for 20. The surplus is reported and left out, and the rest still goes over.
TEST_F(SLAMMapperTest, FullListsHoldTheirCapacityAfterTheReport) {
    start();
    trackSliceFeatures(31);
    // Ids 100 to 120 stay clear of the slice features' ids 10 to 40, so no feature counts as both.
    for (int i = 0; i < 21; ++i) addInState(100 + i, V3(0.01f * float(i), 0.0f, 2.0f));
    VkTest::LogCapture log;
    postTrack();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(1u, seen.size());
    ASSERT_EQ(2u, seen[0].lists.size());
    EXPECT_EQ(30u, seen[0].lists[0].tracked);
    EXPECT_EQ(20u, seen[0].lists[0].in);
    // Not tracked in camera 1: every selected feature failed there.
    EXPECT_EQ(0u, seen[0].lists[1].tracked);
    EXPECT_EQ(31u, seen[0].lists[1].failed);
    // The sum covers all 31 tracked features at 3 observations each, 93 in total, and so includes
    // the one that found no room in the list.
    EXPECT_EQ(31u * 3u, seen[0].lists[0].sumMapPointObservations);
    // Reported once, for the 31st feature of camera 0; camera 1 tracked none and cannot overflow.
    EXPECT_EQ(1, log.asserts("trackedFeatures.size() < trackedFeatures.capacity()"));
    // The in-state features are checked against the capacity for each camera, so the same surplus
    // is reported twice.
    EXPECT_EQ(2, log.asserts("_vio2slam.inFeatures.MAX_SIZE >= inStateFeatures.size()"));
    // The tracked ones are known per image: the thirty handed over.
    EXPECT_EQ(30u, mapper->getTrackedMapPointIdsPerImage(FrameId(kStamp, 0)).size());
    EXPECT_EQ(1, log.countEnding("INFO: Camera 0, Number of map features tracked 31 (30 including IS and OOS)"));
    // postTrack() ends the frame by clearing the selection, so features of one frame are not
    // counted again in the next.
    EXPECT_EQ(0u, mapper->getSelectedFeatures().size());
}

// An index past the last camera must give an empty set and a report instead of a read beyond the
// per-camera sets. The rig has cameras 0 and 1, so 2 is the first index out of range.
TEST_F(SLAMMapperTest, TheTrackedSetOfACameraOutOfRangeIsEmpty) {
    start();
    trackSliceFeatures(3);
    postTrack();
    VkTest::LogCapture log;
    EXPECT_EQ(3u, mapper->getTrackedMapPointIdsPerImage(FrameId(kStamp, 0)).size());
    // Checked before the bad calls, so the reports counted below can come only from them.
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_EQ(0u, mapper->getTrackedMapPointIdsPerImage(FrameId(kStamp, 2)).size());
    EXPECT_EQ(1, log.asserts("camIdx < int(mapInfo.mapFeatsTrackedPerImage.size())"));
    // Another frame of camera 0: reported, the set of the camera all the same.
    EXPECT_EQ(3u, mapper->getTrackedMapPointIdsPerImage(FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0)).size());
    EXPECT_EQ(1, log.asserts("frameId == mapInfo.lastTrackedFrameIds[camIdx]"));
}

TEST_F(SLAMMapperTest, TheFirstPostTrackWritesTheHeaderLine) {
    start();
    VkTest::LogCapture log;
    postTrack();
    postTrack();
    const char* header =
        "INFO: ### SLAMMapper::postTrack,frame,tSelectKeyframe,makeTrackingResults,postTrack,dropPT,f2f";
    // Two calls but one header, so the log can be read as a single table.
    EXPECT_EQ(1, log.countEnding(header));
    std::vector<std::string> lines;
    for (const std::string& m : log.messages()) {
        // Header and data lines share the prefix, so the header has to be excluded by comparing
        // the whole text.
        if (m.find("INFO: ### SLAMMapper::postTrack,") == 0 && m != header) lines.push_back(m);
    }
    ASSERT_EQ(2u, lines.size());
    // Splits at each comma and keeps the text after the last one, so a data line gives seven
    // fields: the prefix, the frame number and five values.
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        size_t begin = 0;
        for (size_t at = line.find(','); at != std::string::npos; at = line.find(',', begin)) {
            out.push_back(line.substr(begin, at - begin));
            begin = at + 1;
        }
        out.push_back(line.substr(begin));
        return out;
    };
    const std::vector<std::string> a = fields(lines[0]), b = fields(lines[1]);
    ASSERT_EQ(7u, a.size());
    ASSERT_EQ(7u, b.size());
    // The first frame number is read from the line, not assumed. The test requires only that the
    // next one is higher by 1 and that the record carries the same number.
    const int first = std::stoi(a[1]);
    EXPECT_EQ(first + 1, std::stoi(b[1]));
    // Handed over, not dropped; four decimals per time.
    EXPECT_EQ("0", b[5]);
    // For a text such as 0.1234 the length is 6 and the point is at 1, which leaves 6 - 1 - 1 = 4
    // decimals.
    for (size_t i : {2u, 3u, 4u, 6u}) EXPECT_EQ(4u, b[i].size() - b[i].find('.') - 1) << b[i];
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(uint32_t(first), seen[0].frameCount);
}

TEST_F(SLAMMapperTest, IMUSamplesBetweenHandOvers) {
    start();
    // Each call adds two samples with one stamp, a gyro and an accelerometer sample, so every time
    // appears twice in the records.
    const auto pair = [&](int64_t t) {
        mapper->addIMUMeasurements(VkTest::imuSample(t, AR::Common::SENSOR_GYRO),
                                   VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER));
    };
    pair(1000);
    pair(2000);
    EXPECT_EQ(4u, mapper->getNumIMUMeasurements());
    postTrack();
    // Dropped from the reset until the next hand-over clears it.
    mapper->resetIMUPreintegrator();
    pair(3000);
    // The pair at 3000 arrived after the reset and was dropped, but the flag has to remain until a
    // hand-over passes it on.
    EXPECT_TRUE(mapper->isIMUReset());
    EXPECT_EQ(0u, mapper->getNumIMUMeasurements());
    // Passes the reset on with an empty list and clears it, so that the pair at 4000 is accepted
    // again.
    postTrack();
    pair(4000);
    // More than the longest integration (2 s) after the first sample: a reset.
    pair(4000 + 2000000001ll);
    EXPECT_TRUE(mapper->isIMUReset());
    // The late pair is 2 s and 1 ns after the first sample. The reset discards the pair at 4000
    // too, not just the one that came too late.
    EXPECT_EQ(0u, mapper->getNumIMUMeasurements());
    postTrack();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ((std::vector<int64_t>{1000, 1000, 2000, 2000}), seen[0].imuStamps);
    EXPECT_FALSE(seen[0].imuReset);
    EXPECT_TRUE(seen[1].imuStamps.empty());
    EXPECT_TRUE(seen[2].imuStamps.empty());
    // The last hand-over has cleared the reset caused by the long gap.
    EXPECT_FALSE(mapper->isIMUReset());
}

// The IMU caller's thread adds samples while the camera thread hands frames
// over: every sample reaches the mapping side once.
TEST_F(SLAMMapperTest, SamplesFromTheIMUThreadAreHandedOverOnce) {
    // Set before start(), since init() decides whether the post-track thread is created.
    params.SliceMappingCfg.synchronousPostTrack = false;
    start();
    const int kPairs = 2000;
    std::atomic<bool> done(false);
    std::thread imu([&] {
        for (int i = 0; i < kPairs; ++i) {
            mapper->addIMUMeasurements(VkTest::imuSample(1000 + i, AR::Common::SENSOR_GYRO),
                                       VkTest::imuSample(1000 + i, AR::Common::SENSOR_ACCELEROMETER));
        }
        done.store(true);
    });
    int frames = 0;
    // At least three frames are handed over even if the IMU thread finishes before the loop
    // begins.
    while (!done.load() || frames < 3) {
        postTrack();
        ++frames;
    }
    imu.join();
    // Samples added after the loop's last hand-over are still with the mapper; without this call
    // they would be missing from the count.
    postTrack();
    ++frames;
    // The records are consumed on the post-track thread, so all frames must have been seen before
    // the mapper is destroyed and the stamps are collected.
    mapping.waitSeen(size_t(frames));
    mapper.reset();
    std::vector<int64_t> stamps;
    // Joined in the order of the hand-overs, so a pair split between two frames still ends up side
    // by side.
    for (const Seen& s : mapping.seenSoFar()) stamps.insert(stamps.end(), s.imuStamps.begin(), s.imuStamps.end());
    ASSERT_EQ(size_t(2 * kPairs), stamps.size());
    for (int i = 0; i < kPairs; ++i) {
        // Checking positions as well as the count catches a swapped or repeated sample, which the
        // total of 4000 alone could hide.
        ASSERT_EQ(1000 + i, stamps[size_t(2 * i)]) << i;
        ASSERT_EQ(1000 + i, stamps[size_t(2 * i + 1)]) << i;
    }
}

TEST_F(SLAMMapperTest, RelocatedPointsGoWithTheFirstCameraAndAnchorsAreThePublishedHalf) {
    start();
    relocationIds.push_back(7);
    relocationIds.push_back(9);
    relocationPoints.push_back(V3(1, 2, 3));
    relocationPoints.push_back(V3(4, 5, 6));
    postTrack();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(2u, seen[0].lists[0].relocated);
    EXPECT_EQ(0u, seen[0].lists[1].relocated);
    // No slice feature was tracked here, so the two ids come from the relocation: relocated points
    // count as tracked in camera 0.
    EXPECT_EQ(2u, mapper->getTrackedMapPointIdsPerImage(FrameId(kStamp, 0)).size());

    EXPECT_EQ(0u, mapper->getAnchorData().size());
    mapping.data->anchorData[100].id = 12;
    mapping.data->anchorData[100].revision = 3;
    mapping.data->anchorData[100].pose = SE3Pose(AR::Math::SO3<float>(), V3(1.0f, -2.0f, 0.5f));
    // Offset and size choose the published part of the anchor array. With offset 100 and size 1
    // the list holds just the entry filled above, at index 0.
    mapping.data->anchorDataOffset = 100;
    mapping.data->anchorDataSize = 1;
    const TrackerInterface::AnchorList anchors = mapper->getAnchorData();
    ASSERT_EQ(1u, anchors.size());
    EXPECT_EQ(12, anchors[0].id);
    EXPECT_EQ(3, anchors[0].revision);
    EXPECT_EQ(-2.0f, anchors[0].translation[1]);
    // Element 4 is the middle of the 3 x 3 rotation, which is 1 for the identity.
    EXPECT_EQ(1.0f, anchors[0].rotation[4]);
}

// The call is answered with 0 matches and an assert report, so a caller that reaches it by mistake
// shows up in the log.
TEST_F(SLAMMapperTest, RelocationIsNotThisClients) {
    start();
    VkTest::LogCapture log;
    SE3Pose pose;
    EXPECT_EQ(0, mapper->relocate(pyramids, pose));
    EXPECT_EQ(1, log.asserts("false"));
}

}  // namespace
