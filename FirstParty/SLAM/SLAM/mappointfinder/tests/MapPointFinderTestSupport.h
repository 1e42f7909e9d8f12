// The map-point finder tests' scene: two keyframes and a new view of a textured
// plane, with map points seen by both keyframes.
#ifndef SLAM_TESTS_MAPPOINTFINDERTESTSUPPORT_H
#define SLAM_TESTS_MAPPOINTFINDERTESTSUPPORT_H

#include "SLAM/mappointfinder/MapPointFinder.h"

#include "SearchScene.h"

#include "VkTest/LogCapture.h"

#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <vector>

namespace FinderTestSupport {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SLAM::MapPointFinder;
using SLAM::Pose;
using SlamSearchTest::poseAt;
using SlamSearchTest::SearchScene;
using VkTest::LogCapture;

typedef SLAM::Config_SLAM::Config_MapPointFinder Methods;
typedef MapPointFinder::STATUS STATUS;

const Vec3F kTowardsCameras(0.0f, 0.0f, -1.0f);

inline float distance(const Vec2F& a, const Vec2F& b) { return AR::Math::length(a - b); }

// f = 256 and the principal point (160, 120): pixels of points on exact rays
// come out exact.
inline SLAM::Camera sceneCamera() { return SlamSearchTest::pinholeCamera(320, 240, 256.0f); }

// Two keyframes and a new view of the plane, with points seen by both keyframes
// at a grid of pixels of the new view.
class FinderTest : public ::testing::Test {
protected:
    FinderTest()
        : scene(sceneCamera()),
          view(poseAt(Vec3F(0.03f, 0.02f, 0.08f), 0.01f, 0.015f, 0.03f)),
          quiet(AR::Common::Logger::LEVEL_WARNING) {
        k1 = scene.addKeyframe(1, poseAt(Vec3F(-0.12f, 0.04f, 0.0f), 0.02f, -0.03f, 0.01f));
        k2 = scene.addKeyframe(2, poseAt(Vec3F(0.15f, -0.05f, 0.05f), -0.02f, 0.04f, -0.02f));
        scene.renderPyramid(view, 4, viewPyramid, viewImage);
    }

    SLAM::SourceMapPoint* pointAtViewPixel(float x, float y) {
        return scene.addPoint(scene.planePoint(view, Vec2F(x, y)), kTowardsCameras, {k1, k2});
    }
    const AR::CV::Image8& level(uint32_t l) const { return viewPyramid.level(l); }

    // The pixels of a grid over the view whose 8 x 8 blocks vary (64 times the
    // variance at least 4000).
    std::vector<Vec2F> texturedPixels(int step) const {
        std::vector<Vec2F> pixels;
        for (int y = 30; y <= 210; y += step) {
            for (int x = 30; x <= 290; x += step) {
                int sum = 0, squares = 0;
                for (int i = -4; i < 4; ++i) {
                    for (int j = -4; j < 4; ++j) {
                        const int v = viewImage.at(x + j, y + i);
                        sum += v;
                        squares += v * v;
                    }
                }
                if (squares - sum * sum / 64 >= 4000) pixels.push_back(Vec2F(float(x), float(y)));
            }
        }
        return pixels;
    }

    SearchScene scene;
    Pose view;
    SLAM::ImagePyramid viewPyramid;
    AR::CV::Image8 viewImage;
    SLAM::SourceKeyframe* k1;
    SLAM::SourceKeyframe* k2;
    LogCapture quiet;
};

}  // namespace FinderTestSupport

#endif
