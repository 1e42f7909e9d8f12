// Tops up a set of tracked features: picks the 8 x 6 grid cells with few tracked
// points that have not been refreshed lately, finds FAST-9 corners there away from
// the tracked points, moves them onto the local TinyHarris maximum, scores each by
// how clearly its 8x8 patch differs from its neighbourhood (trackability) and
// hands out, spread over the cells, as many new points as are missing.
#ifndef AR_CV_ROBUSTFASTHARRIS_H
#define AR_CV_ROBUSTFASTHARRIS_H

#include "AR/CV/FASTHarris.h"
#include "AR/CV/GridSort.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace CV {

// The value itself: a coordinate index's home bucket is index & mask.
struct UInt16_hash {
    uint32_t operator()(unsigned short value) const { return value; }
};

class RobustFASTHarris : public FASTHarris {
public:
    static constexpr int NUM_CELLS = NUM_CELLS_X * NUM_CELLS_Y;

    typedef Common::FlatSet<unsigned short, UInt16_hash> UInt16Set;
    typedef Common::Vector<Math::Vec2F> Vec2FVector;
    typedef Common::Vector<const Image8*> ImageLevels;

    // Fields start at zero, like those of the corner configuration;
    // getDefaultConfig gives the defaults.
    struct DetectorConfig {
        int32_t minScore = 0;
        int32_t matchMethod = 0;
        int32_t scoringLevel = 0;
        int32_t minPatchStdDev = 0;
        uint32_t minFramesBetweenUpdates = 0;
        uint32_t maxFeaturesInCell = 0;
        int32_t maskShift = 0;
        int32_t maskSize = 0;
        int32_t verifyCorners = 0;
        int32_t bilateralPrefilter = 0;
        int32_t detectOnHalfImage = 0;
        int32_t blurTrackabilityPatch = 0;
        int32_t fillEmptyCells = 0;
        int32_t scoreCombination = 0;
        int32_t useGridSort = 0;
        int32_t debugPointX = 0;
        int32_t debugPointY = 0;
        FASTHarris::CONFIG cornerConfig;
    };

    struct ImageCell {
        ImageCell();

        uint8_t needsUpdate;
        KeypointVector corners;
        KeypointVector keypoints;
        KeypointVector scratch;
        uint32_t numDuplicates;
        UInt16Set coordSet;
        int16_t x;
        int16_t y;
        Common::Vector<Math::Vec2I> trackedPoints;
        uint32_t numTracked;
        uint32_t framesSinceUpdate;
    };

    explicit RobustFASTHarris(FASTHarris::CONFIG& config);
    ~RobustFASTHarris() override;

    void reset();
    static DetectorConfig getDefaultConfig();
    void update(const ImagePyramid& pyramid, const Vec2FVector& trackedPoints, unsigned maxFeatures,
                const DetectorConfig& config);

    void countFeatures(const Vec2FVector& points, const Math::Vec2I& imageSize);
    int findCellsToUpdate(const DetectorConfig& config);
    void fillEmptyMask(int maskShift);
    void generateMaskFromTrackedPoints(const Vec2FVector& points, int maskShift, int maskSize);
    bool doMaskingPoint3x3(const Math::Vec2I& point, int maskShift, bool check);
    bool doMaskingPoint5x5(const Math::Vec2I& point, int maskShift, bool check);
    void filterAgainstMask(KeypointVector& keypoints, int maskShift, int maskSize, unsigned maxCount,
                           KeypointVector& scratch);
    void detectCell(ImageCell& cell, const DetectorConfig& config, const Math::Vec2I& cellSize, const Image8& image0,
                    const Image8& image1, const Image8& image2, CoordVector& coordScratch, ScoreVector& scoreScratch,
                    ByteVector& byteScratch, PatchMatch8x8& matcher, BitMask& bitMask, int maxPoints);
    void verifyKeypoints(const Image8& image, const KeypointVector& in, KeypointVector& out, bool fromHalfImage);
    unsigned removeDuplicates(UInt16Set& coordSet, KeypointVector& keypoints, const Math::Vec2S& cell,
                              const Math::Vec2I& cellSize, KeypointVector& scratch);
    bool checkAgainstCoordSet(UInt16Set& set, const Math::Vec2I& offset, int cellWidth);
    void allowOnlySinglePoint(KeypointVector& keypoints, const Math::Vec2I& point);
    void detectOnEmptyCells(const Vec2FVector& trackedPoints, const Image8& image, const DetectorConfig& config,
                            Common::Vector<Math::Vec2I>& points, Common::Vector<int>& scores);
    static bool isClose(const Keypoint& keypoint, const Math::Vec2I& point, int radius);
    static Math::Vec2I getCoord(const Keypoint& keypoint) { return keypoint.pos; }
    static Math::Vec2I getCoord(const Math::Vec2I& point) { return point; }
    void writeCornersToPngFile(const char* fileName, const Image8& image, const Vec2FVector& corners);

    // Trackability scoring.
    void scoreByTrackability(const Image8& image, KeypointVector& keypoints, int method, int level, int minStdDev,
                             bool blurPatch, PatchMatch8x8& matcher);
    void scoreByMultiLevelTrackability(ImageLevels levels, KeypointVector& keypoints, bool smoothPatch,
                                       bool singleLevel, int level);
    void testTrackability(const Image8& image, int level, int minScoreDiff, int radius, int threshold,
                          KeypointVector& keypoints);

    const Image8& getMask() const { return mask; }
    const Image8& getEmptyMask() const { return emptyMask; }
    const ImageCell& getCell(int index) const { return cells[uint32_t(index)]; }
    const Common::Vector<uint32_t>& getCellsToUpdate() const { return cellsToUpdate; }

private:
    // Footprint of maskSize 3 or 5 at a level-0 point; false for other sizes.
    bool doMasking(const Math::Vec2I& point, int maskShift, int maskSize, bool check);

    Image8 mask;
    Image8 emptyMask;
    GridSort<8, 6, 100> gridSort;
    Common::Vector<uint32_t> cellsToUpdate;
    Common::Vector<ImageCell> cells;
    // The level-0 size and shift the masks were made for.
    Math::Vec2I maskImageSize;
    int32_t maskShiftUsed;
};

}  // namespace CV
}  // namespace AR

#endif
