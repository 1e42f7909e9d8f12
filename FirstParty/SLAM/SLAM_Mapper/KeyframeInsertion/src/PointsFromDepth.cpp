/*
 * Lifts keypoints of the grey image to 3D candidates with a surface normal, using the keyframe's
 * depth image. After setCamera, process checks the images, scales the camera to the depth
 * resolution and chooses the pixel type. For each keypoint a small depth window then gives the
 * position and a plane fit gives the normal, both in camera coordinates, and accepted points are
 * moved to world coordinates. The sample buffers and the scaled camera are members that are
 * overwritten from call to call, so one object cannot serve two threads at once.
 */
#include "SLAM/Mapper/KeyframeInsertion/PointsFromDepth.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {

namespace {

constexpr uint32_t kCandidateReserve = 1024;
// The largest windows: 7x7 depth samples, 6x6 normal samples.
constexpr uint32_t kMaxDepthSamples = 49;
// These are (2 * 3 + 1) squared and (5 + 1) squared, from the half sizes in getPositionAndNormal.
// Raise them together with those windows, or the buffers have to grow during processing.
constexpr uint32_t kMaxNormalSamples = 36;

}  // namespace

PointsFromDepth::PointsFromDepth(const Config_Vesko& config) {
    const Config_Vesko::MapperSettings::PointsFromDepthSettings& keys = config.Mapper.PointsFromDepth;
    configured.distortionFiltering = keys.distortionFiltering;
    configured.depthMapCamRelAngle = keys.depthMapCamRelAngle;
    configured.depthMinDistance = keys.depthMinDistance;
    configured.depthMaxDistance = keys.depthMaxDistance;
    // The methods read settings, while configured keeps the values taken from the configuration.
    settings = configured;
    candidates.reserve(kCandidateReserve);
    depthSamples.reserve(kMaxDepthSamples);
    points3D.reserve(kMaxNormalSamples);
    planeFitTemp.points.reserve(kMaxNormalSamples);
    planeFitTemp.distances.reserve(2 * kMaxNormalSamples);
    planeFitTemp.indices.reserve(kMaxNormalSamples);
}

void PointsFromDepth::setCamera(const Camera& camera) {
    greyCamera = camera;
    depthCamera = camera;
}

// Sums the capacities of the five sample buffers, without the candidate list. An unchanged sum
// after a call means that none of them had to grow.
uint32_t PointsFromDepth::getScratchCapacity() const {
    return depthSamples.capacity() + points3D.capacity() + planeFitTemp.points.capacity() +
           planeFitTemp.distances.capacity() + planeFitTemp.indices.capacity();
}

