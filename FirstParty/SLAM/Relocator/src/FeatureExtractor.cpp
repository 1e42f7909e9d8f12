/*
 * Turns images into oriented descriptors by one sequence: blur, find the main gradient direction
 * around a pixel, sample a patch turned by that angle, and describe it. The camera path detects
 * and sorts keypoints, then lets worker jobs append records level by level. The two database paths
 * run in the calling thread and also note where each point's feature stands in the output. The
 * rotation table built in the constructor serves all of them. Pooled images and the sorted
 * keypoint list are reused between calls, so camera or database calls on one extractor must not
 * overlap.
 */
#include "Relocator/FeatureExtractor.h"

#include "AR/CV/Image/Blur.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"
#include "AR/Math/Conversion.h"
#include "AR/Math/FxOps.h"

#include "visilib_descriptor.h"
#include "visilib_imgfilter.h"

#include <algorithm>
#include <cmath>

namespace Relocator {

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec2I;

// The feature sits at (12, 12) of its region and at (8, 8) of its patch. A patch corner turned by
// 45 degrees lies 8 * 1.414 = 11.3 pixels out, so samples fall between 0.69 and 23.31, and the
// bilinear neighbour reaches 24.
const int kRegionCentre = 12;
const int kPatchCentre = 8;
// Single-precision 2 * 3.1415 / 1024 and its inverse: the orientation unit.
const float kRadiansPerUnit = 0.006135742f;
// A full turn is 1024 units, so a quarter turn of 1.5708 radians is 256.
const float kUnitsPerRadian = 162.97946f;
// The block numbers must match the order of the strides array in fillRotationLUT, because a
// block's offsets are valid for its own row stride only.
const int kRegionBlock = 0;
const int kStride320Block = 1;
const int kStride640Block = 2;

// The table block for images of this row stride; -1 for a stride without one.
int strideBlock(int stride) {
    if (stride == 320) return kStride320Block;
    if (stride == 640) return kStride640Block;
    return -1;
}

// Above one message per this many pixels the message form blurs the whole image.
const int kPixelsPerSparseMessage = 3125;
// Room for 16 image sizes before the pool's array has to grow.
const uint32_t kPoolReserve = 16;

// The symmetric pixel pairs of the orientation: offsets p with 4 <= |p|^2 <= 17
// in the half plane dx > 0 (or dx = 0, dy > 0), weighted by trunc(32 cos) and
// trunc(32 sin) of their angle (y grows downwards).
struct OrientationTap {
    int dx, dy, wx, wy;
};
// Each entry stands for a pixel and the one opposite it, so 24 entries read 48 pixels. For {2, 1}
// the length is 2.236, and 32 * 2 / 2.236 = 28.6 and 32 / 2.236 = 14.3 truncate to 28 and 14.
const OrientationTap kTaps[] = {
    {2, 0, 32, 0},    {3, 0, 32, 0},     {4, 0, 32, 0},    {0, 2, 0, 32},    {0, 3, 0, 32},    {0, 4, 0, 32},
    {2, 1, 28, 14},   {2, -1, 28, -14},  {1, 2, 14, 28},   {1, -2, 14, -28}, {2, 2, 22, 22},   {2, -2, 22, -22},
    {3, 1, 30, 10},   {3, -1, 30, -10},  {1, 3, 10, 30},   {1, -3, 10, -30}, {4, 1, 31, 7},    {4, -1, 31, -7},
    {3, 2, 26, 17},   {3, -2, 26, -17},  {2, 3, 17, 26},   {2, -3, 17, -26}, {1, 4, 7, 31},    {1, -4, 7, -31}};
// The largest offset in kTaps on either axis. findOrientation bounds its reads by it, so a longer
// tap needs a larger value here.
const int kTapReach = 4;

// The orientation of the pixels around centre, whose row pitch is pitch.
bool orientationAt(const uint8_t* centre, int pitch, int& orientation, int threshold) {
    int32_t gx = 0, gy = 0;
    for (const OrientationTap& t : kTaps) {
        const ptrdiff_t o = ptrdiff_t(t.dy) * pitch + t.dx;
        // Subtracting opposite pixels cancels even brightness, so only a change across the centre
        // counts.
        const int32_t d = int32_t(centre[o]) - int32_t(centre[-o]);
        gx += t.wx * d;
        gy += t.wy * d;
    }
    // The squares need 64 bits: the x weights add up to 466, so gx can reach 466 * 255 = 118830,
    // whose square is about 14 billion. Comparing squares also avoids a root.
    const int64_t strength = int64_t(gx) * gx + int64_t(gy) * gy;
    if (strength < int64_t(threshold) * threshold) return false;
    // gy is negated because rows grow downwards. A spot brighter below has gx = 0 and gy > 0,
    // which gives -1.5708 * 162.98 = -256 and then 768. The result stays below 1024, since angles
    // just under zero truncate to 0 and the largest positive one is 512.
    int nAngle = static_cast<int>(std::atan2(-static_cast<float>(gy), static_cast<float>(gx)) * kUnitsPerRadian);
    if (nAngle < 0) nAngle += FeatureExtractor::DESC_ORI_MAX;
    AR_ASSERT(nAngle >= 0 && nAngle < 1024);
    orientation = nAngle;
    return true;
}

// The rotation-table index of an orientation (negative ones count from 1024);
// -1 after a report when out of range.
int rotationIndex(int orientation) {
    int nOri = orientation < 0 ? orientation + FeatureExtractor::DESC_ORI_MAX : orientation;
    AR_ASSERT(nOri >= FeatureExtractor::DESC_ORI_MIN && nOri < FeatureExtractor::DESC_ORI_MAX);
    if (nOri < FeatureExtractor::DESC_ORI_MIN || nOri >= FeatureExtractor::DESC_ORI_MAX) return -1;
    // Table entries lie 4 units apart and the nearest one is taken: -90 became 934, and 936 >> 2 =
    // 234 is the entry for 936. From 1022 on the rounding reaches a full turn, which the next line
    // wraps back to the start.
    int rotLUTIdx = (nOri + 2) >> 2;
    if (nOri > 1021) rotLUTIdx -= FeatureExtractor::ROTATION_TABLE_SIZE;
    AR_ASSERT(rotLUTIdx >= 0 && rotLUTIdx < FeatureExtractor::ROTATION_TABLE_SIZE);
    return rotLUTIdx;
}

// Bilinear sampling in 8-bit weights, arithmetic shifts of signed values.
void sample(const uint8_t* base, int pitch, const FeatureExtractor::RotationSamples& samples, uint8_t* patch) {
    // Each sample reads a pixel, its right neighbour and the two below them, so the caller must
    // make sure that one more row and column exist. Between 10 and 20 with fracX 128 the result is
    // 10 + (1280 >> 8) = 15. Weights stay below 256, so a result lies between the pixels it blends
    // and fits its byte.
    for (int k = 0; k < FeatureExtractor::NUM_PATCH_SAMPLES; ++k) {
        const FeatureExtractor::SamplePos& s = samples[k];
        const uint8_t* b = base + s.offset;
        const int32_t top = b[0] + (((int32_t(b[1]) - b[0]) * s.fracX) >> 8);
        const int32_t bottom = b[pitch] + (((int32_t(b[pitch + 1]) - b[pitch]) * s.fracX) >> 8);
        patch[k] = static_cast<uint8_t>(top + (((bottom - top) * s.fracY) >> 8));
    }
}

bool describe(const FeatureExtractor::Patch& patch, Descriptor& descriptor) {
    int32_t squaredNorm = 0;
    // On failure the internals are not updated, so the caller must not keep the record.
    if (vslDescriptor17x17u8To36s8(patch.pixels(), descriptor.data, &squaredNorm) != 0) return false;
    descriptor.updateInternals(squaredNorm);
    return true;
}

bool blur(const FeatureExtractor::Image8& src, FeatureExtractor::Image8& dst) {
    // The extent comes from size and the row strides from bufferSize, which may be wider. The
    // output must have room for the input's extent; callers get that by asking the pool for the
    // same size.
    return vslFilterGaussian3x3u8_v2(src.pixels(), src.size().getItem(0), src.size().getItem(1),
                                     src.bufferSize().getItem(0), dst.pixels(), dst.bufferSize().getItem(0), 0) == 0;
}

// Keypoints in the order of rows, then columns.
bool rowMajor(const Vec2F& a, const Vec2F& b) {
    if (a.getItem(1) != b.getItem(1)) return a.getItem(1) < b.getItem(1);
    return a.getItem(0) < b.getItem(0);
}

// Adapts the callback to the untyped pointer that the worker pool passes to a job.
void extractionJob(void* data) {
    FeatureExtractor::featureExtractorCallback(static_cast<FeatureExtractor::FeatureExtractorCallbackData*>(data));
}

// The level-pixel position of a level-0 position at scale.
int toLevel(float levelZero, float scale) { return static_cast<int>(scale * levelZero + 0.5f); }

}  // namespace

