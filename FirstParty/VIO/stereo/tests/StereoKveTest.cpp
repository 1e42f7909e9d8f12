// Stereo matching as one accelerator batch on the host accelerator: depths
// close to the DSP path's on rendered planes, the quarter-pixel match carried
// to the measurement, refused requests, results the batch cannot pair, and the
// empty batch that is never run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KVE/KveProcessor.h"
#include "VIO/testscene/StereoScene.h"
#include "StereoTestSupport.h"
#include "VIO/stereo/Stereo.h"
#include "KveTestSupport.h"
#include "VkTest/LogCapture.h"
#include "kve.h"

namespace {

using namespace StereoTest;

// Level 0 of both pyramids copied into the client's cameras, then converted.
void loadPair(KVE::KveProcessor& client, const VIO::ImgPyramid8UWithIdx& left, const VIO::ImgPyramid8UWithIdx& right) {
    const VIO::ImgPyramid8UWithIdx* pyramids[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        const AR::CV::Image8& level = pyramids[c]->level(0);
        // The view refers to the client's own image memory, so writing its pixels fills the camera
        // image. Pyramid 0 goes to camera 0 (left), pyramid 1 to camera 1 (right).
        AR::CV::Image8 view = client.getPyramidImg(size_t(c), 0);
        // Equal sizes keep the copy below within both images. A failed ASSERT leaves only this
        // function; the calling test goes on with the failure recorded.
        ASSERT_EQ(view.size(), level.size());
        // Copied row by row, since the two images may have different distances between rows.
        for (int y = 0; y < level.size().getItem(1); ++y)
            std::memcpy(view.pixels(0, y), level.pixels(0, y), size_t(level.size().getItem(0)));
    }
    // Has to come after both copies, because the conversion works on what the images hold at that
    // moment.
    ASSERT_TRUE(client.runZbfcConverter());
}

// The host accelerator keeps its call counts, prepared results and planned failures outside the
// fixture, so they are reset before and after each test. Otherwise a result set by one test could
// answer the next.
class StereoKveTest : public ::testing::Test {
protected:
    void SetUp() override {
        kve_host_reset();
        params = makeParams(8, 3);
        // The size must equal that of level 0 of the images used here, which loadPair checks
        // before copying.
        ASSERT_TRUE(client.init(true, params->KveConfig, AR::Math::Vec2I(640, 480)));
    }
    void TearDown() override { kve_host_reset(); }

