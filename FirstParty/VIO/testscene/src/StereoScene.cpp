/*
 * Renders a stereo pair of one plane at the identity pose and computes from that same pose the
 * depth and right pixel belonging to a left pixel, which also decides which grid keypoints are
 * kept.
 */
#include "VIO/testscene/StereoScene.h"

#include <cmath>

namespace VIOTest {

using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

TexturedPlane makeStereoPlane(float depth, float angle, uint32_t seed) {
    const float c = std::cos(angle), s = std::sin(angle);
    // Texel size grows with depth, so a texel seen head-on subtends about 0.0015 rad at 1 m and at
    // 10 m alike.
    return TexturedPlane(V3(0.0f, 0.0f, depth), V3(c, 0.0f, -s), V3(0.0f, 1.0f, 0.0f), 0.0015f * depth, seed);
}

StereoScene::StereoScene(const TexturedPlane& plane, uint64_t stampNs)
    : scene(2, plane), frame(scene.render(SE3Pose(), stampNs)) {}

bool StereoScene::truth(const V2& leftPixel, float& depth, V2& rightPixel) const {
    V3 X;
    if (!scene.plane.pointAtPixel(scene.rig[0].getIntrinsics(), SE3Pose(), leftPixel, X)) return false;
    depth = X.getItem(2);
    return scene.project(X, SE3Pose(), 1, rightPixel);
}

std::vector<V2> StereoScene::gridKeypoints(int step, float margin) const {
    std::vector<V2> keypoints;
    for (int y = step / 2; y < 480; y += step) {
        for (int x = step / 2; x < 640; x += step) {
            const V2 pixel(float(x) + 0.3f, float(y) - 0.2f);
            float depth;
            V2 right;
            if (!truth(pixel, depth, right)) continue;
            const auto inside = [margin](const V2& p) {
                return p.getItem(0) >= margin && p.getItem(1) >= margin && p.getItem(0) <= 639.0f - margin &&
                       p.getItem(1) <= 479.0f - margin;
            };
            // Both pixels must keep the margin: with 10, x has to lie within 10 to 629 in the left
            // and the right image.
            if (inside(pixel) && inside(right)) keypoints.push_back(pixel);
        }
    }
    return keypoints;
}

}  // namespace VIOTest
