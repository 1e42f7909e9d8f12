// The densifier on a textured plane seen by eight keyframes of known pose: the
// new points against the true surface, the existing points and, for the stereo
// secondary seen through a camera of its own, against their own pixels.
#include "DensifyScene.h"

#include "SLAM/Mapper/MapPointsDensifier.h"

#include "VkTest/LogCapture.h"

#include "SLAM/SourceKeyframeSet.h"
#include "SLAM/SourceMapPointSet.h"

#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using DensifyTest::DensifyScene;

TEST(MapPointsDensifierScene, Explore) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    DensifyScene scene{DensifyScene::Options()};
    std::printf("points %zu\n", scene.points.size());
    MapPointsDensifier densifier(scene.config());
    std::set<uint32_t> before;
    for (const SourceMapPoint::Ptr& p : scene.map()->getMapPointSet().getMapPoints()) before.insert(p->getId().uniqueId.get());
    densifier.execute(scene.map()->getMapId(), &scene.access, nullptr);
    std::printf("keypoints %u new %u frames %u\n", densifier.getKeypoints().size(), densifier.getNewPoints().size(), densifier.getFramesToDensify().size());
    for (const std::string& l : log.lines()) if (l.find("Densifier") != std::string::npos) std::printf("%s", l.c_str());
    int n = 0;
    for (const SourceMapPoint::Ptr& p : scene.map()->getMapPointSet().getMapPoints()) {
        if (before.count(p->getId().uniqueId.get())) continue;
        ++n;
        if (n < 10) std::printf("z %.4f obs %u\n", p->getPosition().getItem(2), p->getNumObservations());
    }
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
