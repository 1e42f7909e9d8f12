/*
 * Builds a map whose geometry is known exactly, so that results can be compared with true pixels
 * and true plane points. The constructor adds the second camera, then the keyframes, then the grid
 * points, because each step relies on the one before. project() and planePoint() convert between
 * the plane and a keyframe's pixels, and MapAccess hands the finished map to the tasks under test.
 */
#include "DensifyScene.h"

#include "SLAM/common/MapIdentifiers.h"

namespace DensifyTest {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

namespace {

// Position and turn in the order poseAt() takes them. Row i becomes keyframe i; the eighth
// keyframe has no row because its pose depends on the options.
struct KeyframePlacement {
    float x, y, z;
    float ax, ay, az;
};

// Spread over half a metre, each turned a little: rays meet the plane at up to
// about 8 degrees.
const KeyframePlacement kPlacements[DensifyScene::NUM_KEYFRAMES - 1] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},          {0.15f, 0.0f, 0.0f, 0.01f, -0.02f, 0.0f},
    {-0.15f, 0.05f, 0.0f, -0.01f, 0.03f, 0.01f},   {0.05f, 0.15f, 0.02f, 0.03f, 0.0f, -0.01f},
    {-0.05f, -0.15f, -0.02f, -0.02f, 0.01f, 0.0f}, {0.22f, -0.1f, 0.05f, -0.01f, -0.03f, 0.02f},
    {-0.22f, -0.05f, -0.05f, 0.02f, 0.04f, -0.02f}};

// The secondary sits this far right of keyframe 1, as a stereo rig's second camera.
const float kStereoBaseline = 0.1f;
// Grid points must lie this far inside every image.
const float kGridMargin = 16.0f;

bool inside(const SLAM::Camera& camera, const Vec2F& p, float margin) {
    // Both limits are inclusive: with a margin of 16 and a width of 320, x may run from 16 to 304.
    return p.getItem(0) >= margin && p.getItem(0) <= camera.imageSize.getItem(0) - margin && p.getItem(1) >= margin &&
           p.getItem(1) <= camera.imageSize.getItem(1) - margin;
}

}  // namespace

bool MapAccess::requestExclusiveSourceMapAccess(const SLAM::MapId& mapId,
                                                SLAM::Mapper::ExclusiveSourceMapAccessor* accessor) {
    // Refused requests count too. Maps are matched by name alone, so an id from before a clear of
    // the map is still granted.
    ++requests;
    if (!accessor || !mapId.hasSameName(map->getMapId())) return false;
    // The accessor is called on the caller's thread, within the request, and true is returned only
    // after that call has come back.
    accessor->onExclusiveSourceMapAccess(map, &copyMaker);
    return true;
}

// access is initialised from scene.map, so scene must stay declared before access in the class.
DensifyScene::DensifyScene(const Options& o, SLAM::SourceMap* external)
    : options(o),
      scene(SlamSearchTest::pinholeCamera(o.width, o.height, o.focal), o.texelSize, external),
      secondary(nullptr),
      access(scene.map) {
    SLAM::Camera second;
    // At the default options this gives a focal length of 230.4 and a principal point of (146,
    // 129), against 256 for the first camera, so using the wrong camera shifts pixels noticeably.
    second.set(SLAM::Camera::Vec2(float(o.width), float(o.height)), SLAM::Camera::Vec2(0.9f * o.focal, 0.9f * o.focal),
               SLAM::Camera::Vec2(float(o.width / 2) - 14.0f, float(o.height / 2) + 9.0f),
               SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    scene.map->getCameras().push_back(second);

    for (uint32_t i = 0; i + 1 < NUM_KEYFRAMES; ++i) {
        const KeyframePlacement& p = kPlacements[i];
        keyframes.push_back(
            scene.addKeyframe(uint16_t(i), SlamSearchTest::poseAt(Vec3F(p.x, p.y, p.z), p.ax, p.ay, p.az), o.levels));
    }
    const KeyframePlacement& partner = kPlacements[1];
    // The stereo partner keeps keyframe 1's turn and moves only along x, from 0.15 to 0.25.
    // Otherwise the last keyframe gets a pose of its own and joins no stereo group.
    const SLAM::Pose last = o.stereoSecondary
                                ? SlamSearchTest::poseAt(Vec3F(partner.x + kStereoBaseline, partner.y, partner.z),
                                                         partner.ax, partner.ay, partner.az)
                                : SlamSearchTest::poseAt(Vec3F(0.1f, 0.1f, -0.04f), 0.0f, -0.01f, 0.01f);
    keyframes.push_back(
        scene.addKeyframe(uint16_t(SECONDARY), last, o.levels, o.stereoSecondary ? 1u : 0u, !o.stereoSecondary));
    if (o.stereoSecondary) {
        secondary = keyframes[SECONDARY];
        SLAM::KeyframeIdStereoVector secondaries;
        secondaries.push_back(secondary->getId());
        scene.map->addStereoKeyframeGroup(keyframes[1]->getId(), secondaries);
    }

    const std::vector<SLAM::SourceKeyframe*> all(keyframes.begin(), keyframes.end());
    for (int r = 0; r < o.gridRows; ++r) {
        for (int c = 0; c < o.gridColumns; ++c) {
            // Five columns give x = -0.6, -0.3, 0, 0.3 and 0.6. A single column or row goes to the
            // middle, which also avoids dividing by zero.
            const float u = o.gridColumns > 1 ? float(c) / float(o.gridColumns - 1) : 0.5f;
            const float v = o.gridRows > 1 ? float(r) / float(o.gridRows - 1) : 0.5f;
            const Vec3F P(-0.6f + 1.2f * u, -0.45f + 0.9f * v, SlamSearchTest::SearchScene::PLANE_Z);
            bool seen = true;
            for (const SLAM::SourceKeyframe* k : keyframes)
                seen = seen && inside(*k->getIntrinsicCamera(), project(k, P), kGridMargin);
            // A point is kept only if all eight keyframes see it, as each of them is made to
            // observe it. points may therefore hold fewer than columns times rows, and an index
            // need not match a grid cell.
            if (seen) points.push_back(scene.addPoint(P, Vec3F(0.0f, 0.0f, -1.0f), all));
        }
    }
}

Vec2F DensifyScene::project(const SLAM::SourceKeyframe* keyframe, const Vec3F& P) const {
    return SlamSearchTest::SearchScene::project(*keyframe->getIntrinsicCamera(), keyframe->getPose(), P);
}

// Inverts project() for points on the plane, using only the focal length and principal point.
Vec3F DensifyScene::planePoint(const SLAM::SourceKeyframe* keyframe, const Vec2F& pixel) const {
    const SLAM::Camera& camera = *keyframe->getIntrinsicCamera();
    const SLAM::Pose& pose = keyframe->getPose();
    const Vec3F ray((pixel.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
                    (pixel.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1), 1.0f);
    // The pose maps world to camera as R * P + t, so the camera centre is the point that maps to
    // zero.
    const Vec3F C = -(pose.rotation().T() * pose.translation());
    const Vec3F d = pose.rotation().T() * ray;
    // Stretches the ray until its z reaches the plane: from a centre at z = 0.05 with d.z = 1, the
    // factor is 1.95. A ray parallel to the plane would divide by zero; the slight turns used here
    // keep central rays far from that.
    return C + d * ((SlamSearchTest::SearchScene::PLANE_Z - C.getItem(2)) / d.getItem(2));
}

}  // namespace DensifyTest
