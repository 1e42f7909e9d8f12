/*
 * Decides whether a map point is hidden, for the plain and the robust detector alike. With a
 * usable depth image, checkVisibility compares the point's z with the sampled depth and settles
 * the matter at once. Without one, a coarse depth mask is prepared, drawn from the map points and
 * given thresholds by the caller, after which expectVisibility may leave a point open for an image
 * search through verify. The outcome reaches the detector as released regions or old points in its
 * grid filter, and as counts in the statistics.
 */
#include "SLAM/detectors/OcclusionTests.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <cmath>

namespace SLAM {

namespace {

const char* const kVisibilityLine =
    "visibility test: untestedVisibleMapPoints %zu / %zu : occluded %zu, visible %zu, verified (occluded %zu, "
    "visible %zu)";

}  // namespace

// Copies field by field, so a new setting must be added here to reach either detector. Several
// names differ between the two sides: extraFlag becomes gradientOnCoarserLevel, debugFlag becomes
// useStaticMask and debugName becomes staticMaskFileName.
void fillDetectorConfig(const Config_Vesko::KeypointDetectorSettings& in, AR::CV::FASTHarris::CONFIG& out,
                        bool withText) {
    out.mode = in.modeCode;
    out.numLevels = in.numLevels;
    // The order of the slots matters: low, high, then the plain threshold last.
    out.fastThreshold[0] = in.fastThresholdLow;
    out.fastThreshold[1] = in.fastThresholdHigh;
    out.fastThreshold[2] = in.fastThreshold;
    out.harrisThreshold = in.harrisThreshold;
    out.maxPointsPerCell = in.maxPointsPerCell;
    out.maxPoints = in.maxPoints;
    out.Dynamic.enabled = in.Dynamic.enabled;
    out.Dynamic.lowSigma = in.Dynamic.lowSigma;
    out.Dynamic.lowBarrier = in.Dynamic.lowBarrier;
    out.Dynamic.medSigma = in.Dynamic.medSigma;
    out.Dynamic.medBarrier = in.Dynamic.medBarrier;
    out.Dynamic.highSigma = in.Dynamic.highSigma;
    out.Dynamic.highBarrier = in.Dynamic.highBarrier;
    out.Dynamic.gradientOnCoarserLevel = in.extraFlag;
    out.Dynamic.boostSparseCells = in.Dynamic.boostSparseCells;
    if (withText) out.staticMaskFileName = in.debugName;
    out.useStaticMask = in.debugFlag;
    out.useRobustFastHarris = in.useRobustFastHarris;
    out.skipPointFiltering = in.skipPointFiltering;
}

void OcclusionTests::logVisibility(size_t total, const VisibilityStats& s) {
    const size_t tested = s.occluded + s.visible + s.verifiedOccluded + s.verifiedVisible;
    // The counts are unsigned, so a plain subtraction would wrap if more were tested than the
    // total. With 100 positions and counts 20, 50, 5 and 10, the line reports 15 untested.
    const size_t untested = total > tested ? total - tested : 0;
    AR_LOG_INFO(kVisibilityLine, untested, total, s.occluded, s.visible, s.verifiedOccluded, s.verifiedVisible);
}

void OcclusionTests::drawDepthMask(bool depthTest, const SourceMapPointSet& points, const Pose& pose,
                                   const ObservedMapPointVector& observations, const Camera& camera,
                                   const Vec2FVector& positions, const MapPointUniqueIdVector& ids,
                                   AR::Common::Timing& timing, KeypointDetectorStats& stats) {
    // With a depth image the mask stays blank and its time in stats is not written.
    if (depthTest) return;
    timing.beginSection(true);
    depthMask.build(points, pose, observations, camera, positions, ids, true);
    depthMaskTime(stats) = timing.getDuration(true);
}

bool OcclusionTests::hasLevel(const ImagePyramid& pyramid, int level) {
    const bool valid = level >= 0 && uint32_t(level) < pyramid.numLevels();
    if (!valid) AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return valid;
}

bool OcclusionTests::setDepthImage(const AR::Common::Image* depth, const AR::Math::Vec2I& level0Size) {
    // The area is computed in 64 bits so that large dimensions cannot overflow to zero or a
    // negative value.
    const bool on = depth != nullptr && int64_t(depth->getSize().getItem(0)) * depth->getSize().getItem(1) != 0;
    depthImage = on ? depth : nullptr;
    // Depth size over level-0 size: a 160 wide depth image under a 640 wide level gives 0.25. The
    // scales are 0 when the test is off.
    scaleX = on ? float(depth->getSize().getItem(0)) / float(level0Size.getItem(0)) : 0.0f;
    scaleY = on ? float(depth->getSize().getItem(1)) / float(level0Size.getItem(1)) : 0.0f;
    return on;
}

void OcclusionTests::prepareDepthMask(const Camera& camera) {
    const AR::Math::Vec2I size(int(camera.imageSize.getItem(0)), int(camera.imageSize.getItem(1)));
    if (float(depthMask.getSize().getItem(0)) == camera.imageSize.getItem(0) &&
        float(depthMask.getSize().getItem(1)) == camera.imageSize.getItem(1))
        depthMask.clear();
    else
        depthMask.setSize(size);
}

float OcclusionTests::sampleDepth(const AR::Math::Vec2F& pixel) const {
    if (depthImage == nullptr || depthImage->getPixels() == nullptr) return 0.0f;
    // Adding 0.5 rounds to the nearest depth pixel: at scale 0.25, column 100 gives 25 and column
    // 102 gives 26.
    const int u = int(pixel.getItem(0) * scaleX + 0.5f);
    const int v = int(pixel.getItem(1) * scaleY + 0.5f);
    if (u < 0 || u >= depthImage->getSize().getItem(0) || v < 0 || v >= depthImage->getSize().getItem(1)) return 0.0f;
    const uint8_t* row = depthImage->getPixels() + int64_t(v) * depthImage->getStride();
    if (depthImage->getFormat() == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT)
        return reinterpret_cast<const float*>(row)[u];
    // Any format other than float is read as 16-bit millimetres, so 1500 becomes 1.5 metres.
    return float(reinterpret_cast<const uint16_t*>(row)[u]) * 0.001f;
}

bool OcclusionTests::checkVisibility(const AR::Math::Vec2F& pixel, float z, bool& needsCheck, bool& occluded,
                                     bool& visible, VisibilityStats& stats) const {
    needsCheck = false;
    const float d = sampleDepth(pixel);
    // Written as a negation so that NaN counts as unknown too. Such a point sets neither flag and
    // no counter, and therefore shows up as untested in the INFO line.
    if (!(d > 0.0f)) return true;
    // The relative part takes over beyond about 0.86 metres. At depth 0.5 the tolerance is 0.06,
    // so z above 0.56 is occluded; at depth 2 it is 0.14 and the limit is 2.14.
    const float tolerance = std::max(minDepthTolerance, relativeDepthTolerance * d);
    if (z > d + tolerance) {
        occluded = true;
        ++stats.occluded;
        return true;
    }
    visible = true;
    ++stats.visible;
    return false;
}

bool OcclusionTests::expectVisibility(GridFilter& filter, const AR::Math::Vec2F& pixel, float z, bool& needsCheck,
                                      bool& occluded, bool& visible, VisibilityStats& stats, int* failures) {
    const float d = depthMask.depthAt(pixel);
    DepthMask::Cell* cell = depthMask.cellOf(pixel);
    // Used when the pixel has no cell in the depth mask; the threshold is then 0.
    unsigned spare = 2;
    const bool result = filter.isOccluded(pixel, z, d, cell != nullptr ? cell->threshold : 0.0f,
                                          cell != nullptr ? cell->counter : spare, needsCheck, occluded, visible);
    if (result)
        ++stats.occluded;
    else if (!needsCheck)
        ++stats.visible;
    // An undecided point leaves the filter untouched here, because the walk's visitor enters or
    // releases it once the image search has settled it.
    if (needsCheck) return !result;
    if (occluded) {
        if (!release(filter, pixel) && failures != nullptr) ++*failures;
    } else if (visible) {
        if (!filter.addOldUntestedPoint(pixel) && failures != nullptr) ++*failures;
    }
    return !result;
}

// The position found is dropped; callers get the status and the score. The minimum score of 100 is
// applied by walkVisibility, not here.
bool OcclusionTests::verify(MapPointFinder& finder, const Config_Vesko& config, const ImagePyramid& pyramid,
                            const Camera& camera, int level, int radius, const SourceMapPoint& point,
                            const SourceMap& map, const Pose& pose, float& score) {
    if (level < 0 || uint32_t(level) >= pyramid.numLevels()) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    AR::Math::Vec2F found(0.0f, 0.0f);
    const MapPointFinder::STATUS status =
        finder.locatePointMapper(pose, camera, pyramid.level(uint32_t(level)), level, point, map, radius, found,
                                 nullptr, score, MapPointFinder::METHOD(config.MapPointFinder.patchWarpingMethodCode));
    return status == ObservedMapPoint::STATUS_FOUND;
}

bool OcclusionTests::release(GridFilter& filter, const AR::Math::Vec2F& p) {
    AR::Math::Vec2I m;
    if (!filter.getMaskPos(p, m)) return false;
    // Detection tests maskBad for nonzero, so this value reopens the region when the masks are
    // merged.
    filter.drawToMaskBad(m, 64);
    return true;
}

}  // namespace SLAM
