// What the plain and the robust keypoint detector share of their mask
// building: their own FAST/Harris settings filled from the SLAM configuration,
// the depth tolerances and the depth-to-image scales, the coarse depth mask,
// the two visibility tests of a map point and the depth holes of a depth image.
#ifndef SLAM_OCCLUSIONTESTS_H
#define SLAM_OCCLUSIONTESTS_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/detectors/DepthMask.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/mappointfinder/MapPointFinder.h"

#include "AR/CV/FASTHarris.h"
#include "AR/Common/Image.h"
#include "AR/Common/Timing.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

typedef AR::CV::FASTHarris::STATS KeypointDetectorStats;

// Copies the keypoint-detector block into a detector's own settings; the
// text goes along only when withText is set (it may allocate).
void fillDetectorConfig(const Config_Vesko::KeypointDetectorSettings& in, AR::CV::FASTHarris::CONFIG& out,
                        bool withText);

// The names of the statistics words the mask building writes.
inline float& depthMaskTime(KeypointDetectorStats& s) { return s.unused2; }
inline float& visibilityTime(KeypointDetectorStats& s) { return s.unused3; }

class OcclusionTests {
public:
    typedef AR::CV::FASTHarris::GridFilter GridFilter;
    typedef SLAM::DepthMask<16, 12, 10> DepthMask;

    // Counters of one visibility test, in the order of the INFO line.
    struct VisibilityStats {
        size_t occluded = 0;
        size_t visible = 0;
        size_t verifiedOccluded = 0;
        size_t verifiedVisible = 0;
    };

    OcclusionTests() : minDepthTolerance(0.06f), relativeDepthTolerance(0.07f), scaleX(0.0f), scaleY(0.0f) {}
    OcclusionTests(const OcclusionTests&) = delete;
    OcclusionTests& operator=(const OcclusionTests&) = delete;

    // The depth test is on with a depth image of non-zero area; the scales
    // map level-0 pixels to depth pixels. Returns whether it is on.
    bool setDepthImage(const AR::Common::Image* depth, const AR::Math::Vec2I& level0Size);
    // Clears the depth mask, or sizes it to the camera when that changed.
    void prepareDepthMask(const Camera& camera);

    // With a depth image: z against the depth sampled at the pixel; never asks
    // for verification and leaves the masks alone. True for occluded and
    // where no depth is known.
    bool checkVisibility(const AR::Math::Vec2F& pixel, float z, bool& needsCheck, bool& occluded, bool& visible,
                         VisibilityStats& stats) const;
    // Without one: the filter's occlusion test against the depth mask; an
    // occluded point's region is released, a visible one entered untested.
    // failures (may be null) counts the refused entries.
    bool expectVisibility(GridFilter& filter, const AR::Math::Vec2F& pixel, float z, bool& needsCheck, bool& occluded,
                          bool& visible, VisibilityStats& stats, int* failures);
    // The depth at a pixel by the scales: metres, 0 outside the image.
    float sampleDepth(const AR::Math::Vec2F& pixel) const;

    // The map-point search of a verification on the pyramid level, with the
    // configured patch warping; true when located. A level the pyramid lacks
    // is reported and not searched.
    static bool verify(MapPointFinder& finder, const Config_Vesko& config, const ImagePyramid& pyramid,
                       const Camera& camera, int level, int radius, const SourceMapPoint& point, const SourceMap& map,
                       const Pose& pose, float& score);

    // Without the depth test the map points predicted in the image are drawn into
    // the depth mask, the time it takes into stats.
    void drawDepthMask(bool depthTest, const SourceMapPointSet& points, const Pose& pose,
                       const ObservedMapPointVector& observations, const Camera& camera, const Vec2FVector& positions,
                       const MapPointUniqueIdVector& ids, AR::Common::Timing& timing, KeypointDetectorStats& stats);
    // Whether the pyramid has the level the points are verified on; one it lacks is reported.
    static bool hasLevel(const ImagePyramid& pyramid, int level);