// The checks up to the image factor return before the candidates are cleared, so a refusal there
// leaves the previous list in place. An unknown depth format leaves an empty list.
bool PointsFromDepth::process(const PointVector& points, const SourceKeyframe& keyframe) {
    const SourceKeyframe::ImageStackPtr stack = keyframe.getCameraImage();
    if (!stack) {
        AR_LOG_ERROR("PointsFromDepth::process: keyframe.getCameraImage() is NULL");
        return false;
    }
    const SourceKeyframe::ImageConstPtr depthImage = keyframe.getDepthImage();
    if (!depthImage) {
        AR_LOG_ERROR("PointsFromDepth::process: keyframe's depthImage is NULL");
        return false;
    }
    AR_LOG_VERBOSE("PointsFromDepth::process: %zu pts, keyframe with %zu levels", static_cast<size_t>(points3D.size()),
                   static_cast<size_t>(stack->size()));
    // Without a level 0 there is no grey image to compare the depth with.
    if (stack->size() == 0) {
        AR_LOG_ERROR("PointsFromDepth::process: keyframe's image stack has no level");
        return false;
    }
    const AR::CV::Image<unsigned char>& grey = (*stack)[0];
    const int depthW = depthImage->getSize().getItem(0), depthH = depthImage->getSize().getItem(1);
    const int greyW = grey.size().getItem(0), greyH = grey.size().getItem(1);
    const float factor = static_cast<float>(depthW) / static_cast<float>(greyW);
    // A depth width of 320 for a grey width of 640 gives 0.5 and passes. The last test catches NaN
    // from 0 / 0, which both comparisons would let through. The same factor scales x and y, so the
    // two images need the same aspect ratio.
    if (factor > 1.0f || factor < 0.125f || !(factor == factor)) {
        AR_LOG_ERROR("PointsFromDepth::process: Invalid image factor of %f. Depth is %dx%d. Gray is %dx%d",
                     static_cast<double>(factor), depthW, depthH, greyW, greyH);
        return false;
    }
    candidates.clear();
    candidates.reserve(points.size());
    // Starts again from the unscaled camera, otherwise the factor would pile up over calls: 640
    // would become 320, then 160.
    depthCamera = greyCamera;
    depthCamera.changeSize(Camera::Vec2(factor * greyCamera.imageSize.getItem(0),
                                        factor * greyCamera.imageSize.getItem(1)));

    const Pose& cameraToWorld = keyframe.getInversePose();
    const AR::Common::PIXEL_FORMAT format = depthImage->getFormat();
    if (format == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) {
        AR_LOG_VERBOSE("PointsFromDepth::process: FORMAT_DEPTH_FLOAT image");
        // The view borrows the pixels; the local depthImage pointer keeps them alive until the
        // points are filled.
        const DepthView<float> view = {depthImage->getPixels(), depthW, depthH, depthImage->getStride()};
        fillPointsFromDepthAndCoords(view, grey, cameraToWorld, keyframe.getId(), points);
    } else if (format == AR::Common::PIXEL_FORMAT_DEPTH_USHORT) {
        AR_LOG_VERBOSE("PointsFromDepth::process: FORMAT_DEPTH_USHORT image");
        const DepthView<uint16_t> view = {depthImage->getPixels(), depthW, depthH, depthImage->getStride()};
        fillPointsFromDepthAndCoords(view, grey, cameraToWorld, keyframe.getId(), points);
    } else {
        AR_LOG_ERROR("PointsFromDepth::process: image of unknown format %d", static_cast<int>(format));
        return false;
    }
    AR_LOG_VERBOSE("PointsFromDepth::process: %d points", static_cast<int>(candidates.size()));
    return true;
}

// Returns the undistorted ray (u, v, 1) of a depth-image pixel, so that depth times ray is the
// point in camera coordinates. With focal length 256 and principal point 160, x = 224 gives 64 /
// 256 = 0.25 before undistortion.
AR::Math::Vec2F PointsFromDepth::undistortPixel(float x, float y) const {
    const Camera::Vec2 normalised((x - depthCamera.principalPoint.getItem(0)) * depthCamera.invFocalLength.getItem(0),
                                  (y - depthCamera.principalPoint.getItem(1)) * depthCamera.invFocalLength.getItem(1));
    return depthCamera.undistort(normalised);
}

