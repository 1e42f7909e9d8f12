// The export of a prepared bundle-adjustment problem: the streamed form read
// back exactly, the builder form, the empty problem, and a file that cannot
// be written.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using SLAM::Mapper::MapOptimizer::BA;

namespace {

// A newline at the end of the text adds no further entry, while blank lines within it are kept.
// The line counts in the tests depend on both.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Splits at any run of white space, so a trailing blank does not produce an empty field.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (in >> field) out.push_back(field);
    return out;
}

// strtof() reads hexadecimal and decimal text alike, so equality alone does not show which
// notation was written.
float hexFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Selects the analytic form, which gives poses and points their indices. The float settings differ
// from each other so that swapped fields in the first line would be noticed. With 3 observations
// and ratio 1, a point is semi-constant when it has more than three observations and at least one
// of them is not counted in the slice.
void exportSettings(BA& ba) {
    ba.automaticDifferentiation = false;
    ba.discardSemiConstantMapPoints = true;
    ba.semiConstantNumObs = 3;
    ba.semiConstantRatio = 1.0f;
    ba.solverSettings.errorBound = 1e-8f;
    ba.solverSettings.relErrorThreshold = 1e-5f;
    ba.solverSettings.maxDeltaThreshold = 2e-5f;
    ba.solverSettings.innerLoops = true;
    ba.solverSettings.maxNumIterations = 10;
    ba.solverSettings.initRegularization = 1.0f;
    ba.solverSettings.timeOut = 0.2f;
    // This threshold has no field in the export; the test below expects seven settings without it.
    ba.solverSettings.deltaErrorThreshold = 3e-5f;
}

}  // namespace

