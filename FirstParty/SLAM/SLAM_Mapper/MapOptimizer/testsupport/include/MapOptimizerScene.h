// A synthetic scene for the map-optimiser tests and benchmarks: keyframes
// along a short sideways path looking into a box of points, every point
// observed exactly (its true projection) by every keyframe that sees it; then
// noise on the poses and positions for the solver to remove, and optionally on
// the observations. The map is the
// scene's own, on the built-in configuration, with two pinhole cameras.
#ifndef SLAM_MAPOPTIMIZER_TESTSUPPORT_SCENE_H
#define SLAM_MAPOPTIMIZER_TESTSUPPORT_SCENE_H

#include "VkTest/Random.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"

#include "AR/Common/Logger.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace MapOptimizerTest {

inline AR::Math::Vec3F vec(float x, float y, float z) { return AR::Math::Vec3F(x, y, z); }

// The normalised projection of a world point through a world-to-camera pose.
inline bool projectThrough(const SLAM::Pose& pose, const AR::Math::Vec3F& p, AR::Math::Vec2F& out) {
    const AR::Math::Vec3F c = pose * p;
    if (!(c.getItem(2) > 0.1f)) return false;
    out = AR::Math::Vec2F(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
    return true;
}

inline SLAM::KeyframeId keyframeUid(uint16_t uid) { return SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)); }

// The world-to-camera pose of a camera at `centre` whose axes are the columns
// of `cameraToWorld`.
inline SLAM::Pose poseOfCamera(const AR::Math::Vec3F& centre, const AR::Math::Matrix33F& cameraToWorld) {
    return SLAM::Pose(cameraToWorld, centre).inverse();
}

class Scene {
public:
    Scene() : map(nullptr), ownsMap(true) {
        // The defaults' start-up notes say nothing about the scene.
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        const int level = logger.getLevel();
        logger.setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        logger.setLevel(level);
        map = SLAM::SourceMap::create(config, nullptr);
        addCameras();
    }
    // The scene in a map someone else owns (a mapper's), which keeps its
    // cameras; the scene's configuration is left unset.
    explicit Scene(SLAM::SourceMap* external) : map(external), ownsMap(false) {
        map->getCameras().clear();
        addCameras();
    }
    ~Scene() {
        if (ownsMap) SLAM::SourceMap::destroy(map);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void addCameras() {
        SLAM::Camera camera;
        camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
                   SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        map->getCameras().push_back(camera);
        map->getCameras().push_back(camera);
    }

    // A stored keyframe; primaries carry the primary-camera flag.
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const SLAM::Pose& worldToCamera = SLAM::Pose(),
                                      bool primary = true, uint32_t cameraIndex = 0,
                                      const SLAM::IMUPreintegrator::Ptr& imu = SLAM::IMUPreintegrator::Ptr()) {
        SLAM::ImagePyramid pyramid;
        AR::Common::ImageConstPtrVector none;
        SLAM::SourceKeyframe::Ptr keyframe =
            SLAM::SourceKeyframe::create(pyramid, none, map->getCamera(static_cast<int>(cameraIndex)), cameraIndex,
                                         worldToCamera, imu, keyframeUid(uid));
        if (primary) keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
        map->getKeyframeSet().addKeyframe(keyframe);
        return keyframe.get();
    }

    SLAM::SourceMapPoint* addPoint(const AR::Math::Vec3F& position) {
        SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(0, -1, false, true);
        point->setPosition(position);
        map->getMapPointSet().addMapPoint(point);
        return point.get();
    }

    // A stereo group: the secondary recorded under the primary.
    void group(SLAM::SourceKeyframe* primary, SLAM::SourceKeyframe* secondary) {
        SLAM::KeyframeIdStereoVector secondaries;
        secondaries.push_back(secondary->getId());
        map->addStereoKeyframeGroup(primary->getId(), secondaries);
    }

    // The true pose of keyframe i: centre (0.25 i, 0.05 sin i, 0), turned by
    // 0.03 i about y.
    static SLAM::Pose truePose(int i) {
        const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(vec(0.0f, 0.03f * float(i), 0.0f));
        return poseOfCamera(vec(0.25f * float(i), 0.05f * std::sin(float(i)), 0.0f), R);
    }

    SLAM::SourceKeyframe* addTrueKeyframe(int i) {
        SLAM::SourceKeyframe* kf = addKeyframe(uint16_t(i), truePose(i));
        keyframes.push_back(kf);
        truePoses.push_back(truePose(i));
        return kf;
    }

    SLAM::SourceMapPoint* addTruePoint(const AR::Math::Vec3F& p) {
        SLAM::SourceMapPoint* point = addPoint(p);
        points.push_back(point);
        truePoints.push_back(p);
        return point;
    }

    // An observation at the point's exact projection in the keyframe's current pose.
    bool observeExactly(SLAM::SourceMapPoint* point, SLAM::SourceKeyframe* kf) {
        AR::Math::Vec2F uv;
        if (!projectThrough(kf->getPose(), point->getPosition(), uv)) return false;
        const SLAM::ObservationId obs = point->addObservation(kf, AR::Math::Vec2F(0.0f, 0.0f), uv, 0.2f);
        kf->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
        return true;
    }