FeatureExtractor::FeatureExtractor() : rotationTable(nullptr) {
    imagePool.reserve(kPoolReserve);
    // The table is allocated whole but held as a pointer to its entries, so a lookup is block *
    // ROTATION_TABLE_SIZE + index.
    rotationTable = static_cast<RotationSamples*>(AR::Common::OS::allocMemAligned(sizeof(RotationTable), 16));
    AR_ASSERT(rotationTable!=nullptr);
    // Without a table both copyRotated forms return false, and the extractor then yields no
    // features.
    if (rotationTable) fillRotationLUT(*reinterpret_cast<RotationTable*>(rotationTable));
}

FeatureExtractor::~FeatureExtractor() { AR::Common::OS::freeMemAligned(rotationTable); }

void FeatureExtractor::fillRotationLUT(RotationTable& table) {
    // An offset folds row and column into one number, so each stride needs its own block: row 2,
    // column 3 is 643 at a stride of 320 and 1283 at 640.
    const int strides[NUM_ROTATION_BLOCKS] = {REGION_SIZE, 320, 640};
    for (int block = 0; block < NUM_ROTATION_BLOCKS; ++block)
        for (int a = 0; a < ROTATION_TABLE_SIZE; ++a)
            fillRotationLUT(4 * a, table[block * ROTATION_TABLE_SIZE + a], strides[block]);
}

