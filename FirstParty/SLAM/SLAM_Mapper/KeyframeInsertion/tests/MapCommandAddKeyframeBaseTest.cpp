// The keyframe-insertion base: candidates to map points, correspondences,
// tracker matches with the epipolar cross-check, and depth-image inverse depths.
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"

#include "SearchScene.h"

#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;
using SlamSearchTest::SearchScene;

namespace SLAM {
namespace Mapper {

namespace {

// The base with its two pure operations, for tests.
class TestAddKeyframeCommand : public MapCommandAddKeyframeBase {
public:
    TestAddKeyframeCommand(Config_Vesko& config, const CameraVector& cameras, const FrameInfoVector& frames)
        : MapCommandAddKeyframeBase(MapId(), config, cameras, frames) {}
    AR::Common::String describe() override { return AR::Common::String("TestAddKeyframeCommand"); }
    // Needed to make the class concrete; the tests call the base's methods directly.
    int execute(Mapper*) override { return 1; }
};

// The pose maps world to camera coordinates, and dividing by z gives the point on the plane z = 1.
// P must not have z = 0 in the camera.
Vec2F normalised(const Pose& pose, const Vec3F& P) {
    const Vec3F X = pose * P;
    return Vec2F(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2));
}

// Shared setup: a scene with one pinhole camera, listed twice so that commands can work on camera
// index 0 and 1, and a frame info for each. Declaring quiet first means that the log capture
// exists before the scene is built and outlives it.
class AddKeyframeBaseTest : public ::testing::Test {
protected:
    // The focal length is a power of two, so dividing by it is exact in float and tests can state
    // pixel positions without rounding error.
    explicit AddKeyframeBaseTest(float f = 512.0f)
        : quiet(AR::Common::Logger::LEVEL_WARNING), scene(SlamSearchTest::pinholeCamera(640, 480, f), 0.004f) {
        cameras.push_back(scene.camera);
        cameras.push_back(scene.camera);
        FrameInfo frame;
        // Expected again as the creation frame index of the new map points.
        frame.frameIndex = 17;
        frames.push_back(frame);
        frames.push_back(frame);
    }