// Accepts pixels inside an ellipse around the principal point whose half axes are ratio * width /
// 2 and ratio * height / 2. Scaling dy by a / b turns it into a circle test. For ratio 0.5 and
// 320x240, a is 80 and b is 60: the offset (50, 45) becomes (50, 60), and 6100 < 6400 passes. A
// ratio of 0 accepts nothing.
bool PointsFromDepth::passesDistortionFilter(int width, int height, int x, int y) const {
    const float ratio = settings.distortionFiltering;
    if (ratio > 1.0f) {
        AR::Common::logError("filterRatio >= 0.0f && filterRatio <= 1.0f", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const float a = ratio * static_cast<float>(width) * 0.5f;
    const float b = ratio * static_cast<float>(height) * 0.5f;
    const float dx = static_cast<float>(x) - depthCamera.principalPoint.getItem(0);
    const float dy = a * (static_cast<float>(y) - depthCamera.principalPoint.getItem(1)) / b;
    return a * a > dx * dx + dy * dy;
}

// Writes the position and normal in camera coordinates. Use them only when the result is true,
// since position is already written when the plane fit still fails.
template <class PIXEL>
bool PointsFromDepth::getPositionAndNormal(const DepthView<PIXEL>& depth, const AR::Math::Vec2F& q, float* position,
                                           float* normal, float maxSpread, bool smallWindow) {
    const float fx = depthCamera.focalLength.getItem(0), fy = depthCamera.focalLength.getItem(1);
    const float cx = depthCamera.principalPoint.getItem(0), cy = depthCamera.principalPoint.getItem(1);
    int x = static_cast<int>(q.getItem(0));
    int y = static_cast<int>(q.getItem(1));
    // Taken from the sub-pixel q and not from the truncated x and y, so the position lies on the
    // keypoint's own ray.
    const AR::Math::Vec2F uv = undistortPixel(q.getItem(0), q.getItem(1));
    int h = 1;
    // A negative setting turns the filter off and leaves a 3x3 depth window. Otherwise the window
    // moves to the undistorted pixel, rounded by the added 0.5, and grows to 7x7.
    if (settings.distortionFiltering >= 0.0f) {
        if (!passesDistortionFilter(depth.width, depth.height, x, y)) return false;
        x = static_cast<int>(fx * uv.getItem(0) + cx + 0.5f);
        y = static_cast<int>(fy * uv.getItem(1) + cy + 0.5f);
        h = 3;
    }
    const int g = smallWindow ? 2 : 5;
    // Both windows must lie fully inside the image, as the reads below have no bounds check of
    // their own. With g = 5, h = 3 and a width of 320, x may run from 5 to 314.
    if (x < g || y < g || x < h || y < h || x + g >= depth.width || y + g >= depth.height || x + h >= depth.width ||
        y + h >= depth.height) {
        return false;
    }

    depthSamples.clear();
    for (int dy = -h; dy <= h; ++dy) {
        for (int dx = -h; dx <= h; ++dx) {
            const float z = readDepth(depth.at(x + dx, y + dy));
            if (z != 0.0f) depthSamples.push_back(z);
        }
    }
    const uint32_t count = depthSamples.size();
    // Zero samples are holes. A 3x3 window may have one hole at most, and the count also keeps the
    // division by count - 2 valid.
    if (count < 8) return false;
    std::sort(depthSamples.begin(), depthSamples.end());
    // The smallest and largest sample count neither for the spread nor for the mean, so one stray
    // value on each side does no harm. Samples of 1.0, seven times 2.0 and 5.0 give spread 0 and
    // depth 2.0.
    const float spread = depthSamples[count - 2] - depthSamples[1];
    if (spread < 0.0f) AR::Common::logError("depthVariation>=0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (spread > maxSpread) return false;
    float sum = 0.0f;
    for (uint32_t i = 1; i + 1 < count; ++i) sum += depthSamples[i];
    const float z = sum / static_cast<float>(count - 2);
    if (z < settings.depthMinDistance || z > settings.depthMaxDistance) return false;
    position[0] = z * uv.getItem(0);
    position[1] = z * uv.getItem(1);
    position[2] = z;

    // The small window takes 5x5 adjacent pixels at offsets -2 to 2. The large one takes 6x6 at
    // every second pixel, with offsets -5, -3, -1, 1, 3 and 5.
    const int step = smallWindow ? 1 : 2;
    const int first = -g;
    const int side = smallWindow ? 2 * g + 1 : g + 1;
    points3D.clear();
    for (int j = 0; j < side; ++j) {
        const int py = y + first + j * step;
        for (int i = 0; i < side; ++i) {
            const int px = x + first + i * step;
            const float d = readDepth(depth.at(px, py));
            if (d == 0.0f) continue;
            const AR::Math::Vec2F p = undistortPixel(static_cast<float>(px), static_cast<float>(py));
            points3D.push_back(AR::Math::Vec3F(d * p.getItem(0), d * p.getItem(1), d));
        }
    }
    const int n = static_cast<int>(points3D.size());
    // Of 25 samples 20 must be present, of 36 at least 29. The inlier test at the end truncates
    // instead, so 36 points need 28 inliers.
    if (static_cast<float>(n) < 0.8f * static_cast<float>(side * side)) return false;
    float centre[3];
    const int inliers =
        AR::CV::Plane::fitFromPointsRobustly(points3D.begin(), n, centre, normal, planeFitTemp, 1, false,
                                             AR::CV::Plane::FIT_Z_OF_XY);
    return inliers >= static_cast<int>(0.8f * static_cast<float>(n));
}

template <class PIXEL>
void PointsFromDepth::fillPointsFromDepthAndCoords(const DepthView<PIXEL>& depth,
                                                   const AR::CV::Image<unsigned char>& grey,
                                                   const Pose& cameraToWorld, const KeyframeId& keyframeId,
                                                   const PointVector& points) {
    const float normalizeFactor = static_cast<float>(depth.width) / static_cast<float>(grey.size().getItem(0));
    // Neighbouring pixels of a smaller depth image lie further apart on the surface, so the
    // allowed spread grows: a factor of 0.5 doubles it. process has already ruled out factors
    // below 0.125.
    const float maxSpread = DEPTH_SPREAD_LIMIT / normalizeFactor;
    const bool smallWindow = normalizeFactor < 1.0f;
    AR_LOG_INFO("PointsFromDepth::fillPointsFromDepthAndCoords(): normalizeFactor=%f, depthImg: %dx%d, grayImg:%dx%d",
                static_cast<double>(normalizeFactor), depth.width, depth.height, grey.size().getItem(0),
                grey.size().getItem(1));
    for (uint32_t k = 0; k < points.size(); ++k) {
        const AR::Math::Vec2F& p = points[k];
        const AR::Math::Vec2F q(normalizeFactor * p.getItem(0), normalizeFactor * p.getItem(1));
        float X[3];
        float N[3];
        // Rejected keypoints are skipped, so candidate indices do not match those of points;
        // posPix carries the original keypoint.
        if (!getPositionAndNormal(depth, q, X, N, maxSpread, smallWindow)) continue;
        const AR::Math::Vec2F uv = undistortPixel(q.getItem(0), q.getItem(1));
        // Dot product of the viewing ray and the normal. It is near 0 for a surface seen edge-on,
        // which the next test drops unless its threshold is negative, and positive when the normal
        // points away from the camera.
        const float d = uv.getItem(0) * N[0] + uv.getItem(1) * N[1] + N[2];
        if (settings.depthMapCamRelAngle >= 0.0f && std::fabs(d) < settings.depthMapCamRelAngle) continue;
        // The normal faces the camera.
        if (d > 0.0f) {
            N[0] = -N[0];
            N[1] = -N[1];
            N[2] = -N[2];
        }
        MapPointCandidateFromOneKeyframe candidate;
        candidate.posPix = p;
        candidate.posCam = uv;
        candidate.invDepth = 1.0f / X[2];
        candidate.keyframeUniqueId = static_cast<uint16_t>(keyframeId.uniqueId.get());
        candidate.keyframeSlot = static_cast<uint16_t>(keyframeId.slot.get());
        candidate.position = cameraToWorld * AR::Math::Vec3F(X[0], X[1], X[2]);
        // A direction is only rotated, while the position above takes the full pose.
        candidate.normal = cameraToWorld.rotation() * AR::Math::Vec3F(N[0], N[1], N[2]);
        candidates.push_back(candidate);
    }
}

// The template bodies live in this source file, so code elsewhere can link only to the pixel types
// instantiated here. A further depth format needs its own pair of instantiations and a branch in
// process.
template bool PointsFromDepth::getPositionAndNormal<float>(const DepthView<float>&, const AR::Math::Vec2F&, float*,
                                                           float*, float, bool);
template bool PointsFromDepth::getPositionAndNormal<uint16_t>(const DepthView<uint16_t>&, const AR::Math::Vec2F&,
                                                              float*, float*, float, bool);
template void PointsFromDepth::fillPointsFromDepthAndCoords<float>(const DepthView<float>&,
                                                                   const AR::CV::Image<unsigned char>&, const Pose&,
                                                                   const KeyframeId&, const PointVector&);
template void PointsFromDepth::fillPointsFromDepthAndCoords<uint16_t>(const DepthView<uint16_t>&,
                                                                      const AR::CV::Image<unsigned char>&, const Pose&,
                                                                      const KeyframeId&, const PointVector&);

}  // namespace Mapper
}  // namespace SLAM