void FeatureExtractor::fillRotationLUT(int orientation, RotationSamples& samples, int rowStride) {
    const float theta = static_cast<float>(orientation) * kRadiansPerUnit;
    const int32_t angle = AR::Math::Conversion::float2fixed32Fast(16, theta);
    const int32_t c = AR::Math::FxOps::cos15dot16(angle);
    const int32_t s = AR::Math::FxOps::sin15dot16(angle);
    // Positions are in 16.16 fixed point: the high half is the whole pixel, and the next 8 bits
    // become the bilinear weight.
    const int32_t centre = kRegionCentre << 16;
    for (int i = 0; i < PATCH_SIZE; ++i)
        for (int j = 0; j < PATCH_SIZE; ++j) {
            const int32_t u = j - kPatchCentre, v = i - kPatchCentre;
            // Turns the patch offset (u, v) about the region's centre. At 256 units the cosine is
            // about 0 and the sine about 1, so the pixel right of the patch centre (u = 1, v = 0)
            // comes from (12, 13), just below the region's centre.
            const int32_t X = centre + c * u - s * v;
            const int32_t Y = centre + s * u + c * v;
            SamplePos& p = samples[i * PATCH_SIZE + j];
            // Row 23, column 23 at a stride of 640 is 23 * 640 + 23 = 14743, which fits int16_t. A
            // stride above 1423 would not fit.
            p.offset = static_cast<int16_t>((Y >> 16) * rowStride + (X >> 16));
            p.fracX = static_cast<uint8_t>((X >> 8) & 255);
            p.fracY = static_cast<uint8_t>((Y >> 8) & 255);
        }
}

bool FeatureExtractor::findOrientation(const Image8& image, const Vec2I& centre, int& orientation, int threshold) {
    const int x = centre.getItem(0), y = centre.getItem(1);
    // The smallest centre that passes is 4, whose taps read columns 0 to 8.
    const bool inside = x >= kTapReach && y >= kTapReach && x + kTapReach < image.size().getItem(0) &&
                        y + kTapReach < image.size().getItem(1) && image.pixels() != nullptr;
    AR_ASSERT(inside);
    if (!inside) return false;
    const int pitch = image.bufferSize().getItem(0);
    return orientationAt(image.pixels() + ptrdiff_t(y) * pitch + x, pitch, orientation, threshold);
}