// Compares every number in the file with the live objects by plain equality. That works because
// nothing is solved between prepare() and the comparison, so poses and points still have the
// exported values.
TEST(BAExportTest, StreamedFormReadsBackExactly) {
    VkTest::TempDir temp;
    Scene scene;
    scene.build(4, 0);
    // Six points seen by all four keyframes, four by keyframes 1 to 3, three by 0 and 1.
    for (int j = 0; j < 13; ++j) {
        SLAM::SourceMapPoint* p = scene.addTruePoint(vec(0.1f * float(j), 0.05f * float(j % 3), 5.0f));
        for (int k = 0; k < 4; ++k) {
            const bool sees = j < 6 || (j < 10 ? k >= 1 : k <= 1);
            if (sees) scene.observeExactly(p, scene.keyframes[size_t(k)]);
        }
    }
    // Keyframe 3 out of the slice: outer, constant; points it sees with four
    // observations (more than 3) and only three in the slice are semi-constant.
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    for (int k = 0; k < 3; ++k) slice.addKeyframe(scene.keyframes[size_t(k)]->getId());
    for (SLAM::SourceMapPoint* p : scene.points) slice.addMapPoint(p->getId());
    // Point 12 is seen by keyframes 0 and 1 only. Marking it constant shows that this flag does
    // not leak into the semi-constant column.
    scene.points[12]->setConstant(true);
    BA ba;
    exportSettings(ba);
    const std::string file = temp.path("sfm_local.txt");
    // The last argument makes prepare() write the streamed file itself. Keyframe 0 is passed as
    // the one to hold, so together with the outer keyframe 3 two poses are expected to be
    // constant.
    ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", file.c_str()));
    const std::vector<std::string> lines = linesOf(VkTest::TempDir::read(file));

    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> settings = fieldsOf(lines[0]);
    ASSERT_EQ(settings.size(), 7u);
    EXPECT_EQ(hexFloat(settings[0]), 1e-8f);
    EXPECT_EQ(hexFloat(settings[1]), 1e-5f);
    EXPECT_EQ(hexFloat(settings[2]), 2e-5f);
    EXPECT_EQ(settings[3], "1");
    EXPECT_EQ(settings[4], "10");
    EXPECT_EQ(hexFloat(settings[5]), 1.0f);
    EXPECT_EQ(hexFloat(settings[6]), 0.2f);
    // Checks the notation itself, because the value comparisons above would also accept decimal
    // text.
    EXPECT_EQ(settings[0].substr(0, 2), "0x");
    EXPECT_EQ(lines[1], "");
    const unsigned poses = unsigned(ba.addedPoses.size());
    const unsigned points = unsigned(ba.addedPoints.size());
    EXPECT_EQ(poses, 4u);
    EXPECT_EQ(lines[2], std::to_string(poses) + " " + std::to_string(points) + " " +
                            std::to_string(ba.activeMeasurements.size()));
    // Three header lines, four lines per pose, one per point and one per measurement; four poses
    // account for 16 lines. The sum holds here because no measurement is left out.
    ASSERT_EQ(lines.size(), 3 + 4 * poses + points + ba.activeMeasurements.size());

    // Poses in index order: index = order of first use.
    std::vector<const SLAM::SourceKeyframe*> byIndex(poses, nullptr);
    // Turns the address-to-index map round, so that the blocks can be walked in file order.
    for (auto it = ba.addedPoses.begin(); it != ba.addedPoses.end(); ++it) {
        byIndex[size_t(it->second)] = static_cast<const SLAM::SourceKeyframe*>(it->first);
    }
    // Indices are given out while the measurements are processed, so the keyframe of the first one
    // gets index 0.
    EXPECT_EQ(byIndex[0], ba.activeMeasurements[0].keyframe);
    size_t line = 3;
    unsigned constantPoses = 0;
    for (unsigned i = 0; i < poses; ++i) {
        const SLAM::Pose& pose = byIndex[i]->getPose();
        for (int r = 0; r < 3; ++r) {
            const std::vector<std::string> row = fieldsOf(lines[line++]);
            ASSERT_EQ(row.size(), 4u);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(hexFloat(row[size_t(c)]), pose.rotation().getItem(r, c));
            EXPECT_EQ(hexFloat(row[3]), pose.translation().getItem(r));
        }
        const bool constant = byIndex[i] == scene.keyframes[0] || byIndex[i] == scene.keyframes[3];
        EXPECT_EQ(lines[line++], constant ? "1" : "0") << i;
        constantPoses += constant ? 1 : 0;
    }
    EXPECT_EQ(constantPoses, 2u);
    std::vector<const SLAM::SourceMapPoint*> pointByIndex(points, nullptr);
    for (auto it = ba.addedPoints.begin(); it != ba.addedPoints.end(); ++it) {
        pointByIndex[size_t(it->second)] = static_cast<const SLAM::SourceMapPoint*>(it->first);
    }
    unsigned semiConstant = 0;
    for (unsigned i = 0; i < points; ++i) {
        const std::vector<std::string> row = fieldsOf(lines[line++]);
        ASSERT_EQ(row.size(), 4u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(hexFloat(row[size_t(k)]), pointByIndex[i]->getPosition().getItem(k));
        // Semi-constant: seen by keyframe 3 as well as by the three slice keyframes.
        const SLAM::SourceMapPoint* p = pointByIndex[i];
        unsigned inSlice = 0;
        for (int k = 0; k < 3; ++k) inSlice += p->getObservationForKeyframe(scene.keyframes[size_t(k)]->getId()) ? 1 : 0;
        // Recomputes the selection rule from the scene. Points 0 to 5 have four observations,
        // three of them in the slice, and qualify; points 6 to 9 have three observations and
        // points 10 to 12 have two, which is not more than 3.
        const bool semi = p->getNumObservations() > 3 && inSlice < p->getNumObservations();
        EXPECT_EQ(row[3], semi ? "1" : "0") << i;
        semiConstant += row[3] == "1" ? 1 : 0;
        // A point flagged constant but not semi-constant is written with 0.
        if (p == scene.points[12]) {
            EXPECT_EQ(row[3], "0");
        }
    }
    // The fixed total guards against the file and the recomputed rule agreeing on a wrong
    // selection, such as none at all.
    EXPECT_EQ(semiConstant, 6u);
    // line goes on from the end of the point block, so this loop also proves that the observations
    // follow directly and in the order of the active measurements.
    for (size_t m = 0; m < ba.activeMeasurements.size(); ++m) {
        const std::vector<std::string> row = fieldsOf(lines[line++]);
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], std::to_string(ba.addedPoses[ba.activeMeasurements[m].keyframe]));
        EXPECT_EQ(row[1], std::to_string(ba.addedPoints[ba.activeMeasurements[m].mapPoint]));
        EXPECT_EQ(hexFloat(row[2]), ba.activeMeasurements[m].observation->posCam.getItem(0));
        EXPECT_EQ(hexFloat(row[3]), ba.activeMeasurements[m].observation->posCam.getItem(1));
    }

    // The same name again overwrites the file.
    SLAM::SourceMapSlice two;
    two.reset(scene.map);
    two.addKeyframe(scene.keyframes[0]->getId());
    two.addKeyframe(scene.keyframes[1]->getId());
    // The second slice names two keyframes but no points, so no term arises and neither keyframe
    // gets an index. prepare() still succeeds, and the three remaining lines show that the longer
    // earlier content is gone.
    ASSERT_TRUE(ba.prepare(two, SLAM::KeyframeId(), false, "", file.c_str()));
    const std::vector<std::string> empty = linesOf(VkTest::TempDir::read(file));
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[1], "");
    EXPECT_EQ(empty[2], "0 0 0");
}

