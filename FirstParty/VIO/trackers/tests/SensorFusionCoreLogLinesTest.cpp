// The default tracker's tagged text lines on a rendered sequence: the lines
// appear at the points of the frame that write them, under the logging level
// that switches them, and carry the values the tracker holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SensorFusionCoreSequenceSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using SFSequenceTest::SequenceRun;

// The lines of the capture whose message starts with "INFO: " + head, each
// split into the whitespace-separated words after the head.
std::vector<std::vector<std::string>> taggedLines(const VkTest::LogCapture& log, const std::string& head) {
    std::vector<std::vector<std::string>> out;
    const std::string prefix = "INFO: " + head;
    for (const std::string& m : log.messages()) {
        if (m.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream words(m.substr(prefix.size()));
        std::vector<std::string> line;
        for (std::string w; words >> w;) line.push_back(w);
        out.push_back(line);
    }
    return out;
}

float asFloat(const std::string& word) { return float(std::strtod(word.c_str(), nullptr)); }

std::set<int> inStateIds(const SequenceRun& run) {
    std::set<int> ids;
    for (const VIO::InStateFeature& f : run.core->getInStateFeatureManager().getFeatures()) ids.insert(f.getId());
    return ids;
}

std::set<int> outStateIds(SequenceRun& run) {
    std::set<int> ids;
    for (const VIO::OutStateFeature* f : run.core->outStateFeaturesForTesting()) ids.insert(f->getId());
    return ids;
}

// Checks "<id> <x> <y>" triplets from word first on against the features in
// order, each id with the point that pointOf gives (within relative tol).
template <class Features, class PointOf>
void expectTriplets(const std::vector<std::string>& line, size_t first, const Features& features, PointOf pointOf,
                    float tol) {
    ASSERT_EQ(line.size(), first + 3 * features.size());
    for (size_t i = 0; i < features.size(); ++i) {
        const size_t w = first + 3 * i;
        EXPECT_EQ(std::to_string(features[i]->getId()), line[w]);
        const VIO::V2 p = pointOf(*features[i]);
        for (size_t a = 0; a < 2; ++a) {
            const float expected = p.getItem(a);
            EXPECT_NEAR(expected, asFloat(line[w + 1 + a]), tol * std::fabs(expected)) << line[w];
        }
    }
}

std::vector<const VIO::InStateFeature*> trackedInState(const SequenceRun& run, const VIO::FrameId& frame,
                                                       const std::set<int>& among) {
    std::vector<const VIO::InStateFeature*> out;
    for (const VIO::InStateFeature& f : run.core->getInStateFeatureManager().getFeatures()) {
        const VIO::FeatureBase::TrackInStereoCameras& tracks = f.getTracks();
        if (among.count(f.getId()) && uint32_t(frame.getCamIdx()) < tracks.size() &&
            tracks[uint32_t(frame.getCamIdx())].getTrackStatus(frame))
            out.push_back(&f);
    }
    return out;
}

VIO::V2 cameraPoint(const VIO::FeatureBase& f) { return f.getTracks()[0].getCurrentMeasurement().cam; }
VIO::V2 measuredPixel(const VIO::FeatureBase& f) { return f.getTracks()[0].getCurrentMeasurement().pix; }
VIO::V2 predictedPixel(const VIO::FeatureBase& f) { return f.getTracks()[0].getCurrentPredictedLocationPix(); }

TEST(SensorFusionCoreLogLinesTest, BootstrapWritesItsFeaturesAndFirstWindowPose) {
    SequenceRun run(2, "");
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    const int64_t t = run.sequence.frameTimeNs(size_t(start));
    const std::string stamp = std::to_string(t);
    const VIO::InStateFeatureVector& inState = run.core->getInStateFeatureManager().getFeatures();
    std::vector<const VIO::InStateFeature*> features;
    for (const VIO::InStateFeature& f : inState) features.push_back(&f);
    ASSERT_EQ(20u, features.size());

    // Level 3: no per-frame in-state lines, so the bootstrap's are the only ones.
    const std::vector<std::vector<std::string>> cam = taggedLines(log, "CAM: ");
    ASSERT_EQ(1u, cam.size());
    EXPECT_EQ(stamp, cam[0][0]);
    EXPECT_EQ("20", cam[0][1]);
    // The normalised points exactly: ten digits print a float back unchanged.
    expectTriplets(cam[0], 2, features, cameraPoint, 0.0f);
    const std::vector<std::vector<std::string>> pix = taggedLines(log, "PIX: ");
    ASSERT_EQ(1u, pix.size());
    EXPECT_EQ(stamp, pix[0][0]);
    EXPECT_EQ("20", pix[0][1]);
    expectTriplets(pix[0], 2, features, measuredPixel, 1e-4f);
    const std::vector<std::vector<std::string>> pred = taggedLines(log, "PIX_pred: ");
    ASSERT_EQ(1u, pred.size());
    expectTriplets(pred[0], 2, features, predictedPixel, 1e-4f);

    // The window's first pose: its position and rotation vector.
    const std::vector<std::vector<std::string>> window = taggedLines(log, "APDIMU: ");
    ASSERT_EQ(1u, window.size());
    ASSERT_EQ(8u, window[0].size());
    EXPECT_EQ(stamp, window[0][0]);
    EXPECT_EQ("1", window[0][1]);
    const VIO::SlidingWindowItem& item = run.core->getStateManager().getState().getSlidingWindowItem(0);
    for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(item.Tsb.getItem(a), asFloat(window[0][2 + a]), 1e-6f);
}

const char* const kStationary = "testForStationary returned 1";

// Which lines of the out-of-state step a logging level switches on.
struct LevelCase {
    int level;
    bool outStatePix;    // "OS_PIX:" and "APDIMU:"
    bool displacement;   // "SWDISP:"
};

class SensorFusionCoreOutStateLines : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SensorFusionCoreOutStateLines, TrackedFramesListTheTrackedOutOfStateFeatures) {
    const LevelCase& c = GetParam();
    // Without the stereo rejection every feature tracked stays tracked after the count.
    SequenceRun run(2, "<Logging level=\"" + std::to_string(c.level) +
                           "\"/><Stereo enableStereoTrackOutlierRejection=\"false\"/>");
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    int framesWithLines = 0, windowLines = 0, displacementLines = 0;
    for (size_t k = size_t(start) + 1; k < run.sequence.numFrames(); ++k) {
        const std::set<int> before = outStateIds(run);
        log.clear();
        run.feed(k);
        // An exactly stationary frame skips its update and its lines.
        if (log.count(kStationary) > 0) continue;
        const std::string stamp = std::to_string(run.sequence.frameTimeNs(k));
        const VIO::KPI::Stats& stats = run.core->kpiForTesting().getStats();
        const std::vector<std::vector<std::string>> lines = taggedLines(log, "OS_PIX: ");
        EXPECT_EQ(0, log.count("BatchMeas:"));  // the delay line is on
        if (!c.outStatePix) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(0, log.count("APDIMU:"));
            EXPECT_EQ(0, log.count("SWDISP:"));
            continue;
        }
        const size_t total = size_t(stats.totalOSFeatures);
        ASSERT_EQ((total + 24) / 25, lines.size()) << k;
        const VIO::FrameId left(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(run.sequence.frameTimeNs(k))), 0);
        std::set<int> listed;
        for (const std::vector<std::string>& line : lines) {
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(stamp, line[0]);
            EXPECT_EQ(std::to_string(total), line[1]);
            ASSERT_EQ(0u, (line.size() - 2) % 3);
            EXPECT_LE((line.size() - 2) / 3, 25u);
            for (size_t w = 2; w < line.size(); w += 3) {
                const int id = std::atoi(line[w].c_str());
                EXPECT_TRUE(before.count(id)) << id;
                EXPECT_TRUE(listed.insert(id).second) << id;
                for (const VIO::OutStateFeature* f : run.core->outStateFeaturesForTesting()) {
                    if (f->getId() != id) continue;
                    EXPECT_TRUE(f->getTracks()[0].getTrackStatus(left)) << id;
                    const VIO::V2 p = measuredPixel(*f);
                    EXPECT_NEAR(p.getItem(0), asFloat(line[w + 1]), 1e-5f * p.getItem(0));
                    EXPECT_NEAR(p.getItem(1), asFloat(line[w + 2]), 1e-5f * p.getItem(1));
                }
            }
        }
        // Every feature of the frame tracked in the left camera is listed (the
        // listed ones no longer there left the list after the line).
        int trackedNow = 0;
        for (const VIO::OutStateFeature* f : run.core->outStateFeaturesForTesting()) {
            if (!before.count(f->getId()) || !f->getTracks()[0].getTrackStatus(left)) continue;
            ++trackedNow;
            EXPECT_TRUE(listed.count(f->getId())) << f->getId();
        }
        EXPECT_GE(int(listed.size()), trackedNow);
        if (trackedNow > 0) ++framesWithLines;

        const int windowSize = run.core->getStateManager().getState().numSlidingWindowItems();
        for (const std::vector<std::string>& line : taggedLines(log, "APDIMU: ")) {
            ++windowLines;
            EXPECT_EQ(stamp, line[0]);
            EXPECT_EQ(std::to_string(windowSize), line[1]);
            EXPECT_EQ(2u + 6u * size_t(windowSize), line.size());
        }
        const std::vector<std::vector<std::string>> displacement = taggedLines(log, "SWDISP: ");
        displacementLines += int(displacement.size());
        if (!c.displacement) {
            EXPECT_TRUE(displacement.empty());
        }
        for (const std::vector<std::string>& line : displacement) {
            EXPECT_EQ(stamp, line[0]);
            EXPECT_EQ(std::to_string(windowSize), line[1]);
            // Time stamps, offset, displacement (6) and its covariance (9).
            EXPECT_EQ(5u + 6u + 9u, line.size());
        }
    }
    if (c.outStatePix) {
        EXPECT_GT(framesWithLines, 0);
        EXPECT_GT(windowLines, 0);
    }
    EXPECT_EQ(c.displacement, displacementLines > 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, SensorFusionCoreOutStateLines,
                         ::testing::Values(LevelCase{1, false, false}, LevelCase{2, true, false},
                                           LevelCase{3, true, true}));

