// Test helpers of the stereo matcher: parameters for a patch size and measure,
// a rig of two exact pinhole cameras (no distortion, power-of-two focal
// lengths, so that pixel arithmetic is exact), images and pyramids made by the
// test, bare requests and a pinned single worker.
#ifndef VIO_TESTS_STEREOTESTSUPPORT_H
#define VIO_TESTS_STEREOTESTSUPPORT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "AR/CV/Image/Image.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/stereo/Stereo.h"

namespace StereoTest {

using VIO::FrameId;
using VIO::FullCamera;
using VIO::SE3Pose;
using VIO::Stereo;
using VIO::V2;
using VIO::V3;

inline std::unique_ptr<VIO::SensorFusionParameters> makeParams(int patchSize = 16, int measure = 3) {
    std::unique_ptr<VIO::SensorFusionParameters> p(new VIO::SensorFusionParameters());
    p->StereoCfg.patchSize = patchSize;
    p->StereoCfg.matchingMeasure = static_cast<uint8_t>(measure);
    return p;
}

// A 640 x 480 camera without distortion: focal lengths fx and fy, principal
// point (cx, cy).
inline VIO::IntrinsicCamera pinhole(float fx, float fy, float cx = 320.0f, float cy = 240.0f) {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(fx, fy),
               VIO::IntrinsicCamera::Vec2(cx, cy), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Camera 0 at the reference, camera 1 baseline metres to its right, both
// pinholes of focal length 256.
inline VIO::FullStereoCameraCalibration pinholeRig(float baseline = 0.125f) {
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(FullCamera(pinhole(256.0f, 256.0f), SE3Pose(), 0));
    rig.push_back(FullCamera(pinhole(256.0f, 256.0f), SE3Pose(AR::Math::SO3<float>(), V3(-baseline, 0.0f, 0.0f)), 1));
    return rig;
}

// The frame id of camera cameraIdx at the given time.
inline FrameId frameOf(int cameraIdx, uint64_t stampNs = 1000000000ull) {
    return FrameId(AR::Common::TimeStamp::fromNanoSeconds(stampNs), cameraIdx);
}

// A non-repeating texture of blobs about three pixels wide: hashed lattice
// values every 3 pixels, interpolated bilinearly.
inline int noiseTexture(int x, int y) {
    const auto lattice = [](int i, int j) {
        uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return float(h & 255u);
    };
    const int i = (x + 3000) / 3, j = (y + 3000) / 3;
    const float fx = float((x + 3000) % 3) / 3.0f, fy = float((y + 3000) % 3) / 3.0f;
    const float top = lattice(i, j) + fx * (lattice(i + 1, j) - lattice(i, j));
    const float bottom = lattice(i, j + 1) + fx * (lattice(i + 1, j + 1) - lattice(i, j + 1));
    return int(top + fy * (bottom - top));
}

// An image of the given size filled by value(x, y), stamped, 16-byte aligned.
inline std::unique_ptr<AR::CV::Image8> makeImage(int w, int h, const std::function<int(int, int)>& value,
                                                 uint64_t stampNs = 1000000000ull) {
    std::unique_ptr<AR::CV::Image8> image(new AR::CV::Image8());
    image->allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->at(x, y) = static_cast<unsigned char>(value(x, y));
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(stampNs));
    return image;
}

// A pair of the pinhole rig looking at a fronto-parallel textured plane 2 m
// away: the right image is the left one shifted by the disparity of 16 pixels.
inline std::unique_ptr<AR::CV::Image8> planeImage(int cameraIdx, uint64_t stampNs = 1000000000ull) {
    const int shift = cameraIdx == 0 ? 0 : 16;
    return makeImage(640, 480, [shift](int x, int y) { return noiseTexture(x + shift, y); }, stampNs);
}

// Two images (camera 0 and camera 1) and their pyramids of one level, which
// borrow them.
struct StereoPair {
    StereoPair(std::unique_ptr<AR::CV::Image8> left, std::unique_ptr<AR::CV::Image8> right) {
        images[0] = std::move(left);
        images[1] = std::move(right);
        VIO::ImgPtrVector list(2);
        list.addImage(0, images[0].get());
        list.addImage(1, images[1].get());
        pyramids.setImages(list, true, 1);
    }

    const VIO::ImgPyramid8UWithIdx& left() const { return pyramids.getImgPyramid(0); }
    const VIO::ImgPyramid8UWithIdx& right() const { return pyramids.getImgPyramid(1); }

    std::unique_ptr<AR::CV::Image8> images[2];
    VIO::ImgPyramids pyramids;
};

// A request for a bare keypoint of the camera, searched over the range.
inline Stereo::StereoFeatureMatch request(int cameraIdx, const V2& keypoint, const Stereo::DepthRange& range) {
    Stereo::StereoFeatureMatch match;
    match.cameraIdx = cameraIdx;
    match.keypoint = keypoint;
    match.depthRange = range;
    return match;
}

// While it lives, both pooled worker pools are held: every dispatch runs on
// its caller alone.
class SingleWorker {
public:
    SingleWorker()
        : first(AR::Common::WorkerPoolPool::get().getScopedRealPool()),
          second(AR::Common::WorkerPoolPool::get().getScopedRealPool()) {}

private:
    AR::Common::WorkerPoolPool::Scoped first;
    AR::Common::WorkerPoolPool::Scoped second;
};

}  // namespace StereoTest

#endif