// Leaves automaticDifferentiation at its default, unlike the tests that call exportSettings().
// prepare() succeeds and ignores the file name.
TEST(BAExportTest, AutomaticFormWritesNoFile) {
    VkTest::TempDir temp;
    Scene scene;
    scene.build(3, 10);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    const std::string file = temp.path("sfm_global.txt");
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", file.c_str()));
    EXPECT_FALSE(VkTest::TempDir::exists(file));
    // Only the analytic form numbers poses and points.
    EXPECT_EQ(ba.addedPoses.size(), 0u);
    EXPECT_EQ(ba.addedPoints.size(), 0u);
}

// Checks the text of the builder form against logarithms worked out by hand, one pose without
// rotation and one with.
TEST(BAExportTest, BuilderFormWritesLogarithms) {
    VkTest::TempDir temp;
    Scene scene;
    // Keyframe 0 has the identity rotation; keyframe 1 is moved to check u against t.
    scene.addKeyframe(0, SLAM::Pose(AR::Math::SO3<float>(), vec(0.5f, -0.25f, 2.0f)));
    scene.keyframes.push_back(scene.map->getKeyframeSet().getKeyframe(keyframeUid(0)));
    const SLAM::Pose turned(AR::Math::SO3<float>::exp(vec(0.0f, 0.0f, 0.5f)), vec(1.0f, 0.0f, 0.0f));
    scene.keyframes.push_back(scene.addKeyframe(1, turned));
    SLAM::SourceMapPoint* p = scene.addTruePoint(vec(0.1f, 0.2f, 5.0f));
    scene.observeExactly(p, scene.keyframes[0]);
    scene.observeExactly(p, scene.keyframes[1]);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    exportSettings(ba);
    ba.discardSemiConstantMapPoints = false;
    const std::string streamed = temp.path("streamed.txt");
    // prepare() has to run first, as it fills the index maps. The builder form is then written
    // from the same prepared state by a direct call.
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", streamed.c_str()));
    const std::string file = temp.path("builder.txt");
    ASSERT_TRUE(ba.exportInputToFile(file.c_str(), false));
    const std::vector<std::string> lines = linesOf(VkTest::TempDir::read(file));
    // One line of counts, two poses, one point and two observations: six lines, with no settings
    // and no blank line.
    ASSERT_EQ(lines.size(), 1u + 2u + 1u + 2u);
    EXPECT_EQ(lines[0], "2 1 2");
    // For the identity rotation u equals t and w is zero. The last 0 says that the pose is free,
    // since no keyframe was named to be held.
    EXPECT_EQ(lines[1], "0.500000 -0.250000 2.000000 0.000000 0.000000 0.000000 0");
    // Rotation 0.5 about z: w = (0, 0, 0.5); u from t = (1, 0, 0) by the closed form.
    const double h = 0.25;
    // The divisor is the squared angle, 0.5 * 0.5, and equals h only by coincidence. c is about
    // 0.08368, so the first field comes out as 0.979079.
    const double c = (1.0 - h / std::tan(h)) / 0.25;
    // w x t = (0, 0.5, 0); w x (w x t) = (-0.25, 0, 0).
    char expected[160];
    // The second field is minus half of w x t, that is -0.5 * 0.5 = -0.25.
    std::snprintf(expected, sizeof(expected), "%f %f %f %f %f %f 0", 1.0 - 0.25 * c, -0.25, 0.0, 0.0, 0.0, 0.5);
    EXPECT_EQ(lines[2], expected);
    EXPECT_EQ(lines[3], "0.100000 0.200000 5.000000 0");
    const std::vector<std::string> obs = fieldsOf(lines[4]);
    ASSERT_EQ(obs.size(), 4u);
    EXPECT_EQ(obs[0], "0");
    EXPECT_EQ(obs[1], "0");
}

