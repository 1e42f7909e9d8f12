// The tracker's level search on the host accelerator: the rendered frames of
// the tracker tests give the software path's codes and measurements within a
// quarter pixel; a level without any good match, or whose search fails, counts
// no result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FeatureTrackerTestSupport.h"
#include "KVE/KveProcessor.h"
#include "VIO/frontend/FeatureTracker.h"
#include "KveTestSupport.h"
#include "VkTest/LogCapture.h"
#include "kve.h"

namespace {

using namespace TrackerTest;
using VIO::FeatureTracker;
using VIO::FeatureTrackStats;

// Gives a tracker that searches in software, level after level. A test moves it to the accelerator
// by setting mpKveProcessor afterwards, so both paths run with the same settings.
std::unique_ptr<FeatureTracker> makeTracker(const VIO::FullStereoCameraCalibration& rig) {
    std::unique_ptr<FeatureTracker> tracker(new FeatureTracker(rig));
    VIO::SensorFusionParameters params;
    params.Tracker.useConcurrency = false;
    tracker->setup(&params);
    tracker->trackerName = "IS";
    return tracker;
}

// The frame's pyramids copied into the client's linear pyramids, then converted.
void loadFrame(KVE::KveProcessor& client, const Frame& frame, int cameras) {
    for (int c = 0; c < cameras; ++c) {
        const VIO::ImgPyramid& pyramid = frame.pyramids.getImgPyramid(uint32_t(c));
        for (uint32_t l = 0; l < 3; ++l) {
            const AR::CV::Image8& level = pyramid.level(l);
            // The view refers to the client's own memory, so writing through it fills the client's
            // pyramid.
            AR::CV::Image8 view = client.getPyramidImg(size_t(c), l);
            // A failed ASSERT leaves loadFrame only, and the calling test goes on.
            ASSERT_EQ(view.size(), level.size());
            // Copied row by row, only the visible width, because the two images need not have the
            // same row stride.
            for (int y = 0; y < level.size().getItem(1); ++y) {
                std::memcpy(view.pixels(0, y), level.pixels(0, y), size_t(level.size().getItem(0)));
            }
        }
    }
    // Must follow the last copy: the conversion works on what the linear pyramids hold at that
    // moment.
    ASSERT_TRUE(client.runZbfcConverter());
}

// The host accelerator keeps its state outside the fixture: call counts, preset results and forced
// failures. It is therefore reset before and after each test, so that nothing set in one test
// reaches the next.
class FeatureTrackerKveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before init, so that the client starts on a clean accelerator.
        kve_host_reset();
        ASSERT_TRUE(client.init(false, KVE::KveProcessorConfig(), AR::Math::Vec2I(640, 480)));
    }
    void TearDown() override { kve_host_reset(); }
    KVE::KveProcessor client;
};

