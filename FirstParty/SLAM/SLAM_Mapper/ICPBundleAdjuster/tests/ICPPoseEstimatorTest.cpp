// The ICP pose estimator of a keyframe pair on depth images of a box room
// rendered at known poses: recovery of the relative pose, its four tests, the
// depth formats and row strides, the weights and the early exits.
#include "SLAM/SFMD_Helpers/ICPPoseEstimator.h"

#include "DepthScene.h"

#include "VkTest/LogCapture.h"

#include "SLAM/config/ConfigDefault.h"

#include "AR/Common/PixelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace SLAM {
namespace SFMD_Helpers {
namespace {

using CVTest::DepthScene;
using CVTest::Pose3d;
using CVTest::Vec3d;

// Used only to turn a bound in degrees into radians.
const double kPi = 3.14159265358979;

// The map camera: 320 x 240; the depth images have half its size.
Camera mapCamera() { return CVTest::pinholeCamera(320, 240, 280.0f, 160.0f, 120.0f); }
// Halving the focal length and principal point along with the size keeps the field of view, so
// this is what the estimator should derive from the map camera.
Camera depthCamera() { return CVTest::pinholeCamera(160, 120, 140.0f, 80.0f, 60.0f); }

// Its face at y = -1 is in view beside the two walls: with the walls alone one
// direction of translation goes nearly unmeasured, and whether the reference
// points constrain it would depend on their random draw, which the tests run
// before in the process move.
DepthScene room() { return DepthScene::boxRoom(Vec3d(-2.0, -1.0, -1.5), Vec3d(2.5, 1.4, 3.0)); }

// Reference keyframe A and second keyframe B, looking into a corner.
const Pose3d kPoseA = CVTest::poseFromAxisAngle(Vec3d(0.2, 1.0, 0.1), 0.4, Vec3d(0.1, -0.05, 0.3));
// B is turned and shifted only slightly against A, so both see largely the same surfaces.
const Pose3d kPoseB = CVTest::poseFromAxisAngle(Vec3d(0.1, 1.0, -0.2), 0.45, Vec3d(0.15, -0.02, 0.25));

// Length of the first three entries of ln(a b^-1), the translation part. It is zero for equal
// poses.
double translationError(const Pose3d& a, const Pose3d& b) {
    const AR::Math::Vector<double, 6> xi = Pose3d::ln(a * b.inverse());
    return std::sqrt(xi.getItem(0) * xi.getItem(0) + xi.getItem(1) * xi.getItem(1) + xi.getItem(2) * xi.getItem(2));
}

// Length of the rotation vector in the last three entries, which is the angle between the two
// rotations in radians.
double rotationError(const Pose3d& a, const Pose3d& b) {
    const AR::Math::Vector<double, 6> xi = Pose3d::ln(a * b.inverse());
    return std::sqrt(xi.getItem(3) * xi.getItem(3) + xi.getItem(4) * xi.getItem(4) + xi.getItem(5) * xi.getItem(5));
}

// Gives every test the features of A, a 16-bit depth image of B with padded rows, and a start pose
// near B. The capture is declared first, so it is in place before the other members are built and
// is released after them.
class ICPPoseEstimatorTest : public testing::Test {
protected:
    ICPPoseEstimatorTest() : quiet(AR::Common::Logger::LEVEL_WARNING) {
        ConfigDefault().set(config);
        AR::CV::Image<float> depthA;
        room().render(depthCamera(), kPoseA, depthA);
        ICPFeatures::Ptr f(new ICPFeatures());
        // The points are taken with an identity pose and so lie in A's own camera frame. The
        // estimator brings them into the world with the inverse of A's pose.
        f->pointsNormals = AR::CV::setICPReferenceFromDepthMapNormalSelection<float>(
            depthA, AR::Math::SE3<float>(), depthCamera(), 2000, 1);
        features = f;
        depthB = room().renderUShort(depthCamera(), kPoseB, 3);
        // A tracker's pose of B: 7.8 mm and 0.24 degrees off.
        const AR::Math::Vector<double, 6> offset(0.006, -0.004, 0.003, 0.003, -0.002, 0.002);
        // The offset is applied on the left, in B's camera frame, so both error functions measure
        // exactly its two halves before refinement.
        start = Pose(Pose3d::exp(offset) * kPoseB);
    }