bool FeatureExtractor::findOrientation(const Region& region, int& orientation, int threshold) {
    return orientationAt(region.pixels() + kRegionCentre * REGION_SIZE + kRegionCentre, REGION_SIZE, orientation,
                         threshold);
}

bool FeatureExtractor::copyRotated(const Image8& image, Vec2I corner, Patch& patch, int orientation,
                                   const RotationSamples* table) {
    const int rotLUTIdx = rotationIndex(orientation);
    if (rotLUTIdx < 0 || table == nullptr) return false;
    // The buffer's row stride picks the block, not the image's width, since the offsets step
    // through memory.
    const int stride = image.bufferSize().getItem(0);
    const int block = strideBlock(stride);
    if (block < 0) {
        AR_LOG_ERROR("Unexpected buffer width: %d", stride);
        return false;
    }
    const int x = corner.getItem(0), y = corner.getItem(1);
    // The whole region must lie inside the image even if this angle reads less of it, because the
    // offsets count from the region's corner.
    const bool inside = x >= 0 && y >= 0 && x + REGION_SIZE <= image.size().getItem(0) &&
                        y + REGION_SIZE <= image.size().getItem(1) && image.pixels() != nullptr;
    AR_ASSERT(inside);
    if (!inside) return false;
    sample(image.pixels() + ptrdiff_t(y) * stride + x, stride, table[block * ROTATION_TABLE_SIZE + rotLUTIdx],
           patch.pixels());
    return true;
}

bool FeatureExtractor::copyRotated(const Region& region, Patch& patch, int orientation,
                                   const RotationSamples* table) {
    const int rotLUTIdx = rotationIndex(orientation);
    if (rotLUTIdx < 0 || table == nullptr) return false;
    const RotationSamples& samples = table[kRegionBlock * ROTATION_TABLE_SIZE + rotLUTIdx];
    for (const SamplePos& s : samples) {
        // The bilinear read goes as far as offset + REGION_SIZE + 1. The largest offset let
        // through, (REGION_SIZE - 1) * REGION_SIZE - 2, makes that the region's last pixel.
        const bool inRegion = s.offset >= 0 && s.offset < (REGION_SIZE - 1) * REGION_SIZE - 1;
        AR_ASSERT(inRegion);
        if (!inRegion) return false;
    }
    sample(region.pixels(), REGION_SIZE, samples, patch.pixels());
    return true;
}

bool FeatureExtractor::getDescriptor(const Region& region, uint32_t mapPointId,
                                     const AR::Math::Vector<unsigned short, 2>& pos, float scale,
                                     FeatureDB& feature) const {
    int orientation = 0;
    if (!findOrientation(region, orientation, ORIENTATION_THRESHOLD)) return false;
    Patch patch;
    // The negated angle brings the brighter side to the patch's right, so a spot seen turned gives
    // nearly the same patch. Orientation 768, brighter below, is looked up as 256, where the
    // patch's right side samples the region's lower side.
    if (!copyRotated(region, patch, -orientation, rotationTable)) return false;
    if (!describe(patch, feature.descriptor)) return false;
    feature.orientation = static_cast<uint16_t>(orientation);
    feature.pos = pos;
    feature.mapPointId = mapPointId;
    feature.inlier = 1;
    feature.scale = scale;
    return true;
}

