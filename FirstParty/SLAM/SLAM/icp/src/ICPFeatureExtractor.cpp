/*
 * Turns a keyframe's depth map into point features: extract() brings the depth to float metres,
 * stores a subsampled copy, optionally smooths the map, samples points with normals from it and
 * averages them per image cell. The camera and the two work images are members that survive
 * between calls, so they are resized together when the depth size changes. That has to happen
 * before metres() and the filters run, because these take their extent from the work images. The
 * keyframe receives the features as the last step, after every check that can refuse it.
 */
#include "SLAM/icp/ICPFeatureExtractor.h"

#include <cstring>

#include "AR/CV/ICPPoseConstraint.h"
#include "AR/Common/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"

namespace SLAM {

using ICPFeatureExtractorHelper::DepthImage;

namespace {

constexpr float kMillimetresToMetres = 0.001f;
// The raw depth is kept at 80 columns for both common widths.
constexpr int kWideDepth = 320;
constexpr int kSubsampleWide = 8;
constexpr int kSubsampleNarrow = 4;
// The method byte of the settings: GRID, NORMAL.
constexpr uint8_t kMethodGrid = 0;
constexpr uint8_t kMethodNormal = 1;

}  // namespace

ICPFeatureExtractor::ICPFeatureExtractor(const Config_Vesko& config) : settings(config.Mapper.ICPFeatureExtractor) {
    // A zero image area marks the camera as not yet set; extract() tests for it and then takes
    // over the caller's camera.
    camera.imageSize.set(0.0f, 0.0f);
}

ICPFeatureExtractor::~ICPFeatureExtractor() {}

// Both work images must have the depth map's size: the filters refuse a destination of another
// size, and metres() loops over the size of convertedDepth, not over that of its input.
void ICPFeatureExtractor::allocateImagePixels(const AR::Math::Vec2I& size) {
    filteredDepth.allocPixels(size, AR::Common::MEMORY_ALIGNMENT_16, true);
    convertedDepth.allocPixels(size, AR::Common::MEMORY_ALIGNMENT_16, true);
}

// Returns a member in either case, so the result is only good until the next call or until
// depthView is cleared, and the caller must not free it. 16-bit depth is converted into
// convertedDepth, other formats are wrapped without a copy.
const DepthImage* ICPFeatureExtractor::metres(const AR::Common::Image& depth) {
    if (depth.getFormat() != AR::Common::PIXEL_FORMAT_DEPTH_USHORT) {
        // Read in place, never written. A map whose pixels are not float-sized
        // (or not a whole number of them apart) would be read past its end as
        // floats: the view stays empty.
        const int stride = depth.getStride();
        // The view's pitch counts floats while the stride counts bytes: a stride of 1280 bytes
        // becomes a pitch of 320.
        if (AR::Common::getBitsPerPixel(depth.getFormat()) == 32 && stride % int(sizeof(float)) == 0) {
            depthView.wrap(reinterpret_cast<float*>(depth.getPixels()), depth.getSize(), stride / int(sizeof(float)));
        } else {
            depthView.wrap(nullptr, AR::CV::PixelPos(0, 0), 0);
        }
        return &depthView;
    }
    const int w = convertedDepth.size().getItem(0), h = convertedDepth.size().getItem(1);
    if (convertedDepth.pixels() != nullptr && depth.getPixels() != nullptr) {
        const ptrdiff_t pitch = convertedDepth.bufferSize().getItem(0);
        for (int y = 0; y < h; ++y) {
            // Row y starts y strides in: padded rows are not read as pixels.
            const uint8_t* in = depth.getPixels() + ptrdiff_t(y) * depth.getStride();
            float* out = convertedDepth.pixels() + y * pitch;
            for (int x = 0; x < w; ++x) {
                uint16_t millimetres;
                // Copying the two bytes avoids any demand on the row's alignment. A raw 1500
                // becomes 1.5 m, and 0 stays 0, which means no depth.
                std::memcpy(&millimetres, in + 2 * x, sizeof(millimetres));
                out[x] = float(millimetres) * kMillimetresToMetres;
            }
        }
    }
    return &convertedDepth;
}

int ICPFeatureExtractor::extract(SourceKeyframe* keyframe, const Camera& firstCamera) {
    if (keyframe == nullptr) {
        AR_LOG_ERROR("ICPFeatureExtractor::execute(): keyframe is null");
        return -1;
    }
    if (keyframe->getICPFeatures()) {
        AR_LOG_ERROR("ICPFeatureExtractor::execute(): keyframe %d already has ICP features",
                     int(keyframe->getId().uniqueId.get()));
        return -1;
    }
    const SourceKeyframe::ImageConstPtr depth = keyframe->getDepthImage();
    if (!depth) {
        AR_LOG_ERROR("ICPFeatureExtractor::execute(): keyframe %d doesn't have the depth map",
                     int(keyframe->getId().uniqueId.get()));
        return -1;
    }

    const AR::Math::Vec2I size = depth->getSize();
    const int w = size.getItem(0), h = size.getItem(1);
    // While the stored camera has no area, firstCamera is copied; once it has one, later calls
    // ignore the argument.
    if (camera.imageSize.getItem(0) * camera.imageSize.getItem(1) == 0.0f) {
        camera = firstCamera;
        allocateImagePixels(size);
    }
    // This can also run right after the branch above, when firstCamera describes another
    // resolution than the depth map. Afterwards camera and depth share one pixel grid, on which
    // computeFeatureCenters relies.
    if (camera.imageSize.getItem(0) != float(w) || camera.imageSize.getItem(1) != float(h)) {
        camera.changeSize(Camera::Vec2(float(w), float(h)));
        allocateImagePixels(size);
    }

    const DepthImage* working = metres(*depth);
    ICPFeatures::Ptr features(new ICPFeatures());
    // Taken before the filter runs, so the stored copy holds unfiltered depth. A 640 wide map is
    // divided by 8 and a 320 wide one by 4, both giving 80 columns; exactly 320 still counts as
    // narrow.
    ICPFeatureExtractorHelper::subsampleImage(*working, features->subsampledDepth,
                                              w > kWideDepth ? kSubsampleWide : kSubsampleNarrow);

    uint8_t method;
    // Read as a raw byte so that the comparisons below see its exact value, even one that is
    // neither 0 nor 1.
    std::memcpy(&method, &settings.useNormalReference, sizeof(method));
    // A width of 0 or less means no filter, 1 and 2 select the 5x5 filter, anything larger the 7x7
    // one. The image is cleared first because the 5x5 filter leaves its border, and with a larger
    // step everything between the crosses, untouched: depth of the previous keyframe would remain
    // there.
    if (settings.bilateralFilterWidth > 0) {
        const ptrdiff_t pitch = filteredDepth.bufferSize().getItem(0);
        for (int y = 0; y < filteredDepth.size().getItem(1); ++y) {
            std::memset(filteredDepth.pixels() + y * pitch, 0, size_t(filteredDepth.size().getItem(0)) * sizeof(float));
        }
        if (settings.bilateralFilterWidth > 2) {
            ICPFeatureExtractorHelper::Filter::bilateral7x7(*working, filteredDepth, SIGMA_7X7, false);
        } else {
            // The sparse filter only fills the surroundings of the sampling nodes, so it needs the
            // step of the method that will sample the image.
            const int step = method == kMethodNormal ? settings.samplingStep : settings.sampleGrid;
            ICPFeatureExtractorHelper::Filter::bilateral5x5(*working, filteredDepth, SIGMA_5X5, step);
        }
        working = &filteredDepth;
    }

    // The configuration reader takes any value: no loop may run forever and no
    // absurd allocation be asked for.
    const int maxPoints = settings.maxPoints > 0 ? settings.maxPoints : 0;
    const AR::Math::SE3<float> identity;
    if (method == kMethodNormal) {
        const size_t step = settings.samplingStep > 1 ? size_t(settings.samplingStep) : 1u;
        ICPFeatures::ReferenceVector points =
            AR::CV::setICPReferenceFromDepthMapNormalSelection(*working, identity, camera, size_t(maxPoints), step);
        features->pointsNormals.swap(points);
        computeFeatureCenters(*working, identity, camera, features.get());
    } else if (method == kMethodGrid) {
        const int step = settings.sampleGrid > 1 ? settings.sampleGrid : 1;
        ICPFeatures::ReferenceVector points = AR::CV::setICPReferenceFromDepthMap(*working, identity, camera, step);
        features->pointsNormals.swap(points);
        computeFeatureCenters(*working, identity, camera, features.get());
    } else {
        // An unknown method is logged, yet the keyframe still gets its features, with the
        // subsampled depth but neither points nor centres.
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // The view may point at the keyframe's own pixels; clearing it keeps that pointer from
    // outliving the call. From here on working must not be read.
    depthView.wrap(nullptr, AR::CV::PixelPos(0, 0), 0);
    keyframe->setICPFeatures(features);
    return 0;
}

// Appends one centre per grid cell, row by row. Points are sorted into cells by where they project
// in the image, but averaged in their own coordinates, before the pose is applied.
void ICPFeatureExtractor::computeFeatureCenters(const DepthImage& depth, const AR::Math::SE3<float>& pose,
                                                const Camera& pointsCamera, ICPFeatures* features) {
    if (features == nullptr) {
        AR::Common::logError("features != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    float sums[NUM_CELLS][3];
    uint32_t counts[NUM_CELLS];
    std::memset(sums, 0, sizeof(sums));
    std::memset(counts, 0, sizeof(counts));
    const float columnScale = float(GRID_COLUMNS) / float(depth.size().getItem(0));
    const float rowScale = float(GRID_ROWS) / float(depth.size().getItem(1));
    const float fx = pointsCamera.focalLength.getItem(0), fy = pointsCamera.focalLength.getItem(1);
    const float cx = pointsCamera.principalPoint.getItem(0), cy = pointsCamera.principalPoint.getItem(1);
    for (const AR::Math::Vector<float, 6>& element : features->pointsNormals) {
        const AR::Math::Vec3F p(element.getItem(0), element.getItem(1), element.getItem(2));
        const AR::Math::Vec3F q = pose * p;
        const Camera::Vec2 distorted =
            pointsCamera.distort(Camera::Vec2(q.getItem(0) / q.getItem(2), q.getItem(1) / q.getItem(2)));
        // The projection gives pixels of pointsCamera, the scale is built from the depth map's
        // size: the cell is right only if both sizes agree. A point at half the image width lands
        // at half of GRID_COLUMNS.
        const float column = (distorted.getItem(0) * fx + cx) * columnScale;
        const float row = (distorted.getItem(1) * fy + cy) * rowScale;
        // Truncation puts (-1, 0) into the first cell; the test also keeps
        // infinite and undefined positions away from the conversion.
        if (!(column > -1.0f && column < float(GRID_COLUMNS) && row > -1.0f && row < float(GRID_ROWS))) continue;
        const int cell = int(row) * GRID_COLUMNS + int(column);
        for (int i = 0; i < 3; ++i) sums[cell][i] += p.getItem(size_t(i));
        ++counts[cell];
    }
    for (int cell = 0; cell < NUM_CELLS; ++cell) {
        if (counts[cell] == 0) {
            // An empty cell still gets an entry, which avoids a division by zero and keeps each
            // later centre at the position of its cell.
            features->featureCenters.push_back(AR::Math::Vec3F(0.0f, 0.0f, 0.0f));
            continue;
        }
        const float n = float(counts[cell]);
        features->featureCenters.push_back(AR::Math::Vec3F(sums[cell][0] / n, sums[cell][1] / n, sums[cell][2] / n));
    }
}

}  // namespace SLAM