    // Passes the full-size map camera, so each use also exercises the rescaling. The unique id 3
    // and slot 2 differ on purpose of telling apart which one is stored or logged.
    bool estimate(ICPPoseEstimator& e, const AR::Common::Image& depth) {
        return e.estimateTransformation(mapCamera(), features, Pose(kPoseA.inverse()), KeyframeId(KeyframeId::UniqueId(3),
                                                                                                  KeyframeId::Slot(2)),
                                        depth, start);
    }

    VkTest::LogCapture quiet;
    Config_Vesko config;
    ICPFeatures::ConstPtr features;
    AR::Common::SmartPtr<AR::Common::Image> depthB;
    Pose start;
};

// The distance is first compared exactly with the same float sum, then loosely with 0.14, because
// the rounded sum need not be the float nearest to 0.14.
TEST_F(ICPPoseEstimatorTest, ThresholdsFromTheDefaults) {
    const ICPPoseEstimator e(config);
    EXPECT_EQ(e.maxCorrespondenceDistance, 0.04f + 0.1f);
    EXPECT_NEAR(e.maxCorrespondenceDistance, 0.14f, 1e-7f);
    EXPECT_NEAR(e.maxRMSE, 0.033 * std::sqrt(0.14), 1e-7);
    EXPECT_NEAR(e.maxRMSE, 0.012347f, 1e-6f);
    EXPECT_EQ(e.minCoverage, 0.3f);
    EXPECT_EQ(e.minInlierRatio, 0.3f);
    EXPECT_EQ(e.maxConditionNumber, 5.0f);
    EXPECT_FALSE(e.useVisilib);
    EXPECT_EQ(e.weightFunction, int(ICPPoseEstimator::TUKEY));
    EXPECT_EQ(e.refiner.minIterations, 5);
    EXPECT_EQ(e.refiner.maxIterations, 10);
    EXPECT_EQ(e.refiner.convergenceThreshold, 1e-4f);
    // No keyframe is set until the first estimate.
    EXPECT_FALSE(e.constraint.keyframeId.isUniqueIdValid());
}

// The same scene goes through both pixel formats, with and without row padding, and through both
// settings of useVisilib. A stride that was ignored would shear the depth image and spoil the
// recovered pose.
TEST_F(ICPPoseEstimatorTest, RecoversTheRelativePoseFromEveryDepthForm) {
    struct Case {
        const char* name;
        bool ushort;
        int pad;
        bool visilib;
    };
    const Case cases[] = {{"float", false, 0, false},       {"float, padded rows", false, 5, false},
                          {"16-bit, padded rows", true, 3, false}, {"16-bit, library", true, 3, true},
                          {"float, library", false, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AR::Common::SmartPtr<AR::Common::Image> depth =
            c.ushort ? room().renderUShort(depthCamera(), kPoseB, c.pad) : room().renderFloat(depthCamera(), kPoseB, c.pad);
        ICPPoseEstimator e(config);
        e.useVisilib = c.visilib;
        // Asserted, since the pose checks below mean nothing after a failed estimate.
        ASSERT_TRUE(estimate(e, *depth));
        // The start is 7.8 mm and 0.24 degrees off, so the bounds of 1 mm and 0.1 degrees can be
        // met only if the refinement really moves the pose.
        EXPECT_LT(translationError(Pose3d(e.getPose()), kPoseB), 1e-3);
        EXPECT_LT(rotationError(Pose3d(e.getPose()), kPoseB), 0.1 * kPi / 180.0);
        // The map camera was brought to the depth image's size.
        EXPECT_EQ(e.constraint.camera.focalLength.getItem(0), 140.0f);
        EXPECT_EQ(e.constraint.camera.imageSize.getItem(0), 160.0f);
        EXPECT_EQ(e.constraint.keyframeId.uniqueId.get(), 3);
        // Only the depth map of the image's own format may be set.
        EXPECT_EQ(c.ushort, e.constraint.depthmapUShort.pixels() != nullptr);
        EXPECT_EQ(!c.ushort, e.constraint.depthmapFloat.pixels() != nullptr);
        const ICPPoseEstimator::Measures& m = e.getMeasures();
        EXPECT_LE(m.rmse, e.maxRMSE);
        EXPECT_GE(m.coverage, e.minCoverage);
        EXPECT_GE(m.inlierRatio, e.minInlierRatio);
        EXPECT_LE(m.conditionNumber, e.maxConditionNumber);
        EXPECT_EQ(m.inlierRatio, float(e.constraint.numUsedConstraints) / float(features->pointsNormals.size()));
    }
}

// Takes the measures of a passing estimate and uses each in turn as its own threshold. Equality
// must pass and the next representable float on the strict side must fail, while the other three
// thresholds keep their defaults, which the reference estimate met.
TEST_F(ICPPoseEstimatorTest, EachTestFailsOnItsOwnAndPassesWhenMetExactly) {
    ICPPoseEstimator reference(config);
    ASSERT_TRUE(estimate(reference, *depthB));
    const ICPPoseEstimator::Measures m = reference.getMeasures();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A pointer to member lets one loop set a different threshold in each case.
        float ICPPoseEstimator::*threshold;
        float met;
        float missed;
    };
    const Case cases[] = {
        {"rmse", &ICPPoseEstimator::maxRMSE, m.rmse, std::nextafter(m.rmse, 0.0f)},
        {"coverage", &ICPPoseEstimator::minCoverage, m.coverage, std::nextafter(m.coverage, inf)},
        {"inlier ratio", &ICPPoseEstimator::minInlierRatio, m.inlierRatio, std::nextafter(m.inlierRatio, inf)},
        {"condition", &ICPPoseEstimator::maxConditionNumber, m.conditionNumber, std::nextafter(m.conditionNumber, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ICPPoseEstimator e(config);
        e.*c.threshold = c.met;
        EXPECT_TRUE(estimate(e, *depthB));
        // The comparison at the last bit works only if a repeated estimate gives identical
        // measures.
        EXPECT_EQ(e.getMeasures().rmse, m.rmse);
        // Thresholds are applied after the refinement, so changing one on the same estimator
        // alters the verdict and not the measures.
        e.*c.threshold = c.missed;
        EXPECT_FALSE(estimate(e, *depthB));
    }
}

// Fills the observed points by hand and skips the refinement, so the cell counting is tested
// alone.
TEST_F(ICPPoseEstimatorTest, CoverageCountsCellsOfFivePairedPointsOrMore) {
    ICPPoseEstimator e(config);
    e.constraint.camera = depthCamera();
    typedef ICPPoseEstimator::Constraint::ObservedICPPoint Point;
    // The centre of cell (column, row) of the 160 x 120 image at depth 2.
    auto inCell = [](int column, int row, bool rejected) {
        // Inverts the projection. Cell (3, 4) has its centre at u = 35, v = 45, which at depth 2
        // gives x = -0.643 and y = -0.214. Projected again, the column is 35 * 16 / 160 = 3.5 and
        // the row 45 * 12 / 120 = 4.5, truncated to 3 and 4.
        const float u = (float(column) + 0.5f) * 10.0f, v = (float(row) + 0.5f) * 10.0f;
        Point p;
        p.point = AR::Math::Vec3F((u - 80.0f) / 140.0f * 2.0f, (v - 60.0f) / 140.0f * 2.0f, 2.0f);
        p.normal = AR::Math::Vec3F(0, 0, 1);
        p.rejected = rejected;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<Point> points;
        int coveredCells;
    };
    std::vector<Point> fiveInOne(5, inCell(3, 4, false)), fourInOne(4, inCell(3, 4, false));
    std::vector<Point> fiveWithOneRejected = fourInOne;
    // The rejected fifth point must not count, which leaves the cell one short of covered.
    fiveWithOneRejected.push_back(inCell(3, 4, true));
    std::vector<Point> everyCell;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 16; ++c)
            for (int k = 0; k < 5; ++k) everyCell.push_back(inCell(c, r, false));
    std::vector<Point> behind = fiveInOne;
    // Negating the whole point keeps x / z and y / z, so it would land in the same cell if the
    // sign of the depth were not tested.
    for (Point& p : behind) p.point = -p.point;
    std::vector<Point> onThePlane = fiveInOne;
    // Depth zero would lead to a division by zero in the projection.
    for (Point& p : onThePlane) p.point.getItem(2) = 0.0f;
    std::vector<Point> farLeft(5, inCell(3, 4, false));
    // The column becomes a huge negative number, whose conversion to int would be undefined
    // without the bounds test.
    for (Point& p : farLeft) p.point.getItem(0) = -1e30f;
    const Case cases[] = {{"none", {}, 0},
                          {"five in one cell", fiveInOne, 1},
                          {"four in one cell", fourInOne, 0},
                          {"one of five rejected", fiveWithOneRejected, 0},
                          {"five in every cell", everyCell, 192},
                          {"behind the camera", behind, 0},
                          {"on the camera plane", onThePlane, 0},
                          {"far outside", farLeft, 0}};
    // 1 - (cells with four points or fewer) / 192.
    auto coverageOf = [](int covered) { return 1.0f - float(192 - covered) / 192.0f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e.constraint.observedPoints.clear();
        for (const Point& p : c.points) e.constraint.observedPoints.push_back(p);
        // The identity pose leaves the points in the camera frame. Equality is exact because the
        // expected value is formed with the same float operations.
        EXPECT_EQ(e.computeCoverage(AR::Math::SE3<float>()), coverageOf(c.coveredCells));
    }
    EXPECT_EQ(coverageOf(1), 1.0f - 191.0f / 192.0f);
    // Truncation toward zero: a point half a cell left of the image counts in column 0.
    e.constraint.observedPoints.clear();
    for (int k = 0; k < 5; ++k) {
        Point p = inCell(0, 4, false);
        // u = -5 gives column -0.5, which passes the lower bound of -1 and truncates to 0.
        p.point.getItem(0) = (-5.0f - 80.0f) / 140.0f * 2.0f;
        e.constraint.observedPoints.push_back(p);
    }
    EXPECT_EQ(e.computeCoverage(AR::Math::SE3<float>()), coverageOf(1));
}

// Writes the normal matrix directly. The large values below the diagonal would dominate the result
// if that triangle were read.
TEST_F(ICPPoseEstimatorTest, ConditionOfTheTranslationBlock) {
    ICPPoseEstimator e(config);
    AR::Math::Matrix<float, 6, 6>& H = e.constraint.lastNormalMatrix;
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j) H.getItem(i, j) = j < i ? 1e6f : 0.0f;  // the lower triangle is never read
    H.getItem(0, 0) = 4.0f;
    H.getItem(1, 1) = 2.0f;
    H.getItem(2, 2) = 1.0f;
    // A rotation entry, larger than the others, which must not influence the translation block.
    H.getItem(3, 3) = 100.0f;
    // The singular values are 4, 2 and 1, so the ratio is 4 / 1.
    EXPECT_FLOAT_EQ(e.getConditionNumber(), 4.0f);
    // Every point on one plane facing the camera: n n^T has rank one.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = i; j < 3; ++j) H.getItem(i, j) = 0.0f;
    // Only the z direction is constrained now. The smallest singular value is exactly zero, which
    // selects the fixed 999 over a division.
    H.getItem(2, 2) = 250.0f;
    EXPECT_EQ(e.getConditionNumber(), 999.0f);
    // A symmetric block given by its upper triangle.
    H.getItem(0, 0) = 2.0f, H.getItem(0, 1) = 1.0f, H.getItem(1, 1) = 2.0f, H.getItem(2, 2) = 1.0f;
    EXPECT_NEAR(e.getConditionNumber(), 3.0f, 1e-5f);
}

// A wall facing the camera leaves sideways translation unmeasured, since all normals point along
// the optical axis. Both views use the identity pose, so the start is already the right answer and
// the alignment itself is not what fails.
TEST_F(ICPPoseEstimatorTest, OnePlaneGivesASingularBlockAndFails) {
    DepthScene wall;
    wall.addPlane(Vec3d(0, 0, 1), 2.0);
    AR::CV::Image<float> flat;
    wall.render(depthCamera(), Pose3d(), flat);
    ICPFeatures::Ptr f(new ICPFeatures());
    f->pointsNormals = AR::CV::setICPReferenceFromDepthMap<float>(flat, AR::Math::SE3<float>(), depthCamera(), 2);
    const AR::Common::SmartPtr<AR::Common::Image> depth = wall.renderFloat(depthCamera(), Pose3d());
    ICPPoseEstimator e(config);
    e.setWeightFunction(ICPPoseEstimator::NONE);
    EXPECT_FALSE(e.estimateTransformation(depthCamera(), f, Pose(), KeyframeId(), *depth, Pose()));
    EXPECT_EQ(e.getMeasures().conditionNumber, 999.0f);
    // Full coverage shows that points were paired all over the image, so the failure does not come
    // from missing matches.
    EXPECT_EQ(e.getMeasures().coverage, 1.0f);
}

// Compares the complete list of messages, which pins down the exit that was taken as well as the
// false result.
TEST_F(ICPPoseEstimatorTest, EarlyExits) {
    ICPPoseEstimator e(config);
    const char* startLine = "INFO: ICPPoseEstimator::estimateTransformation() - start";
    {
        // A grey image: false right after the start line.
        AR::Common::SmartPtr<AR::Common::Image> grey(AR::Common::Image::create(
            AR::Math::Vec2I(160, 120), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
        // Captured only after the image exists, so the list holds nothing but the messages of the
        // call.
        VkTest::LogCapture log;
        EXPECT_FALSE(estimate(e, *grey));
        EXPECT_EQ(log.messages(), std::vector<std::string>{startLine});
    }
    {
        VkTest::LogCapture log;
        // The depth image is valid here, so the null features alone cause the exit and its extra
        // message.
        EXPECT_FALSE(e.estimateTransformation(mapCamera(), ICPFeatures::ConstPtr(), Pose(), KeyframeId(), *depthB, start));
        EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                      startLine, "INFO: ICPPoseEstimator::estimateTransformation() - dataSet invalid"}));
    }
    {
        VkTest::LogCapture log;
        // Features that exist but hold no points leave without a message of their own, before the
        // line about the constraints.
        ICPFeatures::ConstPtr empty(new ICPFeatures());
        EXPECT_FALSE(e.estimateTransformation(mapCamera(), empty, Pose(), KeyframeId(), *depthB, start));
        EXPECT_EQ(log.messages(), std::vector<std::string>{startLine});
    }
    {
        // A pose with a not-a-number cannot be refined.
        Pose broken = start;
        // One bad coordinate in a copy of the start pose is enough. The inputs are otherwise
        // valid, so the call gets as far as the refiner and fails there.
        broken.translation().getItem(1) = std::numeric_limits<float>::quiet_NaN();
        VkTest::LogCapture log;
        EXPECT_FALSE(e.estimateTransformation(mapCamera(), features, Pose(kPoseA.inverse()), KeyframeId(), *depthB,
                                              broken));
        EXPECT_EQ(log.countEnding("INFO: ICPPoseEstimator::estimateTransformation: Pose estimate failed ?"), 1);
    }
}

// The line with the measures must carry the slot, 2, and not the unique id, 3.
TEST_F(ICPPoseEstimatorTest, TheVerboseLinesNameTheSlotAndTheOutcome) {
    ICPPoseEstimator e(config);
    VkTest::LogCapture log;
    ASSERT_TRUE(estimate(e, *depthB));
    EXPECT_EQ(log.countEnding("VERBOSE: ICPPoseEstimator::estimateTransformation() constraints -  points normals 1"), 1);
    EXPECT_EQ(log.count("VERBOSE: ICPPoseEstimator::estimateTransformation,used keyframes,2,RMSE,"), 1);
    EXPECT_EQ(log.count(",coverage,"), 1);
    char expected[128];
    // The expected text is built from the refiner's own count, so the test does not depend on how
    // many iterations the scene takes.
    std::snprintf(expected, sizeof(expected), "VERBOSE: ICPPoseEstimator::estimateTransformation: succeeded after iterations %d",
                  e.refiner.iterations);
    EXPECT_EQ(log.countEnding(expected), 1);
}

// First checks which weight object each kind installs, then that estimates run with the kinds that
// are least usual.
TEST_F(ICPPoseEstimatorTest, WeightFunctions) {
    ICPPoseEstimator e(config);
    e.setWeightFunction(ICPPoseEstimator::TUKEY);
    AR::Math::Optimization::RobustWeight<float>* tukey = e.constraint.weightFunction;
    ASSERT_NE(dynamic_cast<AR::Math::Optimization::TukeyWeight<float>*>(tukey), nullptr);
    // A freshly made weight starts with a threshold of 1e30, far above any residual in these
    // scenes.
    EXPECT_EQ(dynamic_cast<AR::Math::Optimization::TukeyWeight<float>*>(tukey)->threshold, 1e30f);
    e.setWeightFunction(ICPPoseEstimator::TUKEY_SINGLE);
    // The same address as before, because both Tukey kinds share one member.
    EXPECT_EQ(e.constraint.weightFunction, tukey);
    e.setWeightFunction(ICPPoseEstimator::HUBER_SINGLE);
    auto* huber = dynamic_cast<AR::Math::Optimization::HuberWeight<float>*>(e.constraint.weightFunction);
    ASSERT_NE(huber, nullptr);
    EXPECT_EQ(huber->cutoff, 1e30f);
    EXPECT_EQ(huber->squaredCutoff, 1e30f);
    e.setWeightFunction(ICPPoseEstimator::NONE);
    EXPECT_EQ(e.constraint.weightFunction, nullptr);
    e.setWeightFunction(ICPPoseEstimator::TUKEY);
    {
        VkTest::LogCapture log;
        // The assertion is recorded by the capture and the test goes on, so the pointer can be
        // checked afterwards.
        e.setWeightFunction(7);
        EXPECT_EQ(log.countEnding("ERROR: ICPKeyframeTracker::setWeightFunction unknwon weight function type 7"), 1);
        EXPECT_EQ(log.asserts("false"), 1);
    }
    EXPECT_EQ(e.constraint.weightFunction, tukey);

    // An estimate with an unknown kind goes on with the weight installed before,
    // and one without any weight runs as well.
    for (int kind : {7, int(ICPPoseEstimator::NONE), int(ICPPoseEstimator::HUBER_SINGLE)}) {
        SCOPED_TRACE(kind);
        ICPPoseEstimator f(config);
        f.setWeightFunction(ICPPoseEstimator::TUKEY);
        // The estimate installs the weight named by this field itself. The Tukey weight set just
        // before therefore survives only for the unknown kind 7 and is replaced for the other two.
        f.weightFunction = kind;
        VkTest::LogCapture log;
        // The verdict is ignored on purpose: the thresholds are not the subject here, only that
        // enough points are used and the pose comes within 1 cm.
        estimate(f, *depthB);
        EXPECT_GT(f.constraint.numUsedConstraints, 500u);
        EXPECT_LT(translationError(Pose3d(f.getPose()), kPoseB), 0.01);
        EXPECT_EQ(log.asserts("false"), kind == 7 ? 1 : 0);
    }
}

}  // namespace
}  // namespace SFMD_Helpers
}  // namespace SLAM
