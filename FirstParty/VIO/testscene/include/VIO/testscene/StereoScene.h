// Test support: one stereo frame of the plane scene's two-camera rig in front
// of a textured plane at a known depth, fronto-parallel or turned about the
// vertical axis, with the true depth and right-image position of every left
// pixel that sees the plane. Shared by the stereo tests and benchmark.
#ifndef VIO_TESTS_SUPPORT_STEREOSCENE_H
#define VIO_TESTS_SUPPORT_STEREOSCENE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "VIO/testscene/PlaneScene.h"
#include "VIO/testscene/TexturedPlane.h"

namespace VIOTest {

// A plane through (0, 0, depth) of the reference camera, turned by angle
// (radians) about the vertical axis; its texels grow with the depth so that
// the texture looks alike at every distance.
TexturedPlane makeStereoPlane(float depth, float angle, uint32_t seed);

class StereoScene {
public:
    // The frame at the identity pose; the plane must outlive the scene.
    explicit StereoScene(const TexturedPlane& plane, uint64_t stampNs = 1000000000ull);

    // The depth in the left (reference) camera of the plane point seen at
    // leftPixel, and that point's pixel in the right camera.
    bool truth(const VIO::V2& leftPixel, float& depth, VIO::V2& rightPixel) const;
    // Left pixels on a grid of the given step whose plane point projects at
    // least margin pixels inside the right image (and that lie as far inside
    // the left one).
    std::vector<VIO::V2> gridKeypoints(int step, float margin) const;

    const VIO::ImgPyramid8UWithIdx& left() const { return frame->pyramids.getImgPyramid(0); }
    const VIO::ImgPyramid8UWithIdx& right() const { return frame->pyramids.getImgPyramid(1); }
    const VIO::FullStereoCameraCalibration& rig() const { return scene.rig; }

    PlaneScene scene;
    std::unique_ptr<Frame> frame;
};

}  // namespace VIOTest

#endif
