// Test support of the relocator's tests and benchmarks: the sequence maker's
// textured room seen by a 640 x 480 pinhole camera, keyframe observations at
// the keypoints the relocator's own extractor finds there, each with the map
// point where its ray meets the room, such a keyframe as an update package,
// and the error between two poses.
#ifndef RELOCATORTEST_ROOMSCENE_H
#define RELOCATORTEST_ROOMSCENE_H

#include "Relocator/ConfigDefault.h"
#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/Relocator.h"

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VkSequence/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

namespace RelocatorTest {

constexpr double kPi = 3.14159265358979323846;

// Camera-to-room pose of a camera at `position` that looks along +x (z up),
// turned by yaw about z and pitch about its own x axis.
inline VkSequence::Pose roomCameraPose(const VkSequence::Vec3& position, double yawDeg, double pitchDeg) {
    // Camera x right, y down, z forward; looking along +x: x -> -y, y -> -z, z -> +x.
    VkSequence::Mat3 base;
    const double b[3][3] = {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}};
    const double y = yawDeg * kPi / 180.0, p = pitchDeg * kPi / 180.0;
    VkSequence::Mat3 yaw, pitch;
    const double yv[3][3] = {{std::cos(y), -std::sin(y), 0}, {std::sin(y), std::cos(y), 0}, {0, 0, 1}};
    const double pv[3][3] = {{1, 0, 0}, {0, std::cos(p), -std::sin(p)}, {0, std::sin(p), std::cos(p)}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            base.getItem(r, c) = b[r][c];
            yaw.getItem(r, c) = yv[r][c];
            pitch.getItem(r, c) = pv[r][c];
        }
    return VkSequence::Pose(yaw * base * pitch, position);
}

// Position error (metres) and rotation angle (degrees) between two poses that
// map room coordinates into the camera.
inline void poseError(const AR::Math::SE3<float>& found, const AR::Math::SE3<float>& truth, double& position,
                      double& angleDeg) {
    const AR::Math::Vec3F dt = found.inverse().translation() - truth.inverse().translation();
    position = std::sqrt(double(dot(dt, dt)));
    // Angle of the rotation between the two: acos((trace - 1) / 2).
    const AR::Math::Matrix<float, 3, 3> dR = found.rotation() * truth.rotation().T();
    const double trace = double(dR.getItem(0, 0) + dR.getItem(1, 1) + dR.getItem(2, 2));
    angleDeg = std::acos(std::min(1.0, std::max(-1.0, (trace - 1.0) / 2.0))) * 180.0 / kPi;
}

// The three keyframes of the relocalisation tests: at the room's origin
// looking along +x, and 42 cm away to either side turned 8 degrees.
inline std::vector<VkSequence::Pose> roomKeyframePoses() {
    return {roomCameraPose(VkSequence::Vec3(0, 0, 0), 0, 0), roomCameraPose(VkSequence::Vec3(0.3, 0.3, 0), 8, 0),
            roomCameraPose(VkSequence::Vec3(0.3, -0.3, 0), -8, 0)};
}

// Ten views 10 to 30 cm and up to 15 degrees from one of those keyframes.
inline std::vector<VkSequence::Pose> roomNearViews() {
    struct View {
        double x, y, z, yaw, pitch;
    };
    const View views[] = {{0.1, 0.0, 0.0, 5, 0},   {0.0, 0.15, 0.05, -10, 3}, {0.2, -0.1, 0.0, 12, -4},
                          {-0.1, 0.1, 0.1, 0, 8},  {0.25, 0.1, -0.1, -6, 5},  {0.4, 0.2, 0.0, 15, 0},
                          {0.45, -0.3, 0.1, -5, 2}, {0.1, -0.25, 0.0, -14, 0}, {0.2, 0.45, 0.0, 4, -6},
                          {0.05, 0.2, 0.0, 9, 4}};
    std::vector<VkSequence::Pose> out;
    for (const View& v : views) out.push_back(roomCameraPose(VkSequence::Vec3(v.x, v.y, v.z), v.yaw, v.pitch));
    return out;
}

// A package of one map's keyframe removal.
inline Relocator::IFeatureDatabase::UpdatePackage removalPackage(const char* mapId, uint16_t mapIdNumber,
                                                                 uint16_t keyframeId) {
    Relocator::IFeatureDatabase::UpdatePackage p;
    p.mapId = mapId;
    p.mapIdNumber = mapIdNumber;
    Relocator::IFeatureDatabase::MsgKeyframeRemove gone;
    gone.keyframeId = keyframeId;
    p.keyframesRemoved.push_back(gone);
    return p;
}