TEST_F(FeatureTrackerKveTest, AcceleratorGivesTheSoftwareResults) {
    // Tracking changes the features, so each path gets its own set. The two are built alike, and
    // index i is the same feature in both.
    TwoFrames software(1), accelerated(1);
    software.addGrid(40.0f);
    accelerated.addGrid(40.0f);
    ASSERT_EQ(software.list.size(), accelerated.list.size());
    // Only the second frame is loaded, as it is the one being searched.
    loadFrame(client, *accelerated.second, 1);

    std::unique_ptr<FeatureTracker> dsp = makeTracker(software.scene.rig);
    std::unique_ptr<FeatureTracker> kve = makeTracker(accelerated.scene.rig);
    kve->mpKveProcessor = &client;
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    const int measuredDsp = dsp->track(software.list, software.second->pyramids.getImgPyramid(0), software.pose2, 0.033f);
    const int measuredKve =
        kve->track(accelerated.list, accelerated.second->pyramids.getImgPyramid(0), accelerated.pose2, 0.033f);
    EXPECT_EQ(log.countExactly("AR INFO: calling mpKveProcessor->runNcc() - match"), 3);
    EXPECT_EQ(log.count("calling mpKveProcessor->runNcc() scale("), 3);
    // One synchronous search per level, each taking all of that level's features together, hence
    // three calls for three levels.
    EXPECT_EQ(kve_host_call_count(KVE_HOST_NCC_SYNC), 3u);
    EXPECT_GT(measuredKve, 100);

    // Away from the border both paths give the same codes, and the accelerator's
    // quarter-pixel measurements lie within a quarter pixel of the software's
    // (a few features, where the software's sub-pixel fit is itself off, within
    // 0.6 pixels of the truth). Near the border the software refuses search
    // areas that leave the image, while the accelerator searches what lies inside.
    int compared = 0, withinQuarter = 0, inside = 0;
    for (uint32_t i = 0; i < software.list.size(); ++i) {
        V2 truth;
        ASSERT_TRUE(software.truth(i, 0, truth));
        const FeatureTrackStats& a = dsp->featStatsOf(0, i);
        const FeatureTrackStats& b = kve->featStatsOf(0, i);
        const auto& ta = software.owned[i]->getTracks()[0];
        const auto& tb = accelerated.owned[i]->getTracks()[0];
        // The same 40-pixel margin to the image border as in the other tracker tests. Codes are
        // compared only inside it.
        const bool away = truth.getItem(0) > 40.0f && truth.getItem(1) > 40.0f && truth.getItem(0) < 600.0f &&
                          truth.getItem(1) < 440.0f;
        if (away) {
            ++inside;
            for (uint32_t l = 0; l < 3; ++l) {
                EXPECT_EQ(a.corrsInfos[l].retcode, b.corrsInfos[l].retcode) << "feature " << i << " level " << l;
            }
        }
        if (!tb.getTrackStatus(FrameId())) continue;
        const V2 p = tb.getCurrentMeasurement().pix;
        // A multiple of a quarter pixel leaves no remainder after multiplying by 4: 100.25 gives
        // 401 and passes, while 100.3 gives about 401.2 and fails.
        EXPECT_EQ(std::fmod(p.getItem(0) * 4.0f, 1.0f), 0.0f);
        EXPECT_EQ(std::fmod(p.getItem(1) * 4.0f, 1.0f), 0.0f);
        const V2 e = p - truth;
        EXPECT_LT(std::sqrt(e.getItem(0) * e.getItem(0) + e.getItem(1) * e.getItem(1)), 0.6f) << "feature " << i;
        if (!ta.getTrackStatus(FrameId())) continue;
        ++compared;
        const V2 d = ta.getCurrentMeasurement().pix - p;
        // The larger of the two coordinate differences counts, not the length: (0.25, 0.20) is
        // within a quarter although it is 0.32 pixels long.
        withinQuarter += std::max(std::fabs(d.getItem(0)), std::fabs(d.getItem(1))) <= 0.25f;
    }
    EXPECT_GT(inside, 100);
    // Rounded down by the integer division: of 150 software measurements, 147 must also have been
    // made by the accelerator.
    EXPECT_GE(compared, measuredDsp * 98 / 100);
    EXPECT_GE(withinQuarter, compared * 97 / 100);
    EXPECT_GE(measuredKve, measuredDsp);
}

TEST_F(FeatureTrackerKveTest, NoGoodMatchCountsNoResult) {
    TwoFrames frames(1);
    frames.addGrid(80.0f);
    loadFrame(client, *frames.second, 1);
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig);
    tracker->mpKveProcessor = &client;
    // The top level's search returns low scores only: one result per slot, none good.
    const int16_t low[4] = {160, 0, 0, 0};
    // Shifts bind tighter than the |, so this packs two values of 40 into one word, one from bit 2
    // and one from bit 17.
    const uint32_t word = 40u << 2 | 40u << 17;
    std::vector<int16_t> scores;
    std::vector<uint32_t> words;
    // Each feature's slot holds four candidates, so both arrays grow by four entries per feature.
    // Only the first candidate has a score and a position.
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        scores.insert(scores.end(), low, low + 4);
        words.insert(words.end(), {word, 0, 0, 0});
    }
    KveTest::IdleLogCapture log;
    // Has to be set before track(). The top level is searched first and so is the one that
    // receives these results.
    kve_host_set_ncc_result(scores.data(), words.data(), uint32_t(frames.list.size()));
    tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
    const FeatureTracker::STATS& top = tracker->levelStatsOf(0, 2);
    // With no attempts the equalities below would hold as 0 == 0 and show nothing.
    ASSERT_GT(top.numTrackingAttempts, 0u);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "AR ERROR: calling mpKveProcessor->runNcc() with %u features failed - zero matches returned",
                  top.numTrackingAttempts);
    EXPECT_EQ(log.countExactly(expected), 1);
    EXPECT_EQ(top.numMatches, 0u);
    // Each attempt must be booked under the low-score code, so none is lost or counted twice.
    EXPECT_EQ(top.retcodeCounts[FeatureTrackStats::KVE_MATCH_LOWSCORE], top.numTrackingAttempts);
    EXPECT_EQ(top.retcodeCounts[FeatureTrackStats::SUCCESS], 0u);
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        // No candidate may be taken as the match on the top level, whether the feature was
        // searched or not.
        EXPECT_LT(tracker->featStatsOf(0, i).corrsInfos[2].inlierIdx, 0);
    }
}

