// One perturbed map-optimiser scene per size, kept with its start values so
// that every repetition of a benchmark starts from the same perturbed map.
#pragma once

#include "MapOptimizerScene.h"

#include "AR/Common/Logger.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace MapOptimizerBench {

struct Fixture {
    Fixture(int keyframes, int points) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        scene.build(keyframes, points);
        scene.perturb(0.005f, 0.02f, 0.02f, 1);
        for (SLAM::SourceKeyframe* kf : scene.keyframes) poses.push_back(kf->getPose());
        for (SLAM::SourceMapPoint* p : scene.points) positions.push_back(p->getPosition());
    }
    void restore() {
        for (size_t i = 0; i < poses.size(); ++i) scene.keyframes[i]->setPose(poses[i]);
        for (size_t i = 0; i < positions.size(); ++i) scene.points[i]->setPosition(positions[i]);
    }
    MapOptimizerTest::Scene scene;
    std::vector<SLAM::Pose> poses;
    std::vector<AR::Math::Vec3F> positions;
};

inline Fixture& fixture(int keyframes, int points) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> made;
    std::unique_ptr<Fixture>& f = made[std::make_pair(keyframes, points)];
    if (!f) f.reset(new Fixture(keyframes, points));
    return *f;
}

}  // namespace MapOptimizerBench