struct RoomObservation {
    // Pixel column and row in the full-size image.
    int u, v;
    // Where the pixel's ray meets the room.
    AR::Math::Vec3F point;
};

class RoomScene {
public:
    explicit RoomScene(uint64_t seed = 17) : scene(VkSequence::Scene::makeRoom(seed)) {
        camera.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(450, 450), AR::Math::Vec2F(319.5f, 239.5f),
                   AR::CV::Camera<float>::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    }

    // The built-in configuration and the room's camera.
    bool setUp(Relocator::Relocator& relocator) const {
        Relocator::Config_Vesko config;
        Relocator::ConfigDefault().set(config);
        if (!relocator.init(config)) return false;
        relocator.getCamera() = camera;
        return true;
    }

    void render(const VkSequence::Pose& T_WC, AR::CV::Image8& image) const {
        image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        scene.render(pinhole, T_WC, 1, image);
    }

    static bool pyramidOf(const AR::CV::Image8& image, AR::CV::ImagePyramid<unsigned char, 8>& pyramid) {
        pyramid.setNumLevels(3);
        return pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    }

    // One observation per pixel of the keypoints the feature set extracts from
    // the image, at most `limit`, each where its ray meets the room.
    std::vector<RoomObservation> observe(Relocator::FeatureSet& set, const VkSequence::Pose& T_WC,
                                         const AR::CV::Image8& image, size_t limit = size_t(-1)) const {
        std::vector<RoomObservation> out;
        AR::CV::ImagePyramid<unsigned char, 8> pyramid;
        if (!pyramidOf(image, pyramid)) return out;
        Relocator::FeatureCamVector features;
        set.getFeaturesCam(pyramid, camera, false, features);
        std::set<std::pair<int, int> > seen;
        for (uint32_t i = 0; i < features.size() && out.size() < limit; ++i) {
            const int u = int(std::lround(features[i].pos.getItem(0)));
            const int v = int(std::lround(features[i].pos.getItem(1)));
            if (!seen.insert(std::make_pair(u, v)).second) continue;
            const VkSequence::Vec3 ray((u - pinhole.cx) / pinhole.fx, (v - pinhole.cy) / pinhole.fy, 1.0);
            VkSequence::Vec3 hit;
            double value = 0;
            if (!scene.castRay(T_WC.translation(), T_WC.rotation() * ray, hit, value)) continue;
            RoomObservation o;
            o.u = u;
            o.v = v;
            o.point = AR::Math::Vec3F(float(hit.getItem(0)), float(hit.getItem(1)), float(hit.getItem(2)));
            out.push_back(o);
        }
        return out;
    }

    // One new keyframe as the mapper would send it: its image stack, and a new
    // map point and observation (ids nextPoint..) per keypoint, at most `limit`.
    Relocator::IFeatureDatabase::UpdatePackage keyframePackage(Relocator::FeatureSet& set, const char* mapId,
                                                               uint16_t mapIdNumber, uint16_t keyframeId,
                                                               const VkSequence::Pose& T_WC, uint32_t& nextPoint,
                                                               size_t limit = size_t(-1)) const {
        typedef Relocator::IFeatureDatabase DB;
        DB::UpdatePackage p;
        p.mapId = mapId;
        p.mapIdNumber = mapIdNumber;
        AR::CV::Image8 image;
        render(T_WC, image);
        for (const RoomObservation& o : observe(set, T_WC, image, limit)) {
            DB::MsgPointNew point;
            point.pointId = nextPoint++;
            point.position = o.point;
            p.pointsNew.push_back(point);
            DB::MsgObsNew obs;
            obs.pointId = point.pointId;
            obs.keyframeId = keyframeId;
            obs.inlier = 1;
            obs.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(o.u), uint16_t(o.v));
            p.observationsNew.push_back(obs);
        }
        DB::MsgKeyframeNew keyframe;
        keyframe.keyframeId = keyframeId;
        keyframe.pose = AR::Math::SE3<float>(T_WC);
        keyframe.image = AR::CV::ImageStack::createWithOwnership(image, 4);
        keyframe.timestamp = 0;
        p.keyframesNew.push_back(keyframe);
        return p;
    }

    VkSequence::Scene scene;
    VkSequence::PinholeCamera pinhole;
    AR::CV::Camera<float> camera;
};

}  // namespace RelocatorTest

#endif