    std::unique_ptr<VIO::SensorFusionParameters> params;
    KVE::KveProcessor client;
};

// The same requests go through the same entry point of two Stereo objects. Only one has a
// processor set, and that alone decides the path. The accelerator results are checked against the
// rendered truth as well as against the other path, so a fault common to both would show.
TEST_F(StereoKveTest, DepthsCloseToTheDspPath) {
    const VIOTest::TexturedPlane plane = VIOTest::makeStereoPlane(2.0f, 0.61f, 13u);
    const VIOTest::StereoScene scene(plane);
    loadPair(client, scene.left(), scene.right());
    Stereo dsp, kve;
    dsp.init(params.get());
    kve.init(params.get());
    kve.kveSetProcessor(&client);
    Stereo::StereoFeatureMatchVector a, b;
    // Two separate lists, because matching writes its result into the requests.
    for (const V2& pixel : scene.gridKeypoints(48, 40.0f)) {
        a.push_back(request(0, pixel, Stereo::DepthRange(0.5f, 10.0f, 2.0f)));
        b.push_back(request(0, pixel, Stereo::DepthRange(0.5f, 10.0f, 2.0f)));
    }
    ASSERT_GE(a.size(), 60u);
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    dsp.matchStereoKeypointsNew(scene.left(), scene.right(), scene.rig(), nullptr, a);
    // The return value counts the requests handed to the accelerator, not the matches found. Here
    // it equals the list size, so no grid keypoint was refused.
    EXPECT_EQ(int(b.size()), kve.matchStereoKeypointsNew(scene.left(), scene.right(), scene.rig(), nullptr, b));
    EXPECT_EQ(log.countExactly("AR INFO: Stereo::matchStereoKeypointsNew() - KVE"), 1);
    // The whole list goes out in one run, however many keypoints it has, and the other path adds
    // no run of its own.
    EXPECT_EQ(kve_host_call_count(KVE_HOST_NCC_SYNC), 1u);

    int bothMatched = 0, kveMatched = 0;
    for (uint32_t i = 0; i < b.size(); ++i) {
        if (!b[i].foundMatch()) continue;
        ++kveMatched;
        float depth;
        V2 rightPixel;
        ASSERT_TRUE(scene.truth(b[i].keypoint, depth, rightPixel));
        const VIO::PointWithCov& m = b[i].getKeypointCovRight();
        // The match has to lie within one pixel of where the plane point really appears in the
        // right image.
        EXPECT_LT(std::hypot(m.pix.getItem(0) - rightPixel.getItem(0), m.pix.getItem(1) - rightPixel.getItem(1)), 1.0f);
        EXPECT_EQ(VIO::DepthEst::SET_FROM_STEREO, b[i].getDepthEst().depthSource);
        EXPECT_TRUE(m.frameId == scene.right().getFrameId());
        // The truth checks above apply to each accelerator match. Only the comparison of both
        // depths needs a match on the other path too.
        if (!a[i].foundMatch()) continue;
        ++bothMatched;
        // Close to the DSP path's depth, within both deviations.
        const VIO::DepthEst& da = a[i].getDepthEst();
        const VIO::DepthEst& db = b[i].getDepthEst();
        // The allowed gap grows with the uncertainty that both results report. The next check is
        // independent of it: 5 percent of the true depth, or 0.1 m at 2 m.
        EXPECT_LT(std::fabs(da.depth - db.depth), 3.0f * (da.depthStd + db.depthStd)) << i;
        EXPECT_LT(std::fabs(db.depth - depth), 0.05f * depth) << i;
    }
    EXPECT_EQ(log.countExactly("AR INFO: Kve Matching " + std::to_string(b.size()) + " keypoints in L to R image, " +
                               std::to_string(kveMatched) + " Found"),
              1);
    // Guards against passing with few matches, since unmatched requests skip the checks in the
    // loop. With 60 requests, at least 48 must match here and 42 on both paths.
    EXPECT_GE(kveMatched, int(0.8 * b.size()));
    EXPECT_GE(bothMatched, int(0.7 * b.size()));
    EXPECT_EQ(kve.getStats().numMatched.load(), kveMatched);
    // The accelerator path does not raise this counter, so 0 shows that no request was searched
    // the other way as well.
    EXPECT_EQ(kve.getStats().numPointsTested.load(), 0);
}

// The pinhole pair of a fronto-parallel plane at 2 m: disparity 16 pixels.
class StereoKvePinholeTest : public StereoKveTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it resets the host and gives the client its image buffers,
        // which loadPair then fills.
        StereoKveTest::SetUp();
        pair.reset(new StereoPair(planeImage(0), planeImage(1)));
        loadPair(client, pair->left(), pair->right());
        stereo.init(params.get());
        stereo.kveSetProcessor(&client);
    }
    // One accelerator result per request: the best candidate at (x, y) with the
    // given score entry, the other three far weaker.
    static void inject(const std::vector<std::pair<float, float>>& positions, int16_t score = 2048) {
        std::vector<int16_t> scores;
        std::vector<uint32_t> words;
        for (const auto& p : positions) {
            // Each request takes four scores and four position words, and the lists are read in
            // step, so both must grow by four per position.
            scores.insert(scores.end(), {score, 0, 0, 0});
            // The position is stored 4 pixels lower and in quarter pixels, x from bit 2 and y from
            // bit 17. For (100.25, 200) that is 385 and 784. Coordinates must be at least 4 and
            // multiples of 0.25, as the cast drops any finer part.
            words.push_back(uint32_t((p.first - 4.0f) * 4.0f) << 2 | uint32_t((p.second - 4.0f) * 4.0f) << 17);
            words.insert(words.end(), {0, 0, 0});
        }
        kve_host_set_ncc_result(scores.data(), words.data(), uint32_t(positions.size()));
    }
    std::unique_ptr<StereoPair> pair;
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    Stereo stereo;
};