    VkTest::LogCapture quiet;
    SearchScene scene;
    MapCommandAddKeyframeBase::CameraVector cameras;
    MapCommandAddKeyframeBase::FrameInfoVector frames;
};

}  // namespace

TEST_F(AddKeyframeBaseTest, TypeAndProperties) {
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    EXPECT_STREQ("MapCommandAddKeyframeBase", MapCommandAddKeyframeBase::getClassTypeName());
    // The type check must hold for the base and also for the base's own parent.
    EXPECT_TRUE(command.isOfType(MapCommandAddKeyframeBase::getClassType()));
    EXPECT_TRUE(command.isOfType(MapCommand::getClassType()));
    EXPECT_EQ(2u, command.getProperties());
}

// Builds candidates from exact projections of known points, so that triangulation has to return
// those points. The fields starting with "other" describe the view of k1, the rest that of k2, the
// keyframe passed to addMapPoints.
TEST_F(AddKeyframeBaseTest, CandidatesOfTwoKeyframesBecomeTriangulatedMapPoints) {
    SourceKeyframe* k1 = scene.addKeyframe(1, poseAt(Vec3F(-0.1f, 0.02f, 0.0f), 0.01f, -0.02f, 0.0f));
    SourceKeyframe* k2 = scene.addKeyframe(2, poseAt(Vec3F(0.12f, -0.03f, 0.05f), -0.02f, 0.03f, 0.01f));
    const Vec3F truth[] = {Vec3F(0.1f, 0.2f, 2.0f), Vec3F(-0.3f, 0.1f, 1.5f), Vec3F(0.25f, -0.2f, 3.0f),
                           Vec3F(0.0f, 0.0f, 2.5f)};
    MapPointCandidateVector candidates;
    for (const Vec3F& P : truth) {
        MapPointCandidate c;
        c.otherKeyframeId = KeyframeId::UniqueId(1);
        c.otherPosCam = normalised(k1->getPose(), P);
        c.otherPosPix = scene.project(k1->getPose(), P);
        c.otherInvDepth = 1.0f / (k1->getPose() * P).getItem(2);
        c.posCam = normalised(k2->getPose(), P);
        c.posPix = scene.project(k2->getPose(), P);
        c.invDepth = 1.0f / (k2->getPose() * P).getItem(2);
        c.position = Vec3F(9.0f, 9.0f, 9.0f);  // replaced by triangulation
        // Arbitrary values that differ from each other, to show that both are carried over to the
        // right field of the map point.
        c.flag = 5;
        c.code = 7;
        candidates.push_back(c);
    }
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    // Captures at info level, as the fixture's capture is set to warnings. It must exist before
    // the call whose message is counted.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(command.addMapPoints(candidates, 0, k2, scene.map));
    EXPECT_EQ(1, log.countExactly("AR INFO: MapCommandAddKeyframeBase::addMapPoints: 4 map points added"));
    ASSERT_EQ(4u, scene.map->getMapPointSet().size());
    // Pairing by a running index relies on the map returning its points in the order in which they
    // were added.
    uint32_t i = 0;
    for (const SourceMapPoint::Ptr& p : scene.map->getMapPointSet().getMapPoints()) {
        const Vec3F e = p->getPosition() - truth[i];
        // The tolerance is relative to the point's distance from the origin: for (0, 0, 2.5) it is
        // 0.00025.
        EXPECT_LT(AR::Math::length(e), 1e-4f * AR::Math::length(truth[i])) << i;
        EXPECT_EQ(2u, p->getNumObservations());
        EXPECT_NE(nullptr, p->getObservationForKeyframe(k1->getId()));
        EXPECT_NE(nullptr, p->getObservationForKeyframe(k2->getId()));
        EXPECT_EQ(17, p->getCreationFrameIndex());
        EXPECT_EQ(5, p->getCandidateFlag());
        EXPECT_EQ(7u, p->getCandidateCode());
        // A zero normal sets nothing; the observations' directions give status 2.
        EXPECT_EQ(SourceMapPoint::AVERAGE_VIEWING_DIRECTION, p->getNormalStatus());
        ++i;
    }
    EXPECT_EQ(4u, k1->getNumObservations());
    EXPECT_EQ(4u, k2->getNumObservations());

    // A requested id that exists is skipped; an empty list adds none.
    MapPointCandidateVector again;
    again.push_back(candidates[0]);
    again[0].requestedId = int32_t(scene.map->getMapPointSet().getMapPoints().begin()->get()->getId().uniqueId.get());
    command.addMapPoints(again, 0, k2, scene.map);
    command.addMapPoints(MapPointCandidateVector(), 0, k2, scene.map);
    // Each of the two calls logs its own message with 0, hence the count of 2.
    EXPECT_EQ(2, log.countExactly("AR INFO: MapCommandAddKeyframeBase::addMapPoints: 0 map points added"));
    EXPECT_EQ(4u, scene.map->getMapPointSet().size());
    // A point behind a keyframe is dropped.
    MapPointCandidateVector behind;
    behind.push_back(candidates[0]);
    behind[0].posCam = Vec2F(-behind[0].posCam.getItem(0), -behind[0].posCam.getItem(1));
    // No second view and a known position, so the given position is taken instead of a
    // triangulated one. It lies one unit behind k2, at z = -1 in its camera coordinates.
    behind[0].otherKeyframeId = KeyframeId::INVALID_UNIQUEID;
    behind[0].positionKnown = true;
    behind[0].position = k2->getInversePose() * Vec3F(0.0f, 0.0f, -1.0f);
    command.addMapPoints(behind, 0, k2, scene.map);
    EXPECT_EQ(4u, scene.map->getMapPointSet().size());
    EXPECT_EQ(4u, k2->getNumObservations());
}

// Checks the capacity of the observation list as well as its size: the room is made once for the
// whole batch, not step by step. The second argument of addMapPoints selects the camera whose
// counter goes up.
TEST_F(AddKeyframeBaseTest, TheKeyframesObservationRoomGrowsFirstAndEachCameraCountsItsPoints) {
    SourceKeyframe* k1 = scene.addKeyframe(1, poseAt(Vec3F(-0.1f, 0.02f, 0.0f), 0.01f, -0.02f, 0.0f));
    SourceKeyframe* k2 = scene.addKeyframe(2, poseAt(Vec3F(0.12f, -0.03f, 0.05f), -0.02f, 0.03f, 0.01f));
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    EXPECT_EQ(0u, command.getNumAddedMapPoints(0));
    EXPECT_EQ(0u, command.getNumAddedMapPoints(1));
    // Forty candidates of points seen by both keyframes.
    MapPointCandidateVector candidates;
    for (int i = 0; i < 40; ++i) {
        // x and the depth change with every step, so the forty points are distinct: x runs from
        // -0.4 to 0.38 and z from 2.0 to 2.39.
        const Vec3F P(-0.4f + 0.02f * float(i), 0.1f * float(i % 3), 2.0f + 0.01f * float(i));
        MapPointCandidate c;
        c.otherKeyframeId = KeyframeId::UniqueId(1);
        c.otherPosCam = normalised(k1->getPose(), P);
        c.otherPosPix = scene.project(k1->getPose(), P);
        c.posCam = normalised(k2->getPose(), P);
        c.posPix = scene.project(k2->getPose(), P);
        candidates.push_back(c);
    }
    ASSERT_TRUE(command.addMapPoints(candidates, 0, k2, scene.map));
    EXPECT_EQ(40u, k2->getNumObservations());
    EXPECT_EQ(40u, command.getNumAddedMapPoints(0));
    // Candidates whose requested ids all exist add nothing, but the room for
    // them is made before the walk: size plus candidates. (Keyframes come from
    // a pool and keep their room: more candidates than the room there is.)
    std::vector<uint32_t> ids;
    for (const SourceMapPoint::Ptr& p : scene.map->getMapPointSet().getMapPoints()) ids.push_back(p->getId().uniqueId.get());
    ASSERT_EQ(40u, ids.size());
    const uint32_t room = k2->getObservations().capacity();
    MapPointCandidateVector again;
    // The bound is inclusive, which gives room + 1 candidates. Together with the 40 observations
    // already held this always exceeds the present capacity, whatever the pool left there.
    for (uint32_t i = 0; i <= room; ++i) {
        again.push_back(candidates[i % 40]);
        again[i].requestedId = int32_t(ids[i % 40]);
    }
    ASSERT_TRUE(command.addMapPoints(again, 1, k2, scene.map));
    EXPECT_EQ(40u, k2->getNumObservations());
    // Exact, not rounded up: with a room of 64 there are 65 candidates, and the capacity becomes
    // 40 + 65 = 105.
    EXPECT_EQ(40u + again.size(), k2->getObservations().capacity());
    EXPECT_EQ(40u, command.getNumAddedMapPoints(0));
    EXPECT_EQ(0u, command.getNumAddedMapPoints(1));
    // Room that is there already is left alone.
    again.resize(10);
    ASSERT_TRUE(command.addMapPoints(again, 1, k2, scene.map));
    EXPECT_EQ(41u + room, k2->getObservations().capacity());
    // The matches of a keyframe get their room the same way.
    SourceKeyframe* k3 = scene.addKeyframe(3, poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    ObservedMapPointVector matches;
    // One more than k3 can hold, so the list must grow to exactly this size. The default matches
    // name no usable point and therefore add no observation.
    matches.resize(k3->getObservations().capacity() + 1);
    ASSERT_TRUE(command.addAllMapPointsObservations(matches, k3, scene.map));
    EXPECT_EQ(0u, k3->getNumObservations());
    EXPECT_EQ(matches.size(), k3->getObservations().capacity());
}

// First checks the conversion field by field, then feeds the result to addMapPoints, the same
// order in which the depth command uses the two methods.
TEST_F(AddKeyframeBaseTest, ConvertPointsFillsACandidateSeenByOneKeyframe) {
    MapPointCandidateFromOneKeyframeVector in;
    MapPointCandidateFromOneKeyframe one;
    one.posPix = Vec2F(100.0f, 200.0f);
    // The values fit together: the ray (-0.4, -0.1, 1) divided by the inverse depth 0.5 gives the
    // position (-0.8, -0.2, 2).
    one.posCam = Vec2F(-0.4f, -0.1f);
    one.invDepth = 0.5f;
    one.keyframeUniqueId = 3;
    one.keyframeSlot = 0;
    one.position = Vec3F(-0.8f, -0.2f, 2.0f);
    one.normal = Vec3F(0.0f, 0.0f, -1.0f);
    in.push_back(one);
    MapPointCandidateVector out;
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    ASSERT_TRUE(command.convertPoints(in, out));
    ASSERT_EQ(1u, out.size());
    const MapPointCandidate& c = out[0];
    EXPECT_EQ(Vec2F(100.0f, 200.0f), c.posPix);
    EXPECT_EQ(Vec2F(-0.4f, -0.1f), c.posCam);
    EXPECT_EQ(0.5f, c.invDepth);
    EXPECT_EQ(Vec3F(-0.8f, -0.2f, 2.0f), c.position);
    EXPECT_EQ(Vec3F(0.0f, 0.0f, -1.0f), c.normal);
    // Fillers for the second view that does not exist. Its invalid id and the positionKnown flag
    // are what tell addMapPoints to keep the position.
    EXPECT_EQ(Vec2F(-1.0f, -1.0f), c.otherPosPix);
    EXPECT_EQ(Vec2F(-1.0f, -1.0f), c.otherPosCam);
    EXPECT_EQ(1.0f, c.otherInvDepth);
    EXPECT_TRUE(c.positionKnown);
    EXPECT_EQ(KeyframeId::INVALID_UNIQUEID, c.otherKeyframeId);
    EXPECT_EQ(-1, c.requestedId);
    EXPECT_EQ(2, c.code);
    EXPECT_EQ(0, c.flag);

    // Such a candidate keeps its position and is observed by the new keyframe only.
    SourceKeyframe* k = scene.addKeyframe(1, Pose());
    ASSERT_TRUE(command.addMapPoints(out, 0, k, scene.map));
    ASSERT_EQ(1u, scene.map->getMapPointSet().size());
    const SourceMapPoint& p = **scene.map->getMapPointSet().getMapPoints().begin();
    EXPECT_EQ(Vec3F(-0.8f, -0.2f, 2.0f), p.getPosition());
    EXPECT_EQ(1u, p.getNumObservations());
    EXPECT_EQ(SourceMapPoint::AVERAGE_VIEWING_DIRECTION, p.getNormalStatus());
    EXPECT_TRUE(p.getHasMeasuredPosition());
    EXPECT_EQ(1u, k->getNumObservations());
}

TEST_F(AddKeyframeBaseTest, CorrespondenceWithinThreePixelsBecomesAnObservation) {
    struct Case {
        float offset;
        bool inlier;
    } cases[] = {{3.0f, true}, {3.01f, false}, {-2.0f, true}, {NAN, true}};
    SourceKeyframe::Ptr keyframe(scene.addKeyframe(1, Pose()));
    // (0.25, 0.125, 2) projects to (384, 272) exactly with f = 512.
    const Vec3F P(0.25f, 0.125f, 2.0f);
    // Each case adds one first, so the ids run from 1001 to 1004 and no case meets the point of
    // another.
    int id = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        MapCommandAddKeyframeBase::CorrespondencesPerCamera correspondences;
        correspondences.resize(1);
        MapCommandAddKeyframeBase::Correspondence corr;
        corr.object = P;
        // Inverse of the projection, from pixel to normalised coordinates. An offset of 3 gives
        // (387 - 320) / 512 = 67 / 512, which float holds exactly.
        corr.observation = Vec2F((384.0f + c.offset - 320.0f) / 512.0f, (272.0f - 240.0f) / 512.0f);
        // The metadata becomes the unique id of the map point, by which the point is looked up
        // below.
        corr.metadata = ++id;
        correspondences[0].push_back(corr);
        MapCommandAddKeyframeBase::KeyframePtrVector keyframes;
        keyframes.push_back(keyframe);
        TestAddKeyframeCommand command(scene.config, cameras, frames);
        // The keyframe is shared by the cases and collects observations, so the check compares
        // with the count before the call.
        const uint32_t before = keyframe->getNumObservations();
        ASSERT_TRUE(command.addCorrespondences(correspondences, keyframes, scene.map, true));
        const SourceMapPoint* p = scene.map->getMapPointSet().getMapPoint(MapPointId(MapPointId::UniqueId(uint32_t(id))));
        EXPECT_EQ(c.inlier, p != nullptr);
        EXPECT_EQ(before + (c.inlier ? 1u : 0u), keyframe->getNumObservations());
        if (p == nullptr) continue;
        EXPECT_EQ(P, p->getPosition());
        EXPECT_EQ(2, p->getCreationSource());
        EXPECT_TRUE(p->isConstant());
        EXPECT_TRUE(p->getHasMeasuredPosition());
        // Created with status 0; its first observation's direction gives 2.
        EXPECT_EQ(SourceMapPoint::AVERAGE_VIEWING_DIRECTION, p->getNormalStatus());
        const SourceMapPoint::Observation* o = p->getObservationForKeyframe(keyframe->getId());
        ASSERT_NE(nullptr, o);
        // The keyframe has no depth image here, and 0 is also what inverseDepthAt returns in that
        // case.
        EXPECT_EQ(0.0f, o->invDepth);
        // A NaN pixel compares unequal to everything, so EXPECT_NEAR would fail for that case.
        if (!std::isnan(c.offset)) {
            EXPECT_NEAR(384.0f + c.offset, o->posPix.getItem(0), 1e-3f);
        }
    }
    // A second correspondence of an existing point adds an observation, no point.
    const uint32_t points = scene.map->getMapPointSet().size();
    MapCommandAddKeyframeBase::CorrespondencesPerCamera again;
    again.resize(1);
    MapCommandAddKeyframeBase::Correspondence corr;
    corr.object = P;
    // Normalised form of pixel (384, 272), the exact projection of P. The id 1001 used below was
    // created by the first case.
    corr.observation = Vec2F(64.0f / 512.0f, 32.0f / 512.0f);
    corr.metadata = 1001;
    again[0].push_back(corr);
    MapCommandAddKeyframeBase::KeyframePtrVector keyframes;
    keyframes.push_back(keyframe);
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    command.addCorrespondences(again, keyframes, scene.map, false);
    EXPECT_EQ(points, scene.map->getMapPointSet().size());
}

// Covers both depth formats and the inputs that must give 0: an empty sample, a negative depth and
// an image that holds no depth. The 16-bit value counts thousandths, so 500 is 0.5 and its inverse
// 2, while the float 0.25 is used as it is and gives 4.
TEST_F(AddKeyframeBaseTest, InverseDepthFromTheKeyframesDepthImage) {
    SourceKeyframe* k = scene.addKeyframe(1, Pose());
    struct Case {
        AR::Common::PIXEL_FORMAT format;
        float stored;
        float expected;
    } cases[] = {{AR::Common::PIXEL_FORMAT_DEPTH_USHORT, 500.0f, 2.0f}, {AR::Common::PIXEL_FORMAT_DEPTH_USHORT, 0.0f, 0.0f},
                 {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 0.25f, 4.0f},   {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 0.0f, 0.0f},
                 {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, -1.0f, 0.0f},   {AR::Common::PIXEL_FORMAT_GRAYSCALE, 9.0f, 0.0f}};
    for (const Case& c : cases) {
        // 320 x 240 for the 640 x 480 image, rows padded: sample at (101, 51) for pixel (203.9, 103.9).
        AR::Common::SmartPtr<AR::Common::Image> depth(AR::Common::Image::create(
            AR::Math::Vec2I(320, 240), AR::Math::Vec2I(336, 240), c.format, AR::Common::MEMORY_ALIGNMENT_16));
        for (int y = 0; y < 240; ++y) std::memset(depth->getPixels() + y * depth->getStride(), 0, size_t(depth->getStride()));
        uint8_t* row = depth->getPixels() + 51 * depth->getStride();
        if (c.format == AR::Common::PIXEL_FORMAT_DEPTH_USHORT)
            reinterpret_cast<uint16_t*>(row)[101] = uint16_t(c.stored);
        else if (c.format == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT)
            reinterpret_cast<float*>(row)[101] = c.stored;
        else
            row[101] = uint8_t(c.stored);
        k->setDepthImage(depth.get());
        EXPECT_EQ(c.expected, MapCommandAddKeyframeBase::inverseDepthAt(*k, Vec2F(203.9f, 103.9f))) << c.stored;
        // Detaches the image before the local pointer to it goes out of scope. After the last case
        // this leaves the keyframe without depth, which the final check needs.
        k->setDepthImage(nullptr);
    }
    EXPECT_EQ(0.0f, MapCommandAddKeyframeBase::inverseDepthAt(*k, Vec2F(203.9f, 103.9f)));
}

// The distance against the fundamental matrix of the two views: l = K^-T [t]x R x.
TEST_F(AddKeyframeBaseTest, EpipolarDistanceIsThePointToLineDistance) {
    SourceKeyframe* a = scene.addKeyframe(1, poseAt(Vec3F(-0.05f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f));
    SourceKeyframe* b = scene.addKeyframe(2, poseAt(Vec3F(0.07f, 0.01f, 0.02f), 0.01f, -0.03f, 0.02f));
    // Leads from a's camera to the world and on to b's camera, so R and t move a point seen by a
    // into b's coordinates.
    const Pose ba = b->getPose() * a->getInversePose();
    const AR::Math::Matrix33F R(ba.rotation());
    const Vec3F t = ba.translation();
    const float f = 512.0f, cx = 320.0f, cy = 240.0f;
    struct Case {
        // p is a normalised position in the first view, q a pixel in the second.
        Vec2F p, q;
    } cases[] = {{Vec2F(0.1f, 0.05f), Vec2F(400.0f, 250.0f)},
                 {Vec2F(-0.2f, 0.1f), Vec2F(100.0f, 300.0f)},
                 {Vec2F(0.0f, 0.0f), Vec2F(320.0f, 240.0f)},
                 {Vec2F(0.3f, -0.25f), Vec2F(600.0f, 20.0f)}};
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    for (const Case& c : cases) {
        const Vec3F x(c.p.getItem(0), c.p.getItem(1), 1.0f);
        const Vec3F Rx = R * x;
        // The cross product of t and Rx is normal to the plane through both camera centres and the
        // viewing ray, which makes it the epipolar line in b's normalised coordinates.
        const Vec3F e(t.getItem(1) * Rx.getItem(2) - t.getItem(2) * Rx.getItem(1),
                      t.getItem(2) * Rx.getItem(0) - t.getItem(0) * Rx.getItem(2),
                      t.getItem(0) * Rx.getItem(1) - t.getItem(1) * Rx.getItem(0));
        // K^-T e for K = [f 0 cx; 0 f cy; 0 0 1].
        const double l0 = e.getItem(0) / f, l1 = e.getItem(1) / f;
        const double l2 = -cx * e.getItem(0) / f - cy * e.getItem(1) / f + e.getItem(2);
        const double expected =
            std::fabs(l0 * c.q.getItem(0) + l1 * c.q.getItem(1) + l2) / std::sqrt(l0 * l0 + l1 * l1);
        // An absolute part for distances near 0 plus a relative one: at 100 pixels the tolerance
        // is 0.012.
        EXPECT_NEAR(expected, command.computeEpipolarDistance(*a, *b, c.p, c.q), 2e-3 + 1e-4 * expected);
    }
}

// Stereo pair as cameras 0 and 1: a located match of camera 1 that contradicts
// camera 0's match puts status 11 on both; camera 0 never tests.
TEST_F(AddKeyframeBaseTest, EpipolarConflictRejectsBothMatches) {
    scene.config.Mapper.Stereo.enabled = true;
    scene.config.Mapper.KeyframeCreator.epipolarConstraintEnabled = true;
    SourceKeyframe* ref = scene.addKeyframe(1, poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    // The pair has equal angles and is 0.06 apart along x, so epipolar lines run almost
    // horizontally in the right image.
    SourceKeyframe::Ptr left(scene.addKeyframe(2, poseAt(Vec3F(0.02f, 0.01f, 0.03f), 0.0f, 0.01f, 0.0f)));
    SourceKeyframe::Ptr right(scene.addKeyframe(3, poseAt(Vec3F(0.08f, 0.01f, 0.03f), 0.0f, 0.01f, 0.0f)));
    std::vector<SourceMapPoint*> points;
    for (const Vec2F& px : {Vec2F(250.0f, 200.0f), Vec2F(400.0f, 300.0f), Vec2F(330.0f, 150.0f)})
        points.push_back(scene.addPoint(scene.planePoint(ref->getPose(), px), Vec3F(0, 0, -1), {ref}));

    TestAddKeyframeCommand command(scene.config, cameras, frames);
    // The position in this list is the camera index: left is camera 0, right is camera 1.
    command.getNewKeyframes().push_back(left);
    command.getNewKeyframes().push_back(right);
    MapCommandAddKeyframeBase::MatchesPerCamera matches;
    MapCommandAddKeyframeBase::FoundIdsPerCamera found;

    // Camera 0: tracker matches, the first 40 pixels off its true position.
    ObservedMapPointVector tracker;
    for (size_t i = 0; i < points.size(); ++i) {
        ObservedMapPoint m;
        m.mapPointId = points[i]->getId().uniqueId.get();
        m.posPix = scene.project(left->getPose(), points[i]->getPosition());
        // The shift is vertical, across the nearly horizontal epipolar line. A shift in x would
        // slide along the line and go unnoticed.
        if (i == 0) m.posPix = m.posPix + Vec2F(0.0f, 40.0f);
        // Computed after the shift, so that the normalised and the pixel position describe the
        // same wrong place.
        m.posCam = Vec2F((m.posPix.getItem(0) - 320.0f) / 512.0f, (m.posPix.getItem(1) - 240.0f) / 512.0f);
        m.status = ObservedMapPoint::STATUS_FOUND;
        tracker.push_back(m);
    }
    // Camera 0 goes first with tracker matches only. Its list has to be filled before camera 1 can
    // be compared with it.
    ASSERT_TRUE(command.populateMapPointMatches(tracker, MapPointUniqueIdVector(), 0, Vec2FVector(), scene.map, matches,
                                                found));
    ASSERT_EQ(3u, matches[0].size());
    EXPECT_EQ(3u, command.getNumFromTracker());

    // Camera 1: the same points untracked, searched in the right image.
    MapPointUniqueIdVector ids;
    Vec2FVector predicted;
    for (SourceMapPoint* p : points) {
        ids.push_back(p->getId().uniqueId);
        // Entry i belongs to ids[i], so the two lists must be filled together.
        predicted.push_back(scene.project(right->getPose(), p->getPosition()));
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(command.populateMapPointMatches(ObservedMapPointVector(), ids, 1, predicted, scene.map, matches, found));
    // The match of camera 0 stays in its list and is only marked, so the other entries keep their
    // indices.
    EXPECT_EQ(ObservedMapPoint::STATUS_EPIPOLAR_REJECTED, matches[0][0].status);
    EXPECT_EQ(ObservedMapPoint::STATUS_FOUND, matches[0][1].status);
    EXPECT_EQ(ObservedMapPoint::STATUS_FOUND, matches[0][2].status);
    ASSERT_EQ(2u, matches[1].size());  // the conflicting match is dropped
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ObservedMapPoint::STATUS_FOUND, matches[1][i].status);
        // The first point was dropped from camera 1's list, so entry i belongs to prediction i +
        // 1.
        EXPECT_LT(AR::Math::length(matches[1][i].posPix - predicted[i + 1]), 1.0f);
    }
    EXPECT_EQ(2u, found[1].size());
    EXPECT_EQ(2u, command.getNumFound());
    EXPECT_EQ(3u, command.getNumVisibleSearched());
    // The counts are those of this call: none from the tracker, three searched and two kept. The
    // three tracker matches of camera 0 are not repeated.
    EXPECT_EQ(1, log.countExactly("AR INFO: MapCommandAddKeyframeBase::populateMapPointMatches: 2 new observations ( 0 "
                                  "from tracker 3 visible map points tried tracking 2 tracked)"));

    // Camera 0 never tests, whatever lies in camera 1's list.
    MapCommandAddKeyframeBase::MatchesPerCamera others;
    others.resize(2);
    ObservedMapPoint wrong = matches[1][0];
    // Moved 60 pixels across the epipolar line, which would be a clear conflict if camera 0 did
    // test. Its status must stay unchanged and all three points must be found.
    wrong.posPix = wrong.posPix + Vec2F(0.0f, 60.0f);
    others[1].push_back(wrong);
    MapCommandAddKeyframeBase::FoundIdsPerCamera found0;
    command.populateMapPointMatches(ObservedMapPointVector(), ids, 0, predicted, scene.map, others, found0);
    EXPECT_EQ(ObservedMapPoint::STATUS_FOUND, others[1][0].status);
    EXPECT_EQ(3u, found0[0].size());
}

// Mixes four inputs: a good match, a match to an outlier, a match to an unknown id and an
// untracked point that has to be searched. Two observations result, one from the tracker and one
// from the search.
TEST_F(AddKeyframeBaseTest, ObservationsFromMatchesAndSearches) {
    SourceKeyframe* ref = scene.addKeyframe(1, poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    SourceKeyframe* k = scene.addKeyframe(2, poseAt(Vec3F(0.03f, 0.0f, 0.02f), 0.0f, 0.01f, 0.0f));
    std::vector<SourceMapPoint*> points;
    for (const Vec2F& px : {Vec2F(250.0f, 200.0f), Vec2F(400.0f, 300.0f), Vec2F(330.0f, 150.0f)})
        points.push_back(scene.addPoint(scene.planePoint(ref->getPose(), px), Vec3F(0, 0, -1), {ref}));
    scene.map->getMapPointSet().makeMapPointOutlier(points[1]->getId());
    ObservedMapPointVector matches;
    for (SourceMapPoint* p : {points[0], points[1]}) {
        ObservedMapPoint m;
        m.mapPointId = p->getId().uniqueId.get();
        m.posPix = scene.project(k->getPose(), p->getPosition());
        m.status = ObservedMapPoint::STATUS_FOUND;
        matches.push_back(m);
    }
    ObservedMapPoint missing;
    // An id that no point of the scene has. It leads to a warning, yet the call still returns true
    // and handles the rest.
    missing.mapPointId = 4711;
    missing.status = ObservedMapPoint::STATUS_FOUND;
    matches.push_back(missing);
    MapPointUniqueIdVector untracked;
    untracked.push_back(points[2]->getId().uniqueId);
    TestAddKeyframeCommand command(scene.config, cameras, frames);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(command.addObservations(matches, untracked, 0, k, scene.map));
    EXPECT_EQ(1, log.countExactly("AR WARNING: MapCommandAddKeyframeBase::addObservations(): Cannot find map point 4711"));
    EXPECT_EQ(1, log.countExactly("AR INFO: MapCommandAddKeyframeBase::addObservations(): Not adding map point " +
                                  std::to_string(points[1]->getId().uniqueId.get()) + " - since it is already an outlier"));
    EXPECT_EQ(1, log.countExactly("AR INFO: MapCommandAddKeyframeBase::addObservations: 2 new observations (1 from "
                                  "tracker 1 more)"));
    EXPECT_EQ(2u, k->getNumObservations());
    const SourceMapPoint::Observation* o = points[2]->getObservationForKeyframe(k->getId());
    ASSERT_NE(nullptr, o);
    // The point came in as a bare id, so its pixel position was found by searching the image; it
    // must lie within one pixel of the true projection.
    EXPECT_LT(AR::Math::length(o->posPix - scene.project(k->getPose(), points[2]->getPosition())), 1.0f);
    MapCommandAddKeyframeBase::logMapStatus(scene.map);
    // The outlier still counts as a current map point, hence 3 and not 2, and nothing counts as
    // removed.
    EXPECT_EQ(1, log.count("MAPPOINTS current: 3 ever-added: 3 ever-removed: 0 | KEYFRAMES current: 2 ever-added: 2 "
                           "ever-removed: 0"));
}

}  // namespace Mapper
}  // namespace SLAM
