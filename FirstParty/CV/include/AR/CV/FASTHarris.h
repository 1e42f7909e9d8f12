// FAST corners with Harris verification on an image pyramid: detection on the
// coarsest level used (cell by cell with a texture-dependent barrier, or over the
// whole image), verification down to level 0 on the compute-worker pool, optional
// top-up of sparse cells, and thinning by score or over the 8 x 6 grid.
#ifndef AR_CV_FASTHARRIS_H
#define AR_CV_FASTHARRIS_H

#include "AR/CV/Image/BitMask.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/InterestPointFilter.h"
#include "AR/CV/TinyHarris.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace CV {

class FASTHarris {
public:
    static constexpr int NUM_CELLS_X = 8;
    static constexpr int NUM_CELLS_Y = 6;
    static constexpr uint32_t MAX_RAW_CORNERS = 16384;

    enum MODE : uint8_t { SCENE = 1, OBJECT = 2 };

    typedef AR::CV::ImagePyramid<unsigned char, 8> ImagePyramid;

    struct Keypoint {
        Math::Vec2I pos;
        Math::Vec2S cell;
        int32_t score;

        Keypoint() : pos(0, 0), cell(0, 0), score(0) {}
        Keypoint(const Math::Vec2I& nPos, int nScore, const Math::Vec2S& nCell) : pos(nPos), cell(nCell), score(nScore) {
            AR_ASSERT(score >= 0);
        }
        // Sort order: higher scores first.
        bool operator()(const Keypoint& a, const Keypoint& b) const { return a.score > b.score; }
    };

    typedef Common::Vector<Keypoint> KeypointVector;
    typedef Common::Vector<Math::Vec2F> KeypointCoordVector;
    typedef Common::Vector<Math::Vec2I> CoordVector;
    typedef Common::Vector<int32_t, Common::VectorGrowConstant<16>, Common::VectorAllocAligned<16> > ScoreVector;
    typedef Common::Vector<unsigned char, Common::VectorGrowConstant<16>, Common::VectorAllocAligned<16> > ByteVector;
    typedef InterestPointFilter<8, 6, 256, 2> GridFilter;

    // Every field starts at zero (false, empty): callers fill in what they use,
    // and a default or partly filled record is always safe to copy.
    struct CONFIG {
        struct DYNAMIC {
            bool enabled = false;
            int32_t lowSigma = 0;
            int32_t lowBarrier = 0;
            int32_t medSigma = 0;
            int32_t medBarrier = 0;
            int32_t highSigma = 0;
            int32_t highBarrier = 0;
            // The cell's gradient statistic is taken on the next coarser level.
            bool gradientOnCoarserLevel = false;
            bool boostSparseCells = false;
        };
        uint8_t mode = 0;
        int32_t numLevels = 0;
        int32_t fastThreshold[3] = {};
        int32_t harrisThreshold = 0;
        int32_t maxPointsPerCell = 0;
        int32_t maxPoints = 0;
        DYNAMIC Dynamic;
        Common::String staticMaskFileName;
        bool useStaticMask = false;
        bool useRobustFastHarris = false;
        bool skipPointFiltering = false;
    };

    struct STATS {
        float totalTime;
        float maskGenerationTime;
        float unused2;
        float unused3;
        float bitMaskTime;
        float level2Time;
        float level1Time;
        float level0Time;
        float gridFilterTime;
    };
    static_assert(sizeof(STATS) == 9 * sizeof(float), "nine float slots");

    explicit FASTHarris(CONFIG& config);
    virtual ~FASTHarris();
    FASTHarris(const FASTHarris&) = delete;
    FASTHarris& operator=(const FASTHarris&) = delete;

    virtual void detect(const ImagePyramid& pyramid, STATS& stats, bool useGrid);
    virtual const KeypointCoordVector& getKeypoints() const { return keypointCoords; }
    virtual const Common::Vector<unsigned int>& getScores() const { return keypointScores; }

    void getPoints(const ImagePyramid& pyramid, STATS& stats);
    void getMaskedPoints(const ImagePyramid& pyramid, STATS& stats);
    void checkMaxPointsPerCell(const Math::Vec2I& imageSize);

