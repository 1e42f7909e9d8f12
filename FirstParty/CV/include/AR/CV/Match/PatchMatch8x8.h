// Finds an 8x8 grey template in an 8-bit image at every integer offset of a
// search area (a raster shape) around a predicted position, scoring candidates by
// SSD, zero-mean SSD or NCC, and reports the best match or every local maximum,
// refined to sub-pixel precision, optionally with a measurement covariance; the
// batched forms match many templates at once on the compute workers.
//
// The candidate at offset (dx, dy) from the prediction p is the 8x8 block whose
// pixel (4, 4) is p + (dx, dy). Scores grow with quality; failures come back as
// RESULT codes below -999. A matcher is reused from call to call: its working
// memory only grows. After a search the maps, tables and statistics stay in the
// members for callers that read them (findAll with the threshold 129).
#ifndef AR_CV_MATCH_PATCHMATCH8X8_H
#define AR_CV_MATCH_PATCHMATCH8X8_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Raster/RasterShape.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <kiwo.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

class PatchMatch8x8 {
public:
    typedef SmallImage<unsigned char, 8, 8> Patch;

    enum METHOD : uint32_t { METHOD_SSD = 0, METHOD_SSD_ZERO_MEAN = 1, METHOD_NCC = 2 };

    enum RESULT : int32_t {
        RESULT_OK = -1000,
        RESULT_AREA_TOO_LARGE = -1001,
        RESULT_OUTSIDE_IMAGE = -1002,
        RESULT_NO_MATCH = -1003,
        RESULT_MEAN_RATIO = -1004,
        RESULT_DEVIATION_RATIO = -1005,
        RESULT_PATCH_FLAT = -1006,
        RESULT_IMAGE_FLAT = -1007,
        RESULT_BAD_METHOD = -1008,
        RESULT_NO_SHAPE = -1009,
        RESULT_KERNEL_FAILED = -1010
    };

    struct CONFIG {
        // Bits of flags.
        static constexpr uint32_t integerScores = 1u << 0;
        static constexpr uint32_t useBorderMaximum = 1u << 1;
        static constexpr uint32_t computeCovariance = 1u << 2;
        static constexpr uint32_t addBorderMaxima = 1u << 3;

        // Fields start at zero; callers set each one they use.
        uint32_t method = 0;
        float minScoreSubPixel = 0;
        float maxMeanRatio = 0;
        float maxDeviationRatio = 0;
        int32_t minDeviation = 0;
        int32_t min12x11Pixels = 0;
        float noiseSigma = 0;
        uint32_t flags = 0;
    };

    struct SearchArea {
        SearchArea() : minX(0), maxX(0), minY(0), maxY(0), numPixels(0), fillPercent(0) {}
        int height() const { return maxY - minY + 1; }

        RasterSpans spans;
        int32_t minX;
        int32_t maxX;
        int32_t minY;
        int32_t maxY;
        int32_t numPixels;
        int32_t fillPercent;
    };

    struct Match {
        Math::Vec2F position;
        float score;
        Math::Matrix22F covariance;
    };

    struct Sums {
        int32_t sum;
        int32_t sumSquared;
    };

    typedef Common::SmallVector<Match, 8> MatchSmallVector;

    template <class T>
    using AlignedVector = Common::Vector<T, Common::VectorGrowConstant<16>, Common::VectorAllocAligned<16>>;

    // The record shared by the jobs of one batched call.
    struct FindBestNCCCallbackData {
        kiwo_worker_pool_synctoken_t syncToken;
        std::atomic<uint32_t> nextIndex;
        std::atomic<uint32_t> workerCount;
        size_t count;
        float threshold;
        PatchMatch8x8* matchers;
        const int32_t* dots;
        const Common::Vector<SearchArea>* areas;
        const Image8* image;
        const Patch* patches;
        const Math::Vec2I* positions;
        const RasterShapePtr* shapes;
        const CONFIG* config;
        Match* bestMatches;
        MatchSmallVector* allMatches;
        const int32_t* results;
    };