// Exports from an object that was never prepared. The builder form shrinks to its line of counts,
// while the streamed form still has the settings, the blank line and the counts.
TEST(BAExportTest, EmptyBuilderForm) {
    VkTest::TempDir temp;
    BA ba;
    const std::string file = temp.path("empty.txt");
    ASSERT_TRUE(ba.exportInputToFile(file.c_str(), false));
    EXPECT_EQ(VkTest::TempDir::read(file), "0 0 0\n");
    ASSERT_TRUE(ba.exportInputToFile(file.c_str(), true));
    EXPECT_EQ(linesOf(VkTest::TempDir::read(file)).size(), 3u);
}

// The folder does not exist and opening the file does not create it, so both forms fail at that
// step. No prepared problem is needed to get there.
TEST(BAExportTest, UnwritablePathIsAnError) {
    VkTest::TempDir temp;
    const std::string file = temp.path("missing-folder/sfm_local.txt");
    for (int streamed = 0; streamed < 2; ++streamed) {
        BA ba;
        // A new capture for each form, so that the expected count of one message applies to each
        // form separately.
        VkTest::LogCapture log;
        EXPECT_FALSE(ba.exportInputToFile(file.c_str(), streamed != 0));
        EXPECT_EQ(log.countExactly("AR ERROR: BA::exportInputToFile(): Cannot open " + file + " for writing"), 1)
            << log.lines().size();
    }
}

// Keyframe s is the secondary camera of a, and its observation stays among the active measurements
// without s getting a pose index. The export must report this and go on with the remaining lines.
TEST(BAExportTest, MeasurementWithoutATermIsReportedAndLeftOut) {
    VkTest::TempDir temp;
    Scene scene;
    const SLAM::Pose E(AR::Math::SO3<float>(), vec(-0.1f, 0.0f, 0.0f));
    // The order matters: entry 0 is the identity for the primary camera and entry 1 is E for the
    // second one, matching the camera indices passed to addKeyframe().
    scene.map->addCameraTransformation(SLAM::Pose());
    scene.map->addCameraTransformation(E);
    SLAM::SourceKeyframe* a = scene.addKeyframe(1, Scene::truePose(1), true, 0);
    // The pose agrees with the rule in Utils::updateSecondaryKeyframes(): camera transformation
    // times primary pose.
    SLAM::SourceKeyframe* s = scene.addKeyframe(2, E * a->getPose(), false, 1);
    SLAM::SourceKeyframe* b = scene.addKeyframe(3, Scene::truePose(3), true, 0);
    scene.group(a, s);
    SLAM::SourceMapPoint* p = scene.addPoint(vec(0.1f, 0.05f, 5.0f));
    scene.observeExactly(p, a);
    scene.observeExactly(p, s);
    scene.observeExactly(p, b);
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    slice.addKeyframe(a->getId());
    slice.addKeyframe(s->getId());
    slice.addKeyframe(b->getId());
    slice.addMapPoint(p->getId());
    BA ba;
    ba.automaticDifferentiation = false;
    const std::string file = temp.path("stereo.txt");
    VkTest::LogCapture log;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", file.c_str()));
    // The text must match the asserted expression as it is spelled in exportStreamed(), blanks
    // included. The builder form spells its own without blanks, so reformatting either one can
    // affect what is found here.
    EXPECT_EQ(log.asserts("poseIt != addedPoses.end()"), 1);
    const std::vector<std::string> lines = linesOf(VkTest::TempDir::read(file));
    // Two poses, one point, three active measurements of which two are written.
    EXPECT_EQ(lines[2], "2 1 3");
    // Three header lines, two poses of four lines each, one point and two observations make 14;
    // the count of 3 in the header still includes the measurement left out.
    EXPECT_EQ(lines.size(), 3u + 8u + 1u + 2u);
}