    // The visibility walk over the map points predicted in the new image (ids[i]
    // at positions[i]): each inlier inside the border is tested, through the
    // depth image when depthTest is on, else against the depth mask and filter
    // (failures, may be null, counts its refused entries). One the test leaves
    // undecided is searched in the image with verify(point, score), located when
    // that succeeds with a score of 100 at the least, handed to visit(position,
    // located) and counted in stats.
    template <class Verify, class Visit>
    void walkVisibility(bool depthTest, GridFilter& filter, const SourceMapPointSet& points, const Camera& camera,
                        const Vec2FVector& positions, const MapPointUniqueIdVector& ids, const Pose& pose,
                        Verify verify, Visit visit, VisibilityStats& stats, int* failures);
    // The INFO line of a walk's counts over its total positions.
    static void logVisibility(size_t total, const VisibilityStats& stats);

    // Releases the region of a position for detection (maskBad 64); false,
    // after the ERROR line, when its mask position is outside the masks.
    static bool release(GridFilter& filter, const AR::Math::Vec2F& p);

    // Calls f(column, row) for each zero pixel of a 16-bit or float depth
    // image; rows lie stride bytes apart. Other formats have no holes.
    template <class F>
    static void forEachDepthHole(const AR::Common::Image& depth, F f);

    DepthMask& getDepthMask() { return depthMask; }
    float getScaleX() const { return scaleX; }
    float getScaleY() const { return scaleY; }

    const float minDepthTolerance;
    const float relativeDepthTolerance;

private:
    float scaleX;
    float scaleY;
    const AR::Common::Image* depthImage = nullptr;
    DepthMask depthMask;
};

template <class Verify, class Visit>
void OcclusionTests::walkVisibility(bool depthTest, GridFilter& filter, const SourceMapPointSet& points,
                                    const Camera& camera, const Vec2FVector& positions,
                                    const MapPointUniqueIdVector& ids, const Pose& pose, Verify verify, Visit visit,
                                    VisibilityStats& stats, int* failures) {
    for (uint32_t i = 0; i < positions.size() && i < ids.size(); ++i) {
        const SourceMapPoint* point = points.getMapPoint(MapPointId(ids[i]));
        if (point == nullptr || !point->isInlier() || !isInsideBorder(positions[i], camera)) continue;
        const float z = (pose * point->getPosition()).getItem(2);
        bool needsCheck = true, occluded = false, visible = false;
        if (depthTest)
            checkVisibility(positions[i], z, needsCheck, occluded, visible, stats);
        else
            expectVisibility(filter, positions[i], z, needsCheck, occluded, visible, stats, failures);
        if (!needsCheck) continue;
        float score = 0.0f;
        const bool located = verify(*point, score) && score >= 100.0f;
        visit(positions[i], located);
        if (located)
            ++stats.verifiedVisible;
        else
            ++stats.verifiedOccluded;
    }
}

template <class F>
void OcclusionTests::forEachDepthHole(const AR::Common::Image& depth, F f) {
    const int w = depth.getSize().getItem(0);
    const int h = depth.getSize().getItem(1);
    const uint8_t* base = depth.getPixels();
    if (base == nullptr) return;
    const int64_t stride = depth.getStride();
    if (depth.getFormat() == AR::Common::PIXEL_FORMAT_DEPTH_USHORT) {
        for (int r = 0; r < h; ++r) {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(base + r * stride);
            for (int c = 0; c < w; ++c)
                if (row[c] == 0) f(c, r);
        }
    } else if (depth.getFormat() == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) {
        for (int r = 0; r < h; ++r) {
            const float* row = reinterpret_cast<const float*>(base + r * stride);
            for (int c = 0; c < w; ++c)
                if (row[c] == 0.0f) f(c, r);
        }
    }
}

}  // namespace SLAM

#endif