    // numKeyframes keyframes and numPoints points in the box in front of them;
    // each point observed by every keyframe whose view holds it.
    void build(int numKeyframes, int numPoints, uint64_t seed = 7) {
        for (int i = 0; i < numKeyframes; ++i) addTrueKeyframe(i);
        VkTest::Random random(seed);
        const float right = 0.25f * float(numKeyframes);
        for (int j = 0; j < numPoints; ++j) {
            const AR::Math::Vec3F p(float(random.uniform(-1.5, right + 1.5)), float(random.uniform(-1.5, 1.5)),
                                    float(random.uniform(4.0, 7.0)));
            SLAM::SourceMapPoint* point = addTruePoint(p);
            for (SLAM::SourceKeyframe* kf : keyframes) {
                AR::Math::Vec2F uv;
                if (!projectThrough(kf->getPose(), p, uv)) continue;
                if (std::fabs(uv.getItem(0)) < 0.8f && std::fabs(uv.getItem(1)) < 0.6f) observeExactly(point, kf);
            }
        }
        map->incMapRev("test", false);
    }

    // Keyframes in order and every point.
    SLAM::SourceMapSlice sliceOfAll() {
        SLAM::SourceMapSlice slice;
        slice.reset(map);
        for (SLAM::SourceKeyframe* kf : keyframes) slice.addKeyframe(kf->getId());
        for (SLAM::SourceMapPoint* p : points) slice.addMapPoint(p->getId());
        return slice;
    }

    // Left-multiplied pose noise (radians, units) on every keyframe from
    // `firstKeyframe` on, additive noise on every point.
    void perturb(float rotationSigma, float translationSigma, float pointSigma, size_t firstKeyframe,
                 uint64_t seed = 11) {
        VkTest::Random random(seed);
        for (size_t i = firstKeyframe; i < keyframes.size(); ++i) {
            AR::Math::Vector<float, 6> delta;
            for (int k = 0; k < 3; ++k) delta.getItem(k) = translationSigma * float(random.gauss());
            for (int k = 3; k < 6; ++k) delta.getItem(k) = rotationSigma * float(random.gauss());
            keyframes[i]->setPose(SLAM::Pose::exp(delta) * keyframes[i]->getPose());
        }
        for (SLAM::SourceMapPoint* p : points) {
            AR::Math::Vec3F q = p->getPosition();
            for (int k = 0; k < 3; ++k) q.getItem(k) += pointSigma * float(random.gauss());
            p->setPosition(q);
        }
    }

    // Gaussian noise of deviation sigma (normalised units) on every observation.
    void addObservationNoise(float sigma, uint64_t seed = 13) {
        VkTest::Random random(seed);
        for (SLAM::SourceMapPoint* p : points) {
            for (auto it = p->getObservations().begin(); it != p->getObservations().end(); ++it) {
                SLAM::SourceMapPoint::Observation* o = *it;
                if (!o) continue;
                o->posCam = o->posCam + AR::Math::Vec2F(sigma * float(random.gauss()), sigma * float(random.gauss()));
            }
        }
    }

    // Root mean square of the inlier observations' reprojection errors.
    double reprojectionRms() const {
        double sum = 0.0;
        int n = 0;
        for (SLAM::SourceMapPoint* p : points) {
            for (auto it = p->getObservations().begin(); it != p->getObservations().end(); ++it) {
                const SLAM::SourceMapPoint::Observation* o = *it;
                if (!o || !o->inlier) continue;
                const SLAM::SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(o->getKeyframeId());
                AR::Math::Vec2F uv;
                if (!kf || !projectThrough(kf->getPose(), p->getPosition(), uv)) continue;
                const double dx = double(uv.getItem(0) - o->posCam.getItem(0));
                const double dy = double(uv.getItem(1) - o->posCam.getItem(1));
                sum += dx * dx + dy * dy;
                ++n;
            }
        }
        return n ? std::sqrt(sum / n) : 0.0;
    }

    // The given fraction's quantile of the observations' reprojection error norms.
    double reprojectionQuantile(double fraction) const {
        std::vector<double> errors;
        for (SLAM::SourceMapPoint* p : points) {
            for (auto it = p->getObservations().begin(); it != p->getObservations().end(); ++it) {
                const SLAM::SourceMapPoint::Observation* o = *it;
                if (!o || !o->inlier) continue;
                const SLAM::SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(o->getKeyframeId());
                AR::Math::Vec2F uv;
                if (!kf || !projectThrough(kf->getPose(), p->getPosition(), uv)) continue;
                errors.push_back(double(AR::Math::length(uv - o->posCam)));
            }
        }
        if (errors.empty()) return 0.0;
        std::sort(errors.begin(), errors.end());
        return errors[size_t(fraction * double(errors.size() - 1))];
    }

    // Largest distance of a keyframe's camera centre from its true one.
    double largestCentreError() const {
        double worst = 0.0;
        for (size_t i = 0; i < keyframes.size(); ++i) {
            const AR::Math::Vec3F c = keyframes[i]->getPose().inverse().translation();
            const AR::Math::Vec3F t = truePoses[i].inverse().translation();
            worst = std::max(worst, double(AR::Math::length(c - t)));
        }
        return worst;
    }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    bool ownsMap;
    std::vector<SLAM::SourceKeyframe*> keyframes;
    std::vector<SLAM::SourceMapPoint*> points;
    std::vector<SLAM::Pose> truePoses;
    std::vector<AR::Math::Vec3F> truePoints;
};

}  // namespace MapOptimizerTest

#endif