    // Corner extraction.
    void getBaseCorners(const Image8& image, const Image8& coarser, KeypointVector& out);
    void getBaseCornersStatic(const Image8& image, KeypointVector& out);
    void getBaseCornersDynamic(const Image8& image, const Image8& coarser, KeypointVector& out);
    void getMaskedBaseCorners(const Image8& image, const Image8& coarser, const Image8& mask, KeypointVector& out,
                              STATS& stats);
    void getMaskedBaseCornersStatic(const Image8& image, const Image8& mask, KeypointVector& out, STATS& stats);
    void getMaskedBaseCornersDynamic(const Image8& image, const Image8& coarser, const Image8& mask,
                                     KeypointVector& out, STATS& stats);
    void getFast10CornersInCell(const Image8& image, const Image8& coarser, const Math::Vec2S& cell,
                                KeypointVector& out);
    void getMaskedFastCornersInCell(int fastType, const Image8& image, const Image8& coarser, const Image8& mask,
                                    const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords,
                                    ScoreVector& scores, ByteVector& scratch, BitMask& bitMask);
    void getMaskedFastCornersInCell(int fastType, const Image8& image, const Image8& coarser, const Image8& mask,
                                    const Math::Vec2S& cell, KeypointVector& out);
    void getMaskedFast9CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                     const Math::Vec2S& cell, KeypointVector& out);
    void getMaskedFast9CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                     const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords,
                                     ScoreVector& scores, ByteVector& scratch, BitMask& bitMask);
    void getMaskedFast10CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                      const Math::Vec2S& cell, KeypointVector& out);
    void getMaskedFast10CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                      const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords,
                                      ScoreVector& scores, ByteVector& scratch, BitMask& bitMask);
    void getMaskedFastCornersStaticInCell(int fastType, const Image8& image, const Image8& mask,
                                          const Math::Vec2S& cell, int barrier, int gridW, int gridH,
                                          KeypointVector& out);
    static int getGradientResponse(const unsigned char* pixels, int width, int height, int stride);
    int getBarrierFromAvgGrad(int avgGrad) const;
    int getBarrierFromVariance(int variance) const;

    // Verification, boosting and output filters.
    void verifyKeypoints(const Image8& image, const KeypointVector& in, KeypointVector& out, bool fromCoarser);
    void captureAndCall(const Image8& image, const KeypointVector& in, KeypointVector& out, bool fromCoarser,
                        FASTHarris* detector);
    static void callBackForMT(void* job);
    void verifyKeypointsLambda(const Image8& image, const KeypointVector& in, KeypointVector& out, bool fromCoarser);
    void removeDuplicates(const Keypoint* begin, const Keypoint* end, const KeypointVector& newCorners,
                          KeypointVector& out);
    void boostSparseCells(const Image8& image, const Image8& coarser, bool masked);
    void filterPeripheral(const KeypointVector& in, KeypointVector& out, const Math::Vec2I& imageSize);
    void filterAgainstMax(const KeypointVector& in, int maxPoints, KeypointCoordVector& outCoords,
                          Common::Vector<unsigned int>& outScores);
    void filterAgainstMaxWithGrid(const KeypointCoordVector& coords, const Common::Vector<unsigned int>& scores,
                                  const Math::Vec2I& imageSize, int maxPoints, KeypointCoordVector& outCoords,
                                  Common::Vector<unsigned int>& outScores);
    void filterAgainstGrid(const KeypointVector& in, const Math::Vec2I& imageSize, STATS& stats);
    void dumpCornersToBitmaps(const ImagePyramid& pyramid);

    GridFilter& getInterestPointFilter() { return interestPointFilter; }

protected:
    // The statistic-dependent barrier of one cell, 0 for no corners.
    int cellBarrier(const Image8& image, const Image8& coarser, int cx, int cy) const;
    void resolveMaxPointsPerCell(int height);
    // Starts the total stopwatch and empties the statistics, the result and the working lists.
    void startDetection(STATS& stats);
    void getMaskedCorners(int fastType, const Image8& image, const Image8& coarser, const Image8& mask,
                          const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords, ScoreVector& scores,
                          ByteVector& scratch, BitMask& bitMask, int gridW, int gridH, int fixedBarrier);
    // Shared body of getPoints and getMaskedPoints.
    void detectPoints(const ImagePyramid& pyramid, STATS& stats, bool masked);

    GridFilter interestPointFilter;
    KeypointCoordVector keypointCoords;
    Common::Vector<unsigned int> keypointScores;
    CoordVector coordsTmp;
    ScoreVector scoresTmp;
    KeypointVector keypoints;
    KeypointVector keypointsTmp;
    KeypointVector keypointsLevel2;
    KeypointVector cellCorners;
    KeypointVector cellCornersVerified;
    // The verification's four input and output chunks, kept so that their memory
    // is reused from frame to frame.
    KeypointVector verifyInputs[4];
    KeypointVector verifyOutputs[4];
    // The cells of filterAgainstMaxWithGrid, kept for the same reason.
    KeypointVector gridCells[NUM_CELLS_X * NUM_CELLS_Y];
    ByteVector fastScratch;
    TinyHarris tinyHarris;
    int32_t currentFastThreshold;
    Common::Timing maskTiming;
    Common::Timing stageTiming;
    Common::Timing totalTiming;
    BitMask bitmask;
    CONFIG& config;
    Common::Mutex mutex;
};

}  // namespace CV
}  // namespace AR

#endif