TEST(SensorFusionCoreLogLinesTest, InStateUpdatesAboveLevelThreeListEachCamerasTrackedFeatures) {
    SequenceRun run(2, "<Logging level=\"4\"/>");
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    int listed = 0;
    for (size_t k = size_t(start) + 1; k < run.sequence.numFrames(); ++k) {
        const std::set<int> before = inStateIds(run);
        log.clear();
        run.feed(k);
        if (log.count(kStationary) > 0) continue;
        const int64_t t = run.sequence.frameTimeNs(k);
        const VIO::FrameId left(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(t)), 0);
        const VIO::FrameId right(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(t)), 1);
        // Features already in the state before the frame; promotions come after the update.
        const std::vector<const VIO::InStateFeature*> inLeft = trackedInState(run, left, before);
        const std::vector<const VIO::InStateFeature*> inRight = trackedInState(run, right, before);
        const std::vector<std::vector<std::string>> cam = taggedLines(log, "CAM: ");
        ASSERT_EQ(2u, cam.size()) << k;  // one per camera
        EXPECT_EQ(std::to_string(t), cam[0][0]);
        EXPECT_EQ(std::to_string(inLeft.size()), cam[0][1]);
        expectTriplets(cam[0], 2, inLeft, cameraPoint, 0.0f);
        // The right camera's line is its head alone.
        ASSERT_EQ(2u, cam[1].size());
        EXPECT_EQ(std::to_string(inRight.size()), cam[1][1]);
        const std::vector<std::vector<std::string>> pix = taggedLines(log, "PIX: ");
        ASSERT_EQ(2u, pix.size());
        expectTriplets(pix[0], 2, inLeft, measuredPixel, 1e-4f);
        listed += int(inLeft.size());
    }
    EXPECT_GT(listed, 0);
}