bool FeatureExtractor::getFeaturesCam(const ImagePyramid& pyramid, const Camera& camera,
                                      AR::CV::FASTHarris& detector, bool extractLevel2, FeatureCamVector& out) {
    if (pyramid.numLevels() < 2) return false;
    AR::CV::FASTHarris::STATS stats;
    detector.detect(pyramid, stats, false);
    const AR::CV::FASTHarris::KeypointCoordVector& keypoints = detector.getKeypoints();
    sortedKeypoints.resize(0);
    sortedKeypoints.reserve(keypoints.size());
    for (const Vec2F& k : keypoints) sortedKeypoints.push_back(k);
    // Scaling keeps this order, so one sort serves the passes over all levels.
    std::sort(sortedKeypoints.begin(), sortedKeypoints.end(), rowMajor);
    if (extractLevel2) {
        // Level 2 needs a third level; without one it is reported and left out.
        AR_ASSERT(pyramid.numLevels()>=3);
        if (pyramid.numLevels() >= 3) getFeaturesCam(pyramid.level(2), camera, sortedKeypoints, 0.25f, out);
    }
    // Keypoints are in level-0 pixels and the scale takes them to the level. Each pass appends to
    // out, so the call order decides the ids, coarser levels first. A pass that returns false does
    // not stop the next.
    getFeaturesCam(pyramid.level(1), camera, sortedKeypoints, 0.5f, out);
    getFeaturesCam(pyramid.level(0), camera, sortedKeypoints, 1.0f, out);
    return true;
}

bool FeatureExtractor::getFeaturesCam(const Image8& level, const Camera& camera, const KeypointVector& keypoints,
                                      float scale, FeatureCamVector& out) {
    // The reference stays valid if the pool grows, since the pool holds pointers, but the next
    // request for this size hands out the same pixels.
    Image8& blurred = getImageFromPool(level.size());
    if (!blurred.pixels() || !blur(level, blurred)) return false;
    const uint32_t oldSize = out.size();
    // One slot per keypoint is made before the jobs start: they write by index without a lock, so
    // out must not be resized while they run.
    out.resize(oldSize + keypoints.size());
    if (out.size() != oldSize + keypoints.size()) return false;

    std::atomic<int32_t> nextKeypoint(-1);
    // Both counters are incremented before use, so they start one below their first index.
    std::atomic<int32_t> outputCounter(static_cast<int32_t>(oldSize) - 1);
    kiwo_worker_pool_synctoken_t token;
    FeatureExtractorCallbackData data = {&token,    &nextKeypoint, &outputCounter, &level,   &camera,
                                         &keypoints, scale,         &out,           &blurred, rotationTable};
    // The count must equal the number of callback runs, as each run signals the token once,
    // whether in a worker or here. Token, counters and data live on this stack, so the function
    // may not return before the wait ends.
    kiwo_worker_pool_synctoken_init(&token, NUM_JOBS);
    kiwo_worker_pool_job_t job;
    job.fptr = &extractionJob;
    job.dptr = &data;
    for (int j = 0; j < NUM_JOBS; ++j) {
        // A job the pool does not take runs here, so the wait still ends.
        if (kiwo_worker_pool_submit(job) != 0) featureExtractorCallback(&data);
    }
    // Jobs no worker has started yet run here rather than wait for one.
    kiwo_worker_pool_synctoken_wait_taking_back(&token, &job, 1);
    // Drops the unclaimed slots. With 10 old records and 3 described keypoints the counter goes
    // from 9 to 12, and 13 records remain.
    out.resize(static_cast<uint32_t>(outputCounter.load() + 1));
    // The jobs write their records in the order they finish. Row-major order
    // (the keypoints' own where they come sorted) makes the matches and the
    // pose search's samples the same however the jobs were scheduled; equal
    // positions on one level give equal records.
    if (out.size() > oldSize) {
        FeatureCam* first = &out[oldSize];
        FeatureCam* last = first + (out.size() - oldSize);
        std::sort(first, last, [](const FeatureCam& a, const FeatureCam& b) { return rowMajor(a.pos, b.pos); });
        // The ids given by the jobs follow finishing order; after the sort each id is made equal
        // to its index again.
        for (uint32_t i = oldSize; i < out.size(); ++i) out[i].id = i;
    }
    return true;
}

