// Stereo matching end to end on rendered pairs: textured planes, fronto-parallel
// and slanted, at known depths, seen by the plane scene's two calibrated
// cameras. Every accepted request must sit at the true projection with the
// true depth within its reported deviation.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VIO/testscene/StereoScene.h"
#include "StereoTestSupport.h"
#include "VIO/stereo/Stereo.h"

namespace {

using namespace StereoTest;
using VIOTest::StereoScene;
using VIOTest::TexturedPlane;

// Matches rendered stereo pairs and holds the results against the scene's own truth. The
// parameterised test runs one matcher per combination of plane, patch size and measure, then
// checks every accepted match and the share accepted. The second test gives two matchers copies of
// the same requests, one held to a single worker, and compares the outcomes exactly. Both take
// their images from a cache of scenes that lives for the whole process. The enumerators index the
// tables of planes, scenes and names, so a new plane needs an entry at the same position in each.
enum PlaneKind { NEAR_FRONTO, FAR_FRONTO, SLANTED, NUM_PLANES };

const char* planeName(int kind) {
    static const char* names[NUM_PLANES] = {"fronto-parallel at 1.2 m", "fronto-parallel at 3 m",
                                            "slanted by 35 degrees at 2 m"};
    return names[kind];
}

// Rendered once per process: the texture and the two images take a while.
const StereoScene& sceneOf(int kind) {
    // Static like the scenes built from them and initialised first, so the planes also outlive the
    // scenes. The slant of 0.61 is in radians: 0.61 * 57.3 is about 35 degrees, the figure
    // planeName prints.
    static const TexturedPlane planes[NUM_PLANES] = {VIOTest::makeStereoPlane(1.2f, 0.0f, 11u),
                                                     VIOTest::makeStereoPlane(3.0f, 0.0f, 12u),
                                                     VIOTest::makeStereoPlane(2.0f, 0.61f, 13u)};
    // The first call builds all three scenes whichever kind it asks for; later calls only index
    // the array.
    static const StereoScene scenes[NUM_PLANES] = {StereoScene(planes[0]), StereoScene(planes[1]),
                                                   StereoScene(planes[2])};
    return scenes[kind];
}

// The range comes from the configuration alone and is the same for every keypoint, so the matcher
// gets no hint of the plane's true depth.
Stereo::StereoFeatureMatchVector requestsOf(const StereoScene& scene, const Stereo::StereoConfig& config) {
    Stereo::StereoFeatureMatchVector requests;
    for (const V2& pixel : scene.gridKeypoints(48, 40.0f)) requests.push_back(request(0, pixel, Stereo::DepthRange(config)));
    return requests;
}

struct SceneCase {
    int plane;
    int patchSize;
    int measure;
};

class StereoSceneTest : public ::testing::TestWithParam<SceneCase> {};

TEST_P(StereoSceneTest, AcceptedRequestsSitAtTheTruth) {
    const SceneCase c = GetParam();
    const StereoScene& scene = sceneOf(c.plane);
    // Declared before the matcher, which is handed the raw pointer, so the parameters are
    // destroyed after it.
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(c.patchSize, c.measure);
    Stereo stereo;
    stereo.init(params.get());
    Stereo::StereoFeatureMatchVector requests = requestsOf(scene, params->StereoCfg);
    // Without a minimum, an empty grid would pass everything below: the loop would check nothing
    // and 0 matches would satisfy the 80 percent share.
    ASSERT_GE(requests.size(), 60u);

    // The return value counts the requests handled, not the matches. Refused requests stay in the
    // vector, so the loop has to filter them.
    EXPECT_EQ(int(requests.size()), stereo.matchStereoKeypointsNew(scene.left(), scene.right(), scene.rig(), nullptr,
                                                                   requests));
    int matched = 0;
    for (const Stereo::StereoFeatureMatch& match : requests) {
        // A refusal is no error in itself; it only counts against the share checked after the
        // loop.
        if (!match.foundMatch()) continue;
        ++matched;
        float depth;
        V2 right;
        ASSERT_TRUE(scene.truth(match.keypoint, depth, right));
        const VIO::PointWithCov& measurement = match.getKeypointCovRight();
        const VIO::DepthEst& estimate = match.getDepthEst();
        const float pixelError = std::hypot(measurement.pix.getItem(0) - right.getItem(0),
                                            measurement.pix.getItem(1) - right.getItem(1));
        EXPECT_LT(pixelError, 1.0f) << planeName(c.plane) << " at " << match.keypoint.getItem(0) << ","
                                    << match.keypoint.getItem(1);
        // A deviation of 0 would make the next bound 0, which no error can be below. With 0.02 the
        // depth may be off by less than 0.06 m.
        EXPECT_GT(estimate.depthStd, 0.0f);
        EXPECT_LT(std::fabs(estimate.depth - depth), 3.0f * estimate.depthStd)
            << planeName(c.plane) << " depth " << estimate.depth << " true " << depth << " sd " << estimate.depthStd;
        EXPECT_EQ(VIO::DepthEst::SET_FROM_STEREO, estimate.depthSource);
        // The depth belongs to the left frame, where the keypoint lies, and the pixel measurement
        // to the right one.
        EXPECT_TRUE(estimate.frameId == scene.left().getFrameId());
        EXPECT_TRUE(measurement.frameId == scene.right().getFrameId());
        EXPECT_GT(measurement.cov.getItem(0, 0), 0.0f);
        EXPECT_GT(measurement.cov.getItem(1, 1), 0.0f);
        // The normalised point is the pixel's undistortion.
        V2 ideal;
        // Checked in reverse: the normalised point is distorted, scaled by the focal length and
        // shifted by the principal point, which must give back the measured pixel.
        ASSERT_TRUE(scene.rig()[1].getIntrinsics().tryDistort(measurement.cam, ideal));
        EXPECT_NEAR(measurement.pix.getItem(0),
                    ideal.getItem(0) * scene.rig()[1].getIntrinsics().focalLength.getItem(0) +
                        scene.rig()[1].getIntrinsics().principalPoint.getItem(0),
                    1e-3f);
    }
    // The cast rounds down: 61 requests give 48.8 and so need 48 matches.
    EXPECT_GE(matched, int(0.8 * requests.size())) << planeName(c.plane);
    // The matcher is new and has run once, so its counters cover exactly this call.
    EXPECT_EQ(matched, stereo.getStats().numMatched.load());
    EXPECT_EQ(int(requests.size()), stereo.getStats().numPointsTested.load());
}

// Yields 3 * 3 * 3 = 27 cases. They carry plane indices instead of scenes, so building the list
// renders nothing.
std::vector<SceneCase> allCases() {
    std::vector<SceneCase> cases;
    for (int plane = 0; plane < NUM_PLANES; ++plane)
        for (int patchSize : {8, 16, 26})
            for (int measure : {0, 3, 4}) cases.push_back(SceneCase{plane, patchSize, measure});
    return cases;
}

// GoogleTest wants unique names of letters, digits and underscores, which rules out the texts of
// planeName with their spaces and dots. FAR_FRONTO with patch 16 and measure 3 becomes
// FarPatch16Measure3.
std::string caseName(const ::testing::TestParamInfo<SceneCase>& info) {
    static const char* planes[NUM_PLANES] = {"Near", "Far", "Slanted"};
    return std::string(planes[info.param.plane]) + "Patch" + std::to_string(info.param.patchSize) + "Measure" +
           std::to_string(info.param.measure);
}

INSTANTIATE_TEST_SUITE_P(PlanesPatchesAndMeasures, StereoSceneTest, ::testing::ValuesIn(allCases()), caseName);

// The same requests on the caller alone and on four workers: every result
// field and every counter is the same.
TEST(StereoSceneWorkers, OneWorkerAndFourGiveIdenticalResults) {
    const StereoScene& scene = sceneOf(SLANTED);
    for (int measure : {0, 3}) {
        std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, measure);
        Stereo one, four;
        one.init(params.get());
        four.init(params.get());
        Stereo::StereoFeatureMatchVector a = requestsOf(scene, params->StereoCfg);
        // Copied before the first run, because matching writes its results into the requests.
        Stereo::StereoFeatureMatchVector b = a;
        {
            // The inner scope ends the hold on the pools before the second run, which needs them
            // for its workers.
            SingleWorker pinned;
            EXPECT_EQ(int(a.size()), one.matchStereoKeypointsNew(scene.left(), scene.right(), scene.rig(), nullptr, a));
        }
        EXPECT_EQ(int(b.size()), four.matchStereoKeypointsNew(scene.left(), scene.right(), scene.rig(), nullptr, b));
        ASSERT_EQ(a.size(), b.size());
        int matched = 0;
        for (uint32_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].foundMatch(), b[i].foundMatch()) << i;
            if (!a[i].foundMatch()) continue;
            ++matched;
            const VIO::PointWithCov& pa = a[i].getKeypointCovRight();
            const VIO::PointWithCov& pb = b[i].getKeypointCovRight();
            for (int k = 0; k < 2; ++k) {
                // Exact equality on floats is intended: a result that depended on how the requests
                // were split among workers could differ in its last bits.
                EXPECT_EQ(pa.pix.getItem(k), pb.pix.getItem(k));
                EXPECT_EQ(pa.cam.getItem(k), pb.cam.getItem(k));
            }
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < 2; ++k) EXPECT_EQ(pa.cov.getItem(r, k), pb.cov.getItem(r, k));
            EXPECT_EQ(a[i].getDepthEst().depth, b[i].getDepthEst().depth);
            EXPECT_EQ(a[i].getDepthEst().depthStd, b[i].getDepthEst().depthStd);
        }
        // Two runs that refused everything would agree as well, so at least one match is required.
        EXPECT_GT(matched, 0);
        const Stereo::StereoDebugStats& sa = one.getStats();
        const Stereo::StereoDebugStats& sb = four.getStats();
        EXPECT_EQ(sa.numMatched.load(), sb.numMatched.load());
        EXPECT_EQ(sa.numSitesTotal.load(), sb.numSitesTotal.load());
        EXPECT_EQ(sa.numSitesOutsideIm.load(), sb.numSitesOutsideIm.load());
        EXPECT_EQ(sa.numEpipolarLineSitesProjected.load(), sb.numEpipolarLineSitesProjected.load());
        EXPECT_EQ(sa.numFailBecauseAmbiguous.load(), sb.numFailBecauseAmbiguous.load());
        EXPECT_EQ(sa.numFailBecauseTooWeak.load(), sb.numFailBecauseTooWeak.load());
    }
}

}  // namespace