TEST(SensorFusionCoreLogLinesTest, PromotionsWithoutTheDelayLineListTheirBatch) {
    // A keyframe on every other frame, and a short delay line.
    SequenceRun run(2, "<Delaylineupdate enabled=\"false\" delayLineSize=\"2\"/><Keyframeselection "
                       "minTranslation=\"0\" minRotation=\"0\"/>");
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    int promotions = 0;
    // Half the in-state features gone: free slots for promotions.
    AR::Common::Vector<int> gone;
    const VIO::InStateFeatureVector& first = run.core->getInStateFeatureManager().getFeatures();
    for (uint32_t i = 0; i < first.size(); i += 2) gone.push_back(first[i].getId());
    run.core->getInStateFeatureManager().deleteFeatures(gone);
    for (size_t k = size_t(start) + 1; k < run.sequence.numFrames(); ++k) {
        const std::set<int> outStateBefore = outStateIds(run);
        log.clear();
        run.feed(k);
        const VIO::InStateFeatureVector& inState = run.core->getInStateFeatureManager().getFeatures();
        for (const std::vector<std::string>& line : taggedLines(log, "BatchMeas: ")) {
            ++promotions;
            ASSERT_GE(line.size(), 7u);
            EXPECT_EQ(std::to_string(run.sequence.frameTimeNs(k)), line[0]);
            const int id = std::atoi(line[1].c_str());
            const int stateIndex = std::atoi(line[2].c_str());
            // An out-of-state feature of the frame, now in the state at the index given.
            EXPECT_TRUE(outStateBefore.count(id)) << id;
            ASSERT_LT(uint32_t(stateIndex), inState.size());
            EXPECT_EQ(id, inState[uint32_t(stateIndex)].getId());
            // count + 1 observations of four numbers, then the value.
            const int count = std::atoi(line[6].c_str());
            EXPECT_EQ(7u + 4u * size_t(count + 1) + 1u, line.size()) << count;
        }
    }
    EXPECT_GT(promotions, 0);
}

}  // namespace