void FeatureExtractor::featureExtractorCallback(FeatureExtractorCallbackData* data) {
    const KeypointVector& keypoints = *data->keypoints;
    const int32_t numKeypoints = static_cast<int32_t>(keypoints.size());
    const int width = data->level->size().getItem(0);
    const int height = data->level->size().getItem(1);
    const Camera& camera = *data->camera;
    // The table has rows of 320 and 640 pixels only; a level of another width
    // (160 at half a 320x240 camera) is sampled through its cropped region,
    // which reads the same pixels.
    const bool strided = strideBlock(data->blurred->bufferSize().getItem(0)) >= 0;
    Region region;
    Patch patch;
    FeatureCam feature;
    for (;;) {
        // The atomic increment hands each keypoint to exactly one job. A job ends once its number
        // passes the last keypoint, so an empty list ends at once.
        const int32_t k = ++*data->nextKeypoint;
        if (k >= numKeypoints) break;
        const Vec2F& kp = keypoints[static_cast<uint32_t>(k)];
        // Adding 0.5 before truncating rounds to the nearest pixel: 101 at half scale is 50.5 and
        // becomes 51.
        const int x = toLevel(kp.getItem(0), data->scale);
        const int y = toLevel(kp.getItem(1), data->scale);
        // Keeps the region inside the level. At a width of 320, x runs from 13 to 307, and 307 +
        // 12 = 319 is the last column.
        if (!(x > kRegionCentre && x < width - kRegionCentre && y > kRegionCentre && y < height - kRegionCentre))
            continue;
        int orientation = 0;
        if (!findOrientation(*data->blurred, Vec2I(x, y), orientation, ORIENTATION_THRESHOLD)) continue;
        const Vec2I corner(x - kRegionCentre, y - kRegionCentre);
        const bool rotated = strided ? copyRotated(*data->blurred, corner, patch, -orientation, data->table)
                                     : AR::CV::ImageOps::crop(*data->blurred, corner, region) &&
                                           copyRotated(region, patch, -orientation, data->table);
        if (!rotated) continue;
        // Only a described keypoint claims an output record, so the records
        // stay contiguous and none is left with its reset contents.
        if (!describe(patch, feature.descriptor)) continue;
        // Uses the level-0 position on every level, so the camera's focal length and principal
        // point need no scaling.
        const Vec2F normalised((kp.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
                               (kp.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1));
        feature.pos = kp;
        feature.undistortedPos = camera.undistort(normalised);
        feature.orientation = static_cast<uint16_t>(orientation);
        feature.scale = data->scale;
        const int32_t n = ++*data->outputCounter;
        feature.id = static_cast<uint32_t>(n);
        (*data->out)[static_cast<uint32_t>(n)] = feature;
    }
    // This must stay the last use of data: once all runs have signalled, the waiting caller may
    // return and its stack objects are gone.
    kiwo_worker_pool_synctoken_jobdone(data->token);
}

// Returns true on every path, so the growth of out shows whether anything was extracted.
bool FeatureExtractor::getFeaturesDB(const Image8& image, const ObservationVector& observations,
                                     const MapPointVector& mapPoints, float scale, int level,
                                     MapPtIdIndicesMap& indices, FeatureDBVector& out, SourcePointStorage& points) {
    AR_ASSERT(level >= 0 && level < int(IndicesArray::NUM_LEVELS));
    if (level < 0 || level >= int(IndicesArray::NUM_LEVELS)) return true;
    Image8& blurred = getImageFromPool(image.size());
    if (!blurred.pixels() || !blur(image, blurred)) return true;
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    uint32_t n = out.size();
    out.resize(n + observations.size());
    if (out.size() != n + observations.size()) return true;

    Region region;
    Patch patch;
    for (const SLAM::SourceKeyframe::Observation& obs : observations) {
        // The observation's mapPointId is a position in mapPoints, while the output is keyed by
        // the point's own unique id, read further down.
        const SLAM::SourceMapPoint::Ptr& point = mapPoints[obs.mapPointId];
        if (!point || !point->isInlier()) continue;
        // The map core keeps no fallback record: an observation that does not
        // resolve is skipped.
        const SLAM::SourceMapPoint::Observation* record = point->getObservation(obs.observationId);
        if (!record || !record->inlier) continue;
        const float ox = record->posPix.getItem(0), oy = record->posPix.getItem(1);
        const int x = toLevel(ox, scale), y = toLevel(oy, scale);
        if (!(x > kRegionCentre && x < width - kRegionCentre && y > kRegionCentre && y < height - kRegionCentre))
            continue;
        if (!AR::CV::ImageOps::crop(blurred, Vec2I(x - kRegionCentre, y - kRegionCentre), region)) continue;
        int orientation = 0;
        if (!findOrientation(region, orientation, ORIENTATION_THRESHOLD)) continue;
        if (!copyRotated(region, patch, -orientation, rotationTable)) continue;
        // The slot is filled in place, but n advances only after success, so a rejected
        // observation's slot is reused or trimmed.
        FeatureDB& feature = out[n];
        if (!describe(patch, feature.descriptor)) continue;
        const uint32_t mapPointId = point->getId().uniqueId.get();
        feature.orientation = static_cast<uint16_t>(orientation);
        // The position is stored in level-0 pixels, rounded: 100.6 becomes 101.
        feature.pos = AR::Math::Vector<unsigned short, 2>(static_cast<unsigned short>(ox + 0.5f),
                                                          static_cast<unsigned short>(oy + 0.5f));
        feature.mapPointId = mapPointId;
        feature.inlier = point->isInlier() ? 1 : 0;
        feature.scale = scale;
        points.setPos(mapPointId, point->getPosition());
        // n counts from the start of out, earlier records included. If a point occurs twice on a
        // level, the later index replaces the earlier one.
        indices[mapPointId][static_cast<uint32_t>(level)] = n;
        ++n;
    }
    out.resize(n);
    return true;
}

bool FeatureExtractor::getFeaturesDB(const Image8& image, const IFeatureDatabase::MsgObsNewArrayView& observations,
                                     float scale, int level, MapPtIdIndicesMap& indices, FeatureDBVector& out) {
    AR_ASSERT(level >= 0 && level < int(IndicesArray::NUM_LEVELS));
    if (level < 0 || level >= int(IndicesArray::NUM_LEVELS)) return true;
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    // Dense observations share one blur of the whole image; sparse ones blur
    // only their own regions.
    const bool wholeImage = int64_t(observations.size()) > int64_t(width) * height / kPixelsPerSparseMessage;
    Image8* blurred = nullptr;
    if (wholeImage) {
        blurred = &getImageFromPool(image.size());
        if (!blurred->pixels() || !blur(image, *blurred)) return true;
    }
    uint32_t n = out.size();
    out.resize(n + observations.size());
    if (out.size() != n + observations.size()) return true;

    // One pixel more than the region needs, which leaves room for the 3x3 blur at its edge: x = 14
    // puts the region's first column at 2 and reads from column 1. Both blur variants use it, so
    // the choice between them does not change which messages are accepted.
    const int margin = kRegionCentre + 1;
    Region region;
    for (const IFeatureDatabase::MsgObsNew& msg : observations) {
        const int x = toLevel(msg.pos.getItem(0), scale), y = toLevel(msg.pos.getItem(1), scale);
        if (!(x > margin && x < width - margin && y > margin && y < height - margin)) continue;
        const Vec2I corner(x - kRegionCentre, y - kRegionCentre);
        if (wholeImage) {
            if (!AR::CV::ImageOps::crop(*blurred, corner, region)) {
                AR_LOG_ERROR("FeatureExtractor::getFeaturesDB(): Invalid cropping region even though we checked before!");
                continue;
            }
        } else if (!AR::CV::Blur::fast3x3(image, region, corner)) {
            AR_LOG_ERROR("FeatureExtractor::getFeaturesDB(): Invalid blurring region even though we checked before!");
            continue;
        }
        // A failure may leave part of the slot written; n stays put, so the next message
        // overwrites it or the final resize drops it.
        if (!getDescriptor(region, msg.pointId, msg.pos, scale, out[n])) continue;
        indices[msg.pointId][static_cast<uint32_t>(level)] = n;
        ++n;
    }
    out.resize(n);
    return true;
}

// Keeps one image per distinct size and allocates on the first request. Callers check pixels()
// because the allocation's outcome is not reported here.
FeatureExtractor::Image8& FeatureExtractor::getImageFromPool(const Vec2I& size) {
    for (AR::Common::SmartPtr<Image8>& image : imagePool)
        if (image->size() == size) return *image;
    AR::Common::SmartPtr<Image8> image(new Image8());
    image->allocPixels(size, AR::Common::MEMORY_ALIGNMENT_16, true);
    imagePool.push_back(image);
    return *imagePool[imagePool.size() - 1];
}

}  // namespace Relocator