    // Φ and φ/Φ of the standard normal at -6.0, -5.9, ..., 6.0.
    static const float cdfGaussLookupTable[121];
    static const float pdfDivCdfLookupTable[121];

    PatchMatch8x8();
    ~PatchMatch8x8();
    PatchMatch8x8(const PatchMatch8x8&) = delete;
    PatchMatch8x8& operator=(const PatchMatch8x8&) = delete;

    // ---- single template ----

    // Score of the best match and its sub-pixel image position, or a RESULT code
    // as float with outPosition untouched.
    float findBest(const Image8& image, const Patch& patch, const Math::Vec2I& position, const RasterShape& shape,
                   const CONFIG& config, Math::Vec2F& outPosition);
    // Every local maximum above threshold into matches, best first; 129 only fills the maps.
    RESULT findAll(const Image8& image, const Patch& patch, const Math::Vec2I& position, const RasterShape& shape,
                   const CONFIG& config, float threshold);

    float findBestSSD(const Image8& image, const Patch& patch, const Math::Vec2I& position, const CONFIG& config,
                      const SearchArea& area, Math::Vec2F& outPosition);
    // dots: null, or the 132 grid dot products a batch computed for this template.
    float findBestNCC(const Image8& image, const Patch& patch, const Math::Vec2I& position, const CONFIG& config,
                      const SearchArea& area, const int32_t* dots, Math::Vec2F& outPosition);
    RESULT findAllSSD(const Image8& image, const Patch& patch, const Math::Vec2I& position, const CONFIG& config,
                      const SearchArea& area, float threshold);
    RESULT findAllNCC(const Image8& image, const Patch& patch, const Math::Vec2I& position, const CONFIG& config,
                      const SearchArea& area, const int32_t* dots, float threshold);

    void supressNonMaxSSD(const SearchArea& area, float threshold, Common::Vector<Match>& out) const;
    void supressNonMaxNCC(const SearchArea& area, float threshold, Common::Vector<Match>& out) const;
    void findMaximumBorderNCC(const SearchArea& area, float threshold, const CONFIG& config,
                              Common::Vector<Match>& out) const;
    // The caller sets subPixel to (0, 0) first.
    void refineToSubPixelSSD(const SearchArea& area, const Math::Vec2I& offset, float score,
                             Math::Vec2F& subPixel) const;
    // patchNormalizer 0 reads the stored scoreMap instead of recomputing scores.
    void refineToSubPixelNCC(const SearchArea& area, const Math::Vec2I& offset, float patchNormalizer,
                             bool integerScores, Math::Vec2F& subPixel) const;

    // ---- batches (NCC on the 12x11 grid) ----

    RESULT prepareBatch(const Math::Vec2I* positions, const RasterShapePtr* shapes, const Math::Vec2I& imageSize,
                        const CONFIG& config, size_t count);
    RESULT findBestBatched(const Image8& image, const Patch* patches, const Math::Vec2I* positions,
                           const RasterShapePtr* shapes, const CONFIG& config, size_t count, Match* out);
    // Two calls must never overlap: the job matchers are shared by the process.
    RESULT findAllBatched(const Image8& image, const Patch* patches, const Math::Vec2I* positions,
                          const RasterShapePtr* shapes, const CONFIG& config, size_t count, float threshold,
                          MatchSmallVector* out);
    RESULT findBestBatchedRef(const Image8& image, const Patch* patches, const Math::Vec2I* positions,
                              const RasterShapePtr* shapes, const CONFIG& config, size_t count, Match* out);
    RESULT findAllBatchedRef(const Image8& image, const Patch* patches, const Math::Vec2I* positions,
                             const RasterShapePtr* shapes, const CONFIG& config, size_t count, float threshold,
                             MatchSmallVector* out, RESULT* results);
    static void findNCCCallback(FindBestNCCCallbackData* data);

    // ---- search building blocks ----

