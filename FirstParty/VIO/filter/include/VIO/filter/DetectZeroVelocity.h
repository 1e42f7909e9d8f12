// Stationarity from the images of camera 0. The feature-track test measures how
// far the tracked features moved since the previous frame and classifies the
// frame (too few features, moving, near or exactly stationary); an exactly
// stationary frame can leave 8 x 8 patches around its features. The patch test
// then searches those patches in the next frame before any tracking, so that a
// still device is recognised without tracking. Frame thread only.
#ifndef VIO_DETECTZEROVELOCITY_H
#define VIO_DETECTZEROVELOCITY_H

#include <cstdint>

#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/filter/STATSTATE.h"

namespace VIO {

class ImgPyramids;
class SensorFusionParameters;

class DetectZeroVelocity {
public:
    // Displacement counts of one test; thresholds in pixels, compared strictly.
    struct FeatureMotionStats {
        int32_t count = 0;
        int32_t below = 0;
        int32_t belowExact = 0;
        int32_t positiveX = 0;
        int32_t positiveY = 0;
        int32_t negativeX = 0;
        int32_t negativeY = 0;
    };

    // Counts over the tracker's life, printed at destruction.
    struct DebugPixelChange {
        int32_t detections = 0;
        int32_t tooFewFeatures = 0;
        int32_t nearSmall = 0;
        int32_t exactSmall = 0;
        int32_t noSystematicMotion = 0;
        int32_t nearStationary = 0;
        int32_t exactlyStationary = 0;
        int32_t moving = 0;

        ~DebugPixelChange();
    };

    DetectZeroVelocity();
    DetectZeroVelocity(const DetectZeroVelocity&) = delete;
    DetectZeroVelocity& operator=(const DetectZeroVelocity&) = delete;

    // The parameters are borrowed.
    void setParameters(const SensorFusionParameters* params) { mParams = params; }

    // The feature-track test on camera 0's frame; with setupPatches an exactly
    // stationary frame cuts the patches for the next patch test. others may be null.
    STATSTATE detectFromFeatureTracksAndSetupStationaryDetection(const ImgPyramids& pyramids,
                                                                 const InStateFeatureVector& inState,
                                                                 const OutStateFeaturePtrVector& outState,
                                                                 const FeatureBasePtrVector* others, bool useOutState,
                                                                 bool setupPatches);
    STATSTATE detectFromFeatureTracks(const FrameId& frameId, const InStateFeatureVector& inState,
                                      const OutStateFeaturePtrVector& outState, const FeatureBasePtrVector* others,
                                      bool useOutState);
    // The patch test on camera 0's new frame.
    STATSTATE testForStationaryByDirectPatchMatch(const ImgPyramids& pyramids);

    void measureFeatureLocChange(const FrameId& frameId, const FeatureBase& feature, FeatureMotionStats& stats);
    void measureFeatureLocChange(const V2& from, const V2& to, FeatureMotionStats& stats) const;
    void setupPatches(const ImgPyramids& pyramids);
    STATSTATE classifyStationary(const FrameId& frameId, const FeatureMotionStats& stats, bool allowExact);

    const AR::Common::Vector<AR::Math::Vec2I>& getPositions() const { return mPositions; }
    const AR::Common::Vector<AR::CV::SmallImage<unsigned char, 8, 8>>& getPatches() const { return mPatches; }
    const DebugPixelChange& getStatistics() const { return mStatistics; }
    int64_t getLastMovingTime() const { return mLastMovingTime; }

private:
    // Searches the cut patches in image (the batch lists, their matches).
    void matchCutPatches(const AR::CV::Image<unsigned char>& image);
    // The tracked features of one frame into the positions list and stats.
    void measureAll(const FrameId& frameId, const InStateFeatureVector& inState,
                    const OutStateFeaturePtrVector& outState, const FeatureBasePtrVector* others, bool useOutState,
                    FeatureMotionStats& stats);

    AR::Common::Vector<AR::CV::SmallImage<unsigned char, 8, 8>> mPatches;
    // Whether each patch was cut from inside the image.
    AR::Common::Vector<uint8_t> mPatchCut;
    AR::Common::Vector<AR::Math::Vec2I> mPositions;
    AR::Common::Vector<AR::CV::RasterShapePtr> mSearchShapes;
    AR::Common::Vector<AR::CV::PatchMatch8x8::MatchSmallVector> mMatches;
    AR::CV::PatchMatch8x8 mMatcher;
    DebugPixelChange mStatistics;
    const SensorFusionParameters* mParams;
    int64_t mLastMovingTime;
    AR::CV::RasterCircle mCircle;
    // The cut patches and their positions, contiguous for the batched search.
    AR::Common::Vector<AR::CV::SmallImage<unsigned char, 8, 8>> mBatchPatches;
    AR::Common::Vector<AR::Math::Vec2I> mBatchPositions;
    // Where each cut patch matches in the frame it was cut from: the patch
    // test measures the motion from there, so that the sub-pixel refinement's
    // offset on an unmoved patch is not taken for motion.
    AR::Common::Vector<V2> mReferencePositions;
};

}  // namespace VIO

#endif