TEST_F(FeatureTrackerKveTest, FailedOrShortSearchesCountNoResult) {
    struct Case {
        const char* name;
        bool shortResult;
    };
    for (const Case& c : {Case{"failed", false}, Case{"short", true}}) {
        TwoFrames frames(1);
        frames.addGrid(80.0f);
        loadFrame(client, *frames.second, 1);
        std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig);
        tracker->mpKveProcessor = &client;
        KveTest::IdleLogCapture log;
        std::vector<int16_t> scores(4, 2048);
        // Four candidates are one slot's worth, enough for a single feature only.
        std::vector<uint32_t> words(4, 40u << 2 | 40u << 17);
        if (c.shortResult) {
            // The search succeeds but answers for one feature, fewer than were asked for.
            kve_host_set_ncc_result(scores.data(), words.data(), 1);
        } else {
            // The call itself fails with -3. Only the top level is hit, since the finer levels
            // still find matches below.
            kve_host_fail_call(KVE_HOST_NCC_SYNC, 0, -3);
        }
        tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
        const FeatureTracker::STATS& top = tracker->levelStatsOf(0, 2);
        // More than one attempt is needed: for a single feature, a result of one slot would have
        // the right size and the short case would not arise.
        ASSERT_GT(top.numTrackingAttempts, 1u) << c.name;
        // A failed and a short search end alike: the whole level counts as an unknown error, and
        // even the slot that did come back is not used.
        EXPECT_EQ(top.retcodeCounts[FeatureTrackStats::UNKNOWN_ERROR_CODE], top.numTrackingAttempts) << c.name;
        EXPECT_EQ(top.numMatches, 0u) << c.name;
        EXPECT_EQ(log.count("zero matches returned"), 1) << c.name;
        // The size is checked only on a search that returned. The failed call reports no matches
        // without raising this assert.
        EXPECT_EQ(log.asserts("results.nBestPositionSize == (uint32_t)nFeatures"), c.shortResult ? 1 : 0);
        // The finer levels search again and measure.
        EXPECT_GT(tracker->levelStatsOf(0, 0).numMatches, 0u) << c.name;
    }
}

TEST(FeatureTrackerKveStatus, AcceleratorStatusesBecomeTheirCodes) {
    // A slot's single candidate carries minus the accelerator's status.
    struct Case {
        float score;
        FeatureTrackStats::TRACK_RETCODE code;
    };
    const Case cases[] = {{-1.0f, FeatureTrackStats::KVE_MATCH_LOWSCORE},
                          {-2.0f, FeatureTrackStats::KVE_MATCH_AMBIGUOUS},
                          {-3.0f, FeatureTrackStats::KVE_EPIPOLARLINE_FAIL}};
    VIOTest::PlaneScene scene(1);
    // Neither set up nor given an accelerator: testForSuccess is called directly with a hand-made
    // candidate list.
    FeatureTracker tracker(scene.rig);
    for (const Case& c : cases) {
        AR::CV::PatchMatch8x8::MatchSmallVector matches;
        AR::CV::PatchMatch8x8::Match m;
        m.position = AR::Math::Vec2F(10.0f, 10.0f);
        // The status travels in the score's place with its sign turned: status 2 arrives as -2.0
        // and must become KVE_MATCH_AMBIGUOUS.
        m.score = c.score;
        m.covariance = AR::Math::Matrix22F(0.0f, 0.0f, 0.0f, 0.0f);
        matches.push_back(m);
        FeatureTrackStats::CorrespondencesInfo info;
        // Starts at "no match", and must still be negative afterwards: a list with one candidate
        // in it is not yet a match.
        info.inlierIdx = -1;
        tracker.testForSuccess(matches, info, 0);
        EXPECT_EQ(info.retcode, c.code);
        EXPECT_LT(info.inlierIdx, 0);
    }
}

}  // namespace