    static void calculateSearchArea(const RasterShape& shape, SearchArea& area);
    bool shallDo12x11(const CONFIG& config, const SearchArea& area) const;
    static bool isSearchAreaInsideImage(const Math::Vec2I& position, const SearchArea& area,
                                        const Math::Vec2I& imageSize, const bool& use12x11);
    RESULT createImageAndPatchStatistics(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                         const CONFIG& config, const SearchArea& area);
    bool buildSummedAreaTables(const Image8& image, const Math::Vec2I& nMin, const Math::Vec2I& nMax);
    void checkScratchSpace(int width, int height);
    Sums getImageSums(int u, int w) const;
    static Sums getPatchSums(const Patch& patch);
    RESULT checkStatistics(const CONFIG& config, const SearchArea& area, const Math::Vec2I& bestOffset) const;
    static float getNormalizerNCC(const Sums& sums);
    float calcScoreNCC(int u, int w, float patchNormalizer, bool integerScore) const;
    int32_t searchImageSSD(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                           const CONFIG& config, const SearchArea& area, Math::Vec2I& bestOffset);
    bool searchImageNCC(const Image8& image, const Patch& patch, const Math::Vec2I& position, const CONFIG& config,
                        const SearchArea& area, const int32_t* dots, Math::Vec2I* bestOffset,
                        Math::Matrix22F* covariance);
    void calculateMeasNoiseCov(Math::Matrix22F* covariance, const SearchArea& area, float meanNormalizer,
                               int32_t count, float patchNormalizer, AlignedVector<int32_t>& varianceMap,
                               float maxNCC, const CONFIG& config);

    // SSD score: max(128 - (sqrt(E >> 6) + 0.5), -127).
    static float scoreSSD(uint32_t ssd);

    // ---- state, read directly by some callers after a search ----

    Common::Vector<SearchArea> searchAreas;
    int32_t tableWidth;
    int32_t tableHeight;
    AlignedVector<uint32_t> sumTable;
    AlignedVector<uint32_t> sumSquaredTable;
    AlignedVector<uint32_t> ssdMap;
    AlignedVector<int32_t> correlationMap;
    AlignedVector<int32_t> rowDots;
    AlignedVector<int32_t> gridDots;
    AlignedVector<int32_t> varianceMap;
    AlignedVector<float> scoreMap;
    AlignedVector<float> covarianceWeight;
    AlignedVector<float> covarianceDeviation;
    AlignedVector<int32_t> covarianceTableIndex;
    int32_t patchSum;
    int32_t patchSumSquared;
    uint32_t method;
    AlignedVector<uint32_t> batchPositions;
    Common::Vector<int32_t, Common::VectorGrowConstant<16>, Common::VectorAllocAligned<256>> batchDots;
    Common::Vector<Match> matches;
    Common::Vector<RESULT> batchResults;

private:
    // Dot products of one span row: dot(dx) = values[dx - base].
    struct RowDots {
        const int32_t* values;
        int base;
    };
    RowDots dotsOfRow(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                      const SearchArea& area, int row, const int32_t* dots, bool grid);
    // Fills gridDots when the grid kernel serves this search; true when it does.
    bool prepareGridDots(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                         const CONFIG& config, const SearchArea& area, const int32_t* dots);
    RESULT runBatchJobs(const Image8& image, const Patch* patches, const Math::Vec2I* positions,
                        const RasterShapePtr* shapes, const CONFIG& config, size_t count, float threshold,
                        PatchMatch8x8* jobMatchers, Match* bestOut, MatchSmallVector* allOut);
    // The NCC numerator and the image's variance term of candidates first..last of
    // a row into rowNumerators and rowVariances, from index 0.
    void rowTermsNCC(int row, int first, int last, int minX, const RowDots& rd);

    // Per-row scratch of the NCC search.
    AlignedVector<int32_t> rowNumerators;
    AlignedVector<int32_t> rowVariances;
};

// Ordering of results: true when a scores higher than b.
bool sortByScore(const PatchMatch8x8::Match& a, const PatchMatch8x8::Match& b);

}  // namespace CV
}  // namespace AR

#endif