TEST_F(StereoKvePinholeTest, QuarterPixelMatchReachesTheMeasurement) {
    // Left (120, 200) over 1 to 10 m: right x from 88 to 116.8.
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(request(0, V2(120.0f, 200.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));
    // The rendered pair has a disparity of 16, which would put the match at 104. An injected
    // 100.25 can therefore only come from the accelerator result, and its quarter pixel shows any
    // rounding on the way.
    inject({{100.25f, 200.0f}});
    EXPECT_EQ(1, stereo.matchStereoKeypointsNew(pair->left(), pair->right(), rig, nullptr, requests));
    ASSERT_TRUE(requests[0].foundMatch());
    EXPECT_NEAR(requests[0].getKeypointCovRight().pix.getItem(0), 100.25f, 1e-3f);
    EXPECT_NEAR(requests[0].getKeypointCovRight().pix.getItem(1), 200.0f, 1e-3f);
    // Disparity 19.75 pixels: depth 256 x 0.125 / 19.75.
    EXPECT_NEAR(requests[0].getDepthEst().depth, 256.0f * 0.125f / 19.75f, 1e-3f);
    // The request handed over: predicted pixel (104, 200), window 88..116 (truncated).
    ASSERT_EQ(kve_host_last_ncc_count(), 1u);
    kveNccSearchInfo record;
    ASSERT_EQ(kve_host_last_ncc_record(0, &record), 0);
    // The 13 bits from bit 4 of the first word hold 78 here, derived from the predicted column 104
    // = 120 - 256 * 0.125 / 2.
    EXPECT_EQ((record.word[0] >> 4) & 0x1FFFu, uint32_t(104 - 17 - 9));
}

// Of four requests only 0 and 3 are prepared, so the results have two entries. The second entry
// must go to request 3 and not to request 1, which the pairing has to remember.
TEST_F(StereoKvePinholeTest, RejectedAndUnpreparedRequestsStayUnmatched) {
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(request(0, V2(120.0f, 200.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));
    requests.push_back(request(0, V2(639.0f, 200.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));  // last column
    requests.push_back(request(1, V2(300.0f, 200.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));  // other camera
    requests.push_back(request(0, V2(300.0f, 220.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));
    // The second prepared request comes back ambiguous.
    std::vector<int16_t> scores = {2048, 0, 0, 0, 1600, 1580, 0, 0};
    // Request 0 gets (100, 200). Request 3 gets (280, 220) with 1600 and a rival at (290, 220)
    // with 1580, too close to decide. The first word of a request holds x from bit 2 and y from
    // bit 17; the second holds them from bits 0 and 16.
    std::vector<uint32_t> words = {uint32_t(96 * 4) << 2 | uint32_t(196 * 4) << 17, 0, 0, 0,
                                   uint32_t(276 * 4) << 2 | uint32_t(216 * 4) << 17, uint32_t(286 * 4) | uint32_t(216 * 4) << 16, 0, 0};
    kve_host_set_ncc_result(scores.data(), words.data(), 2);
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    // Two requests were handed over although only one of them is matched afterwards.
    EXPECT_EQ(2, stereo.matchStereoKeypointsNew(pair->left(), pair->right(), rig, nullptr, requests));
    EXPECT_EQ(log.countExactly("AR INFO: findRightPointInDepthRange_KvePrepareBatch() fails at feature 1"), 1);
    // A request for the other camera is passed over without a message, unlike the refused one at
    // the image edge.
    EXPECT_EQ(log.count("fails at feature 2"), 0);
    EXPECT_TRUE(requests[0].foundMatch());
    EXPECT_FALSE(requests[1].foundMatch());
    EXPECT_FALSE(requests[2].foundMatch());
    EXPECT_FALSE(requests[3].foundMatch());
    EXPECT_EQ(log.countExactly("AR INFO: Kve Matching 2 keypoints in L to R image, 1 Found"), 1);
}

// The only request is refused, so there is nothing to run. The summary line is still written with
// zeros, and an empty request list also returns 0.
TEST_F(StereoKvePinholeTest, EmptyBatchIsNeverRun) {
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(request(0, V2(639.0f, 200.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_EQ(0, stereo.matchStereoKeypointsNew(pair->left(), pair->right(), rig, nullptr, requests));
    EXPECT_EQ(kve_host_call_count(KVE_HOST_NCC_SYNC), 0u);
    EXPECT_EQ(log.countExactly("AR INFO: Kve Matching 0 keypoints in L to R image, 0 Found"), 1);
    Stereo::StereoFeatureMatchVector none;
    EXPECT_EQ(0, stereo.matchStereoKeypointsNew(pair->left(), pair->right(), rig, nullptr, none));
}

TEST_F(StereoKvePinholeTest, ResultsOutsideTheListOrShortOfTheBatchMatchNothing) {
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(request(0, V2(120.0f, 200.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));
    requests.push_back(request(0, V2(300.0f, 220.0f), Stereo::DepthRange(1.0f, 10.0f, 2.0f)));
    // The batch is collected in the client across calls, so it is emptied before being filled by
    // hand. The last argument of each prepare call is the index in the list to which the result
    // will later be written.
    client.clearStereoMatchData();
    ASSERT_TRUE(stereo.findRightPointInDepthRange_KvePrepareBatch(rig, pair->left(), pair->right(),
                                                                  requests[0], 0));
    ASSERT_TRUE(stereo.findRightPointInDepthRange_KvePrepareBatch(rig, pair->left(), pair->right(),
                                                                  requests[1], 1));
    EXPECT_EQ(client.getBatchFeatureNumber(), 2u);
    // A list shorter than the batch: the result of request 1 has no request to go to.
    Stereo::StereoFeatureMatchVector shorter;
    // A copy, so the match written to it leaves requests[0] untouched for the checks further down.
    shorter.push_back(requests[0]);
    // Both positions have disparity 16, a depth of 2 m inside the requested range, so nothing but
    // the pairing can prevent a match.
    inject({{104.0f, 200.0f}, {284.0f, 220.0f}});
    KveTest::IdleLogCapture log;
    // The result with index 1 is dropped with a logged assertion, while the one before it is still
    // used. This function returns the number of matches, here 1.
    EXPECT_EQ(1, stereo.KvefindRightPointInDepthRange(rig, pair->left(), pair->right(), shorter, nullptr));
    EXPECT_EQ(log.asserts("featureIdx < matches.size()"), 1);
    EXPECT_TRUE(shorter[0].foundMatch());
    // A result shorter than the batch: the pair matches nothing.
    inject({{104.0f, 200.0f}});
    // The batch of two is still in the client and is run again. With one result for two requests
    // none is assigned, not even the first, which would fit.
    EXPECT_EQ(0, stereo.KvefindRightPointInDepthRange(rig, pair->left(), pair->right(), requests, nullptr));
    EXPECT_FALSE(requests[0].foundMatch());
    EXPECT_FALSE(requests[1].foundMatch());
    // A failed run: the same.
    kve_host_fail_call(KVE_HOST_NCC_SYNC, 0, -2);
    // A run that reports an error gives no matches, whatever result was set before.
    EXPECT_EQ(0, stereo.KvefindRightPointInDepthRange(rig, pair->left(), pair->right(), requests, nullptr));
}

}  // namespace
