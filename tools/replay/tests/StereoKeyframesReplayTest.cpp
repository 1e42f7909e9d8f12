// The mapper's stereo keyframes, as a user turns them on: the default tracker's
// mapping configuration with "Vesko.SLAM.Stereo.enabled" and nothing else, on a
// short seqgen walk. The replay gives the mapper the right camera and the rig
// from the recording; each keyframe then gets points triangulated in its stereo
// pair. The bridge once handed the right images over only in the mapper's
// stereo mode, and the keyframe creator made mono keyframes instead.
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#ifdef REPLAY_SAMPLE_TEST

namespace {

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The whole number that ends right before (or starts right after) the first
// label in text; false when there is none.
bool numberBefore(const std::string& text, const std::string& label, size_t& number) {
    const size_t at = text.find(label);
    size_t start = at;
    while (at != std::string::npos && start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (at == std::string::npos || start == at) return false;
    number = std::stoul(text.substr(start, at - start));
    return true;
}

bool numberAfter(const std::string& text, const std::string& label, size_t& number) {
    const size_t at = text.find(label);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at + label.size()]))) return false;
    number = std::stoul(text.substr(at + label.size()));
    return true;
}

}  // namespace

TEST(ReplayStereoKeyframeWalk, EachKeyframeGetsPointsFromItsStereoPair) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("walk");
    ReplayTest::makeSequence(dir, sequence,
                             "--seed 3 --circuit --laps 1 --motion-seconds 8 --size 320x240 --supersampling 1");
    std::string config = ReplayTest::shippedAtInfo("tracker-stereo-mapping.xml");
    const std::string slamTag = "<SLAM connectivityThresh=\"0\">";
    const size_t slam = config.find(slamTag);
    ASSERT_NE(std::string::npos, slam);
    config.insert(slam + slamTag.size(), "<Stereo enabled=\"true\"/>");
    ASSERT_TRUE(ReplayTest::writeFile(dir.path("stereo.xml"), config));

    const std::string out = dir.path("out");
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {"--config", dir.path("stereo.xml"), sequence, out});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string log = VkTest::TempDir::read(out + "/library.log");

    // Every keyframe went the stereo road, none was refused on its way there.
    size_t keyframes = 0;
    ASSERT_TRUE(numberBefore(run.out, " keyframes and ", keyframes)) << run.out;
    EXPECT_GE(keyframes, 3ul) << run.out;
    const size_t stereo = countOf(log, "MapCommandAddKeyframeStereo::execute(): newMapPoints.size()");
    EXPECT_GE(stereo, keyframes) << run.out;
    EXPECT_EQ(0u, countOf(log, "KeyframeCreator::addKeyframeWithoutDepthMap")) << run.out;
    EXPECT_EQ(0u, countOf(log, "No camera calibration for the right camera"));
    EXPECT_EQ(0u, countOf(log, "trackingResultsVector.size() == 1"));
    // The map's first keyframe comes with the map initialiser's points, which
    // a stereo keyframe reports and leaves: its points come from its pair.
    EXPECT_EQ(1u, countOf(log, "AR_ASSERT"));
    EXPECT_EQ(1u, countOf(log, "AR_ASSERT modelCorrs == nullptr || modelCorrs->size() == 0"));

    // The stereo pairs give points: the first keyframe's come from its pair alone.
    size_t points = 0;
    ASSERT_TRUE(numberAfter(log, "MapCommandAddKeyframeStereo::execute(): newMapPoints.size()", points));
    EXPECT_GE(points, 50ul);

    // And the tracker keeps its way with them (6.4 mm on this walk; 7.2 with
    // mono keyframes, 11.0 without mapping).
    const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
    const size_t ate = result.find("ATE RMSE: ");
    ASSERT_NE(std::string::npos, ate) << result;
    EXPECT_LT(std::stod(result.substr(ate + std::strlen("ATE RMSE: "))), 0.02) << result;
}

#endif
