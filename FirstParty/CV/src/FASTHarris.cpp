/*
 * Finds corners in an image pyramid with the FAST test, confirms them with a local Harris maximum
 * and limits how many are returned. detect() takes the mutex, resets the lists and timings, runs
 * the search from the coarsest level used up to level 0, and then applies either a per-cell grid
 * filter or a plain maximum. Verification is split over four jobs of a worker pool. The raw corner
 * buffers, the scratch memory and the keypoint lists are members reused between calls, so the
 * stages of one detector must not overlap. Verification appends to its output, so the lists have
 * to be emptied by startDetection() first.
 */
#include "AR/CV/FASTHarris.h"

#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Integer.h"

#include "TesselPelundi/bexVsl.h"
#include "kiwo.h"
#include "visilib_fast.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace AR {
namespace CV {

// The corner functions get the address of the first coordinate and fill the buffer as a flat int32
// array, so padding inside Vec2I would shift the corners after the first.
static_assert(sizeof(Math::Vec2I) == 2 * sizeof(int32_t), "raw corner positions are (x, y) int32 pairs");

namespace {

constexpr uint32_t kFastScratchBase = 196612;  // (3 * 16384 + 1) * 4 bytes
constexpr int kScoreShift = 11;

int W(const Image8& image) { return image.size().getItem(0); }
int H(const Image8& image) { return image.size().getItem(1); }
int pitch(const Image8& image) { return image.bufferSize().getItem(0); }

// Demands exactly twice the size: a fine width of 321 fails with a coarse width of 160.
bool halves(const Image8& coarse, const Image8& fine) { return 2 * W(coarse) == W(fine) && 2 * H(coarse) == H(fine); }

// Only grows, so a scratch buffer keeps its largest size and later calls with smaller images need
// no allocation.
template <class V>
void growTo(V& v, uint32_t n) {
    if (v.size() < n) v.resize(n);
}

// The record each verification job receives.
struct VerifyJob {
    // The pointers are borrowed. The records, the token and the lists they refer to must stay
    // alive until captureAndCall has finished waiting.
    kiwo_worker_pool_synctoken_t* token;
    const Image8* image;
    const FASTHarris::KeypointVector* in;
    FASTHarris::KeypointVector* out;
    bool fromCoarser;
    FASTHarris* detector;
};

}  // namespace

// coordsTmp and scoresTmp get their full size, not just capacity, because the corner functions
// write into them through raw pointers. The reserved lists start empty and merely avoid early
// reallocation.
FASTHarris::FASTHarris(CONFIG& nConfig) : currentFastThreshold(65535), config(nConfig) {
    keypointCoords.reserve(4096);
    keypointScores.reserve(4096);
    coordsTmp.resize(MAX_RAW_CORNERS);
    scoresTmp.resize(MAX_RAW_CORNERS);
    keypoints.reserve(2048);
    keypointsTmp.reserve(2048);
    keypointsLevel2.reserve(2048);
}

FASTHarris::~FASTHarris() = default;

// A setting of -1 means choose by image height: 480 rows give 20, 720 give 28 and 1080 give 35.
// The choice is written back to config, so it is made once and later images of another height keep
// it.
void FASTHarris::resolveMaxPointsPerCell(int height) {
    if (config.maxPointsPerCell != -1) return;
    config.maxPointsPerCell = height > 799 ? 35 : (height > 599 ? 28 : 20);
}

void FASTHarris::checkMaxPointsPerCell(const Math::Vec2I& imageSize) { resolveMaxPointsPerCell(imageSize.getItem(1)); }

void FASTHarris::detect(const ImagePyramid& pyramid, STATS& stats, bool useGrid) {
    // Locked and unlocked by hand, so a new early return in this function needs its own unlock.
    mutex.lock();
    if (pyramid.numLevels() == 0) {
        Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        stats = STATS();
        keypointCoords.clear();
        keypointScores.clear();
        mutex.unlock();
        return;
    }
    const Math::Vec2I size0 = pyramid.level(0).size();
    resolveMaxPointsPerCell(size0.getItem(1));
    startDetection(stats);

    getPoints(pyramid, stats);

    const int maxPoints = config.maxPoints;
    // The grid path first thins out crowded cells and applies maxPoints only if that still leaves
    // too many. The other path keeps the corners as found unless their number exceeds the maximum.
    if (useGrid) {
        filterAgainstGrid(keypoints, size0, stats);
        const KeypointCoordVector& coords = interestPointFilter.filteredNewCoords;
        const Common::Vector<unsigned int>& scores = interestPointFilter.filteredNewScores;
        // Both sides are widened to a signed type; compared with an unsigned size directly, a
        // negative maxPoints would turn into a huge limit.
        if (int64_t(coords.size()) < int64_t(maxPoints)) {
            keypointCoords = coords;
            keypointScores = scores;
        } else {
            filterAgainstMaxWithGrid(coords, scores, size0, maxPoints, keypointCoords, keypointScores);
        }
    } else if (int64_t(keypoints.size()) <= int64_t(maxPoints)) {
        for (const Keypoint& k : keypoints) {
            keypointCoords.push_back(Math::Vec2F(float(k.pos.getItem(0)), float(k.pos.getItem(1))));
            keypointScores.push_back(unsigned(k.score));
        }
    } else {
        filterAgainstMax(keypoints, maxPoints, keypointCoords, keypointScores);
    }
    stats.totalTime = totalTiming.getDuration(true);
    mutex.unlock();
}

// Has to precede getPoints or getMaskedPoints: in the multi-level paths the verified corners are
// appended to the lists, so old entries would stay in the result.
void FASTHarris::startDetection(STATS& stats) {
    totalTiming.beginSection(true);
    stats = STATS();
    keypointCoords.clear();
    keypointScores.clear();
    keypoints.clear();
    keypointsTmp.clear();
    keypointsLevel2.clear();
}

void FASTHarris::getPoints(const ImagePyramid& pyramid, STATS& stats) { detectPoints(pyramid, stats, false); }

void FASTHarris::getMaskedPoints(const ImagePyramid& pyramid, STATS& stats) { detectPoints(pyramid, stats, true); }

void FASTHarris::detectPoints(const ImagePyramid& pyramid, STATS& stats, bool masked) {
    // The number of levels decides where the search starts: with n levels the FAST test runs on
    // level n - 1 and the finer levels only verify. Object mode always uses level 0 alone.
    const int n = config.mode == OBJECT ? 1 : config.numLevels;
    const int available = int(pyramid.numLevels());
    if (available < n) Common::logError("pyramid.numLevels()>=numLevels", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (available == 0) return;
    resolveMaxPointsPerCell(H(pyramid.level(0)));
    // The dynamic detection reads the level below the coarsest one used.
    const int needed = config.Dynamic.enabled ? n + 1 : n;
    // A level count outside 1 to 3 ends the call with no corners and no message.
    if (n < 1 || n > 3) return;
    if (available < needed) {
        // The coarser level the dynamic detection reads is missing: reported as the level access does.
        if (available >= n) Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // Gives the references below something to bind to when the pyramid has fewer levels; its
    // pixels are not needed on those paths.
    static const Image8 noImage;
    const Image8& L0 = pyramid.level(0);
    const Image8& L1 = available > 1 ? pyramid.level(1) : noImage;
    const Image8& L2 = available > 2 ? pyramid.level(2) : noImage;
    const Image8& L3 = available > 3 ? pyramid.level(3) : noImage;
    const Image8& mask = interestPointFilter.mask;
    auto base = [&](const Image8& image, const Image8& coarser, KeypointVector& out) {
        if (masked)
            getMaskedBaseCorners(image, coarser, mask, out, stats);
        else
            getBaseCorners(image, coarser, out);
    };
    if (n == 1) {
        // The threshold index is 3 - n, so each pyramid depth has its own value. The static
        // extraction uses it, while the dynamic one derives a barrier for each cell.
        currentFastThreshold = config.fastThreshold[2];
        stageTiming.beginSection(true);
        base(L0, L1, keypoints);
        // Object mode skips the Harris verification and instead drops corners outside a central
        // ellipse. Both branches write to keypointsTmp, and the swap then moves the result to
        // keypoints, where detect() expects it.
        if (config.mode == OBJECT)
            filterPeripheral(keypoints, keypointsTmp, L0.size());
        else
            verifyKeypoints(L0, keypoints, keypointsTmp, false);
        std::swap(keypoints, keypointsTmp);
        stats.level0Time = stageTiming.getDuration(true);
    } else if (n == 2) {
        currentFastThreshold = config.fastThreshold[1];
        // A mismatch is logged without a return. verifyKeypoints doubles the coarse positions
        // whatever the sizes are.
        if (!halves(L1, L0)) Common::logError("AR::Math::Vec2I(pyramid.level(1).size()*2) == pyramid.level(0).size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        stageTiming.beginSection(true);
        base(L1, L2, keypointsTmp);
        stats.level1Time = stageTiming.getDuration(true);
        stageTiming.beginSection(true);
        verifyKeypoints(L0, keypointsTmp, keypoints, true);
        stats.level0Time = stageTiming.getDuration(true);
        // Has to come after the verification, because it looks at how many corners of each cell
        // survived on level 0.
        if (config.Dynamic.enabled && config.Dynamic.boostSparseCells) boostSparseCells(L0, L1, masked);
    } else {
        currentFastThreshold = config.fastThreshold[0];
        if (!halves(L2, L1)) Common::logError("AR::Math::Vec2I(pyramid.level(2).size()*2) == pyramid.level(1).size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (!halves(L1, L0)) Common::logError("AR::Math::Vec2I(pyramid.level(1).size()*2) == pyramid.level(0).size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        stageTiming.beginSection(true);
        // Corners move from keypointsLevel2 through keypointsTmp to keypoints, so each list holds
        // positions in the pixels of its own level. dumpCornersToBitmaps depends on that.
        base(L2, L3, keypointsLevel2);
        stats.level2Time = stageTiming.getDuration(true);
        stageTiming.beginSection(true);
        verifyKeypoints(L1, keypointsLevel2, keypointsTmp, true);
        stats.level1Time = stageTiming.getDuration(true);
        stageTiming.beginSection(true);
        verifyKeypoints(L0, keypointsTmp, keypoints, true);
        stats.level0Time = stageTiming.getDuration(true);
    }
}

// ---- corner extraction ----

int FASTHarris::getGradientResponse(const unsigned char* pixels, int width, int height, int stride) {
    // Returns the average of the absolute differences to the right and lower neighbours. The last
    // row and column have no such neighbour and are left out, so a region needs at least two
    // pixels each way; anything smaller gives 0. A horizontal ramp rising by 3 per pixel, with
    // equal rows, gives 3.
    if (pixels == nullptr || width < 2 || height < 2) return 0;
    int64_t sum = 0;
    for (int y = 0; y < height - 1; ++y) {
        const unsigned char* row = pixels + y * stride;
        const unsigned char* below = row + stride;
        for (int x = 0; x < width - 1; ++x)
            sum += std::abs(int(row[x + 1]) - int(row[x])) + std::abs(int(below[x]) - int(row[x]));
    }
    return int(sum / (int64_t(height - 1) * (width - 1)));
}

// Maps the contrast of a cell to a FAST threshold. A value equal to a limit falls into the band
// above it, and 0 tells the callers to skip the cell as too flat.
int FASTHarris::getBarrierFromAvgGrad(int avgGrad) const {
    const CONFIG::DYNAMIC& d = config.Dynamic;
    if (avgGrad < d.lowSigma) return 0;
    if (avgGrad < d.medSigma) return d.lowBarrier;
    if (avgGrad < d.highSigma) return d.medBarrier;
    return d.highBarrier;
}

// The same bands as getBarrierFromAvgGrad, but a variance is compared with the squared limits,
// which saves a square root.
int FASTHarris::getBarrierFromVariance(int variance) const {
    const CONFIG::DYNAMIC& d = config.Dynamic;
    if (variance < d.lowSigma * d.lowSigma) return 0;
    if (variance < d.medSigma * d.medSigma) return d.lowBarrier;
    if (variance < d.highSigma * d.highSigma) return d.medBarrier;
    return d.highBarrier;
}

// Measures the contrast of one grid cell, on the image itself or on the coarser level, and turns
// it into a barrier. Missing pixels or a cell start outside the image give 0, so the cell yields
// no corners.
int FASTHarris::cellBarrier(const Image8& image, const Image8& coarser, int cx, int cy) const {
    const int w = W(image), h = H(image);
    const int cw = w / NUM_CELLS_X, ch = h / NUM_CELLS_Y;
    const int x0 = w * cx / NUM_CELLS_X, y0 = h * cy / NUM_CELLS_Y;
    const int gw = std::min(cw, w - x0), gh = std::min(ch, h - y0);
    int statistic = 0;
    if (!config.Dynamic.gradientOnCoarserLevel) {
        const unsigned char* p = image.pixels(x0, y0);
        if (p == nullptr || x0 >= w || y0 >= h) return 0;
        statistic = getGradientResponse(p, gw, gh, pitch(image));
    } else {
        // Half of the cell origin x0, since the coarser level has half the size: with w = 640 and
        // cx = 3, x0 is 240 and sx is 120. The divisors 16 and 12 are twice the cell counts of an
        // 8 by 6 grid and have to follow NUM_CELLS_X and NUM_CELLS_Y.
        const int sx = w * cx / 16, sy = h * cy / 12;
        const unsigned char* p = coarser.pixels(sx, sy);
        if (p == nullptr || sx >= W(coarser) || sy >= H(coarser)) return 0;
        // A coarser image that is not exactly half the size must not be read beyond.
        const int rw = std::min(gw / 2, W(coarser) - sx), rh = std::min(gh / 2, H(coarser) - sy);
        statistic = getGradientResponse(p, rw, rh, pitch(coarser));
    }
    return getBarrierFromAvgGrad(statistic);
}

void FASTHarris::getBaseCorners(const Image8& image, const Image8& coarser, KeypointVector& out) {
    if (config.Dynamic.enabled)
        getBaseCornersDynamic(image, coarser, out);
    else
        getBaseCornersStatic(image, out);
}

// Searches the whole image with one threshold. The cell (-1, -1) marks the corners as belonging to
// no grid cell.
void FASTHarris::getBaseCornersStatic(const Image8& image, KeypointVector& out) {
    growTo(fastScratch, kFastScratchBase + 4 * uint32_t(std::max(H(image), 0)));
    AR_ASSERT(coordsTmp.size()==MAX_RAW_CORNERS);
    AR_ASSERT(scoresTmp.size()==MAX_RAW_CORNERS);
    out.clear();
    if (coordsTmp.size() != MAX_RAW_CORNERS || scoresTmp.size() != MAX_RAW_CORNERS || image.pixels() == nullptr) return;
    uint32_t n = 0;
    vslCornerFast10Scoreu8(image.pixels(), W(image), H(image), pitch(image), currentFastThreshold, 0,
                           &coordsTmp[0].getItem(0), &scoresTmp[0], MAX_RAW_CORNERS, &n, 1, &fastScratch[0]);
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(Keypoint(coordsTmp[i], scoresTmp[i], Math::Vec2S(-1, -1)));
}

// Visits the cells row by row, so the corners of one cell lie next to each other in out.
// boostSparseCells depends on this order.
void FASTHarris::getBaseCornersDynamic(const Image8& image, const Image8& coarser, KeypointVector& out) {
    out.clear();
    for (int cy = 0; cy < NUM_CELLS_Y; ++cy)
        for (int cx = 0; cx < NUM_CELLS_X; ++cx) getFast10CornersInCell(image, coarser, Math::Vec2S(cx, cy), out);
}

void FASTHarris::getFast10CornersInCell(const Image8& image, const Image8& coarser, const Math::Vec2S& cell,
                                        KeypointVector& out) {
    // Appends the corners of one cell to out without clearing it, so that the cell loop can
    // collect them all in one list.
    const int cx = cell.getItem(0), cy = cell.getItem(1);
    const int w = W(image), h = H(image);
    const int cw = w / NUM_CELLS_X, ch = h / NUM_CELLS_Y;
    const int x0 = w * cx / NUM_CELLS_X, y0 = h * cy / NUM_CELLS_Y;
    // 196636 is kFastScratchBase plus 4 bytes for each of the 6 extra rows of the window used
    // below.
    growTo(fastScratch, 196636 + 4 * uint32_t(std::max(ch, 0)));
    const unsigned char* origin = image.pixels(x0, y0);
    if (origin == nullptr || x0 < 0 || y0 < 0 || x0 >= w || y0 >= h) return;
    const int barrier = cellBarrier(image, coarser, cx, cy);
    if (barrier == 0) return;
    // FAST compares a pixel with a ring of radius 3, so a window of cw + 6 columns is needed for
    // cw complete tests. The width is then rounded up to a multiple of 8 and cut at the image
    // border: for w = 640, cw is 80 and the window 88 columns wide.
    const int rw = std::min(((cw + 6 + 7) / 8) * 8, w - x0);
    const int rh = std::min(ch + 6, h - y0);
    uint32_t n = 0;
    vslCornerFast10Scoreu8(origin, rw, rh, pitch(image), barrier, 0, &coordsTmp[0].getItem(0), &scoresTmp[0],
                           MAX_RAW_CORNERS, &n, 1, &fastScratch[0]);
    // The corner function counts from the window's origin, so x0 and y0 are added to get image
    // coordinates.
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(Keypoint(Math::Vec2I(coordsTmp[i].getItem(0) + x0, coordsTmp[i].getItem(1) + y0),
                               scoresTmp[i], cell));
}

// The common core of the masked searches, for any grid size. A negative fixedBarrier means that
// the barrier is measured for the cell, and another value is used as it is, with 0 giving no
// corners. The mask may be smaller than the image by the factor zoom. Results are appended to out.
void FASTHarris::getMaskedCorners(int fastType, const Image8& image, const Image8& coarser, const Image8& mask,
                                  const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords,
                                  ScoreVector& scores, ByteVector& scratch, BitMask& bitMask, int gridW, int gridH,
                                  int fixedBarrier) {
    const int cx = cell.getItem(0), cy = cell.getItem(1);
    const int w = W(image), h = H(image);
    const int maskW = W(mask);
    const int zoom = maskW > 0 ? w / maskW : 0;
    const int s = Math::Integer::getNextPowerOfTwoBitCount(zoom);
    if (fixedBarrier < 0) {
        if (H(mask) * zoom != h) Common::logError("mask.height()*zoom==image.height()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else {
        if (H(mask) * zoom != h) Common::logError("mask.height()*zoom == image.height()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // A mask of another height is only reported: the packing and the masked FAST
    // stay inside the mask, so detection goes on.
    if (maskW <= 0 || gridW <= 0 || gridH <= 0) return;
    const int cw = w / gridW, ch = h / gridH;
    const int x0 = w * cx / gridW, y0 = h * cy / gridH;
    // Eight is divisible by 4 and 8, so the window ends on a whole mask row when the cell height
    // allows it. With ch = 80 and zoom 4, 88 rows make 22 mask rows, while 86 would end halfway
    // through one.
    const int extra = (zoom == 4 || zoom == 8) ? 8 : 6;
    growTo(scratch, kFastScratchBase + 4 * uint32_t(std::max(ch + extra, 0)));
    // The buffers may belong to the caller and be too small; the corner functions below are told
    // they may write MAX_RAW_CORNERS entries.
    growTo(coords, MAX_RAW_CORNERS);
    growTo(scores, MAX_RAW_CORNERS);
    const unsigned char* origin = image.pixels(x0, y0);
    if (origin == nullptr || x0 < 0 || y0 < 0 || x0 >= w || y0 >= h) return;
    const int rw = std::min(((cw + 6 + 7) / 8) * 8, w - x0);
    const int rh = std::min(ch + extra, h - y0);
    maskTiming.beginSection(true);
    // Packs just the part of the mask under this window, with the image coordinates shifted down
    // by s to mask coordinates.
    bitMask.createFromByteMask(mask, x0 >> s, y0 >> s, rw >> s, rh >> s);
    const int barrier = fixedBarrier >= 0 ? fixedBarrier : cellBarrier(image, coarser, cx, cy);
    if (barrier == 0) return;
    if (bitMask.bits() == nullptr) return;
    uint32_t n = 0;
    // Only 9 and 10 are valid types; another value adds nothing to out.
    if (fastType == 9)
        vslCornerFast9InMaskScoreu8_v2(origin, rw, rh, pitch(image), barrier, 0, &coords[0].getItem(0), &scores[0],
                                       MAX_RAW_CORNERS, &n, bitMask.bits(), bitMask.width(), bitMask.height(), 1,
                                       &scratch[0]);
    else if (fastType == 10)
        vslCornerFast10InMaskScoreu8(origin, rw, rh, pitch(image), barrier, 0, &coords[0].getItem(0), &scores[0],
                                     MAX_RAW_CORNERS, &n, bitMask.bits(), bitMask.width(), bitMask.height(), 1,
                                     &scratch[0]);
    else
        return;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(Keypoint(Math::Vec2I(coords[i].getItem(0) + x0, coords[i].getItem(1) + y0), scores[i], cell));
}

void FASTHarris::getMaskedFastCornersInCell(int fastType, const Image8& image, const Image8& coarser,
                                            const Image8& mask, const Math::Vec2S& cell, KeypointVector& out,
                                            CoordVector& coords, ScoreVector& scores, ByteVector& scratch,
                                            BitMask& bitMask) {
    // The -1 asks for a barrier measured from the image contrast of the cell.
    getMaskedCorners(fastType, image, coarser, mask, cell, out, coords, scores, scratch, bitMask, NUM_CELLS_X,
                     NUM_CELLS_Y, -1);
}

void FASTHarris::getMaskedFastCornersInCell(int fastType, const Image8& image, const Image8& coarser,
                                            const Image8& mask, const Math::Vec2S& cell, KeypointVector& out) {
    // Uses the detector's own buffers, so two such calls on one object must not run at the same
    // time. The longer overload works on buffers that the caller passes in.
    getMaskedFastCornersInCell(fastType, image, coarser, mask, cell, out, coordsTmp, scoresTmp, fastScratch, bitmask);
}

void FASTHarris::getMaskedFast9CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                             const Math::Vec2S& cell, KeypointVector& out) {
    getMaskedFastCornersInCell(9, image, coarser, mask, cell, out);
}

void FASTHarris::getMaskedFast9CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                             const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords,
                                             ScoreVector& scores, ByteVector& scratch, BitMask& bitMask) {
    getMaskedFastCornersInCell(9, image, coarser, mask, cell, out, coords, scores, scratch, bitMask);
}

void FASTHarris::getMaskedFast10CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                              const Math::Vec2S& cell, KeypointVector& out) {
    getMaskedFastCornersInCell(10, image, coarser, mask, cell, out);
}

void FASTHarris::getMaskedFast10CornersInCell(const Image8& image, const Image8& coarser, const Image8& mask,
                                              const Math::Vec2S& cell, KeypointVector& out, CoordVector& coords,
                                              ScoreVector& scores, ByteVector& scratch, BitMask& bitMask) {
    getMaskedFastCornersInCell(10, image, coarser, mask, cell, out, coords, scores, scratch, bitMask);
}

void FASTHarris::getMaskedFastCornersStaticInCell(int fastType, const Image8& image, const Image8& mask,
                                                  const Math::Vec2S& cell, int barrier, int gridW, int gridH,
                                                  KeypointVector& out) {
    static const Image8 noImage;
    // The barrier is clamped because a negative one would switch getMaskedCorners to measuring,
    // which could then read the empty coarser image. So a negative barrier behaves like 0 and
    // finds nothing.
    getMaskedCorners(fastType, image, noImage, mask, cell, out, coordsTmp, scoresTmp, fastScratch, bitmask, gridW,
                     gridH, std::max(barrier, 0));
}

void FASTHarris::getMaskedBaseCorners(const Image8& image, const Image8& coarser, const Image8& mask,
                                      KeypointVector& out, STATS& stats) {
    if (config.Dynamic.enabled)
        getMaskedBaseCornersDynamic(image, coarser, mask, out, stats);
    else
        getMaskedBaseCornersStatic(image, mask, out, stats);
}

void FASTHarris::getMaskedBaseCornersStatic(const Image8& image, const Image8& mask, KeypointVector& out,
                                            STATS& stats) {
    maskTiming.beginSection(true);
    bitmask.createFromByteMask(mask, 0, 0, 0, 0);
    // Added to the existing time, not assigned, so startDetection has to reset the statistics
    // first.
    stats.bitMaskTime += maskTiming.getDuration(true);
    growTo(fastScratch, kFastScratchBase + 4 * uint32_t(std::max(H(image), 0)));
    AR_ASSERT(coordsTmp.size()==MAX_RAW_CORNERS);
    AR_ASSERT(scoresTmp.size()==MAX_RAW_CORNERS);
    out.clear();
    if (image.pixels() == nullptr || bitmask.bits() == nullptr) return;
    uint32_t n = 0;
    vslCornerFast10InMaskScoreu8(image.pixels(), W(image), H(image), pitch(image), currentFastThreshold, 0,
                                 &coordsTmp[0].getItem(0), &scoresTmp[0], MAX_RAW_CORNERS, &n, bitmask.bits(),
                                 bitmask.width(), bitmask.height(), 1, &fastScratch[0]);
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(Keypoint(coordsTmp[i], scoresTmp[i], Math::Vec2S(-1, -1)));
}

// Uses the same cell order as getBaseCornersDynamic, which lets boostSparseCells treat both
// results alike.
void FASTHarris::getMaskedBaseCornersDynamic(const Image8& image, const Image8& coarser, const Image8& mask,
                                             KeypointVector& out, STATS&) {
    out.clear();
    for (int cy = 0; cy < NUM_CELLS_Y; ++cy)
        for (int cx = 0; cx < NUM_CELLS_X; ++cx)
            getMaskedFastCornersInCell(10, image, coarser, mask, Math::Vec2S(cx, cy), out);
}

// ---- verification ----

void FASTHarris::verifyKeypoints(const Image8& image, const KeypointVector& in, KeypointVector& out,
                                 bool fromCoarser) {
    // Appends the confirmed corners to out in the order of the input. Callers that want only the
    // new corners must empty out first.
    captureAndCall(image, in, out, fromCoarser, this);
}

void FASTHarris::captureAndCall(const Image8& image, const KeypointVector& in, KeypointVector& out, bool fromCoarser,
                                FASTHarris* detector) {
    const uint32_t n = in.size();
    // A quarter of n, rounded to the nearest whole number, with the last chunk taking what is
    // left: 10 corners split into 3, 3, 3 and 1. For small n the chunk starts can pass the end, so
    // they are clamped: with n = 2 the chunks hold 1, 1, 0 and 0.
    const uint32_t q = (n + 2) / 4;
    KeypointVector* inputs = verifyInputs;
    KeypointVector* outputs = verifyOutputs;
    VerifyJob jobs[4];
    kiwo_worker_pool_synctoken_t token;
    // The count must equal the number of jobs, because callBackForMT reports completion once for
    // each of them.
    kiwo_worker_pool_synctoken_init(&token, 4);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t begin = std::min(k * q, n);
        const uint32_t end = k < 3 ? std::min((k + 1) * q, n) : n;
        // The chunks are copies held in members, so this function can serve just one verification
        // of a detector at a time.
        inputs[k].assign(in.begin() + begin, in.begin() + end);
        jobs[k] = VerifyJob{&token, &image, &inputs[k], &outputs[k], fromCoarser, detector};
    }
    kiwo_worker_pool_job_t queued[4];
    for (uint32_t k = 0; k < 4; ++k) {
        queued[k].fptr = &FASTHarris::callBackForMT;
        queued[k].dptr = &jobs[k];
        // A job the pool refuses runs here, so every chunk is verified once.
        if (kiwo_worker_pool_submit(queued[k]) != 0) callBackForMT(&jobs[k]);
    }
    // Chunks no worker has started yet are verified here rather than wait for one.
    kiwo_worker_pool_synctoken_wait_taking_back(&token, queued, 4);
    // Joining the chunks by index, not by completion time, keeps the input order and with it the
    // grouping by cell.
    for (uint32_t k = 0; k < 4; ++k) out.append(outputs[k].begin(), outputs[k].end());
}

// Reporting completion has to be the last step: as soon as the token is signalled, captureAndCall
// may return and the record behind j is gone.
void FASTHarris::callBackForMT(void* job) {
    VerifyJob* j = static_cast<VerifyJob*>(job);
    j->detector->verifyKeypointsLambda(*j->image, *j->in, *j->out, j->fromCoarser);
    kiwo_worker_pool_synctoken_jobdone(j->token);
}

// Runs on several threads at once for the same detector, so it may only read shared members and
// must write to nothing but its own out.
void FASTHarris::verifyKeypointsLambda(const Image8& image, const KeypointVector& in, KeypointVector& out,
                                       bool fromCoarser) {
    out.clear();
    const int w = W(image), h = H(image);
    for (const Keypoint& k : in) {
        // A coarse pixel x covers the fine pixels 2x and 2x + 1, and the second one is taken: 10
        // becomes 21.
        const int x = fromCoarser ? 2 * k.pos.getItem(0) + 1 : k.pos.getItem(0);
        const int y = fromCoarser ? 2 * k.pos.getItem(1) + 1 : k.pos.getItem(1);
        // Keeps at least five pixels between the position and the image border; in a 640 pixel
        // wide image x may run from 5 to 634.
        if (!(4 < x && x < w - 5 && 4 < y && y < h - 5)) continue;
        int maxX = 0, maxY = 0;
        int32_t maxScore = 0;
        if (bexVslLocalHarrisMaxu8(image.pixels(), w, h, pitch(image), x, y, &maxX, &maxY, &maxScore) == 0) continue;
        if (maxScore <= config.harrisThreshold) continue;
        // The Harris response scales the FAST score after being cut down by 11 bits. Responses
        // below 2048 would become 0 and wipe out the score, hence the minimum of 1. A FAST score
        // of 101 with a response of 10240 gives 50 * 5 = 250.
        int64_t f = maxScore >> kScoreShift;
        if (f == 0) f = 1;
        // Multiplied in 64 bits, since the product can exceed an int; larger values are then cut
        // to INT_MAX.
        int64_t score = int64_t(k.score >> 1) * f;
        if (score > INT_MAX) {
            AR_LOG_INFO("Corner score clipped to INT_MAX: baseKeypoints[i].score=%d tinymaxval=%d score=%d", k.score,
                        maxScore, INT_MAX);
            score = INT_MAX;
        }
        // The corner moves to the position of the local maximum but keeps the cell in which it was
        // first detected, so the grouping by cell survives.
        out.push_back(Keypoint(Math::Vec2I(maxX, maxY), int(score), k.cell));
    }
}

// ---- boosting ----

void FASTHarris::removeDuplicates(const Keypoint* begin, const Keypoint* end, const KeypointVector& newCorners,
                                  KeypointVector& out) {
    // out may hold the range and grow (and move) while we append: read a copy.
    KeypointVector existing;
    existing.assign(begin, end);
    // Adds those new corners that lie at least 5 pixels from every existing one. An offset of (3,
    // 4) has a squared distance of exactly 25 and is kept. New corners are not compared with each
    // other.
    for (const Keypoint& p : newCorners) {
        bool keep = true;
        for (const Keypoint& q : existing) {
            const int dx = p.pos.getItem(0) - q.pos.getItem(0);
            const int dy = p.pos.getItem(1) - q.pos.getItem(1);
            if (dx * dx + dy * dy < 25) {
                keep = false;
                break;
            }
        }
        if (keep) out.push_back(p);
    }
}

void FASTHarris::boostSparseCells(const Image8& image, const Image8& coarser, bool masked) {
    // A cell is sparse when it holds fewer than a third of its allowed corners, rounded down: 20
    // gives a limit of 6, and 35 gives 11.
    const int limit = config.maxPointsPerCell / 3;
    // Taken before the loop, because added corners go to the end of the same list and must not be
    // counted as part of a run.
    const uint32_t nStart = keypoints.size();
    uint32_t runStart = 0;
    for (int cy = 0; cy < NUM_CELLS_Y; ++cy) {
        for (int cx = 0; cx < NUM_CELLS_X; ++cx) {
            uint32_t runEnd = runStart;
            // Relies on the corners being grouped in the order of these two loops. A cell without
            // corners yields an empty run, and runStart stays put for the next cell.
            while (runEnd < nStart && keypoints[runEnd].cell.getItem(0) == cx && keypoints[runEnd].cell.getItem(1) == cy)
                ++runEnd;
            const int count = int(runEnd - runStart);
            if (count < limit) {
                const Math::Vec2S cell(cx, cy);
                cellCorners.clear();
                if (masked)
                    getMaskedFastCornersInCell(10, image, coarser, interestPointFilter.mask, cell, cellCorners);
                else
                    getFast10CornersInCell(image, coarser, cell, cellCorners);
                cellCornersVerified.clear();
                // The new corners were found on this same image, so their positions must not be
                // doubled.
                verifyKeypoints(image, cellCorners, cellCornersVerified, false);
                if (!cellCornersVerified.empty()) {
                    // Fetched again for each cell, because appending to keypoints can move its
                    // storage.
                    const Keypoint* base = keypoints.begin();
                    removeDuplicates(base + runStart, base + runEnd, cellCornersVerified, keypoints);
                }
            }
            runStart = runEnd;
        }
    }
}

// ---- output filters ----

void FASTHarris::filterPeripheral(const KeypointVector& in, KeypointVector& out, const Math::Vec2I& imageSize) {
    // Keeps the corners strictly inside an ellipse that spans 80 percent of the width and height.
    // For 640x480 the half axes are 256 and 192, so on the middle row x = 570 stays (250 / 256)
    // and x = 580 goes (260 / 256).
    out.clear();
    const float w = float(imageSize.getItem(0));
    const float h = float(imageSize.getItem(1));
    const float ax = 2.0f / (w * 0.8f), ay = 2.0f / (h * 0.8f);
    const float cx = w * 0.5f, cy = h * 0.5f;
    for (const Keypoint& k : in) {
        const float u = ax * (float(k.pos.getItem(0)) - cx);
        const float v = ay * (float(k.pos.getItem(1)) - cy);
        if (u * u + v * v < 1.0f) out.push_back(k);
    }
}

// Keeps the first maxPoints corners in the order defined by Keypoint's comparison, working on a
// sorted copy. If there are no more than that, they pass through in their original order. A
// negative maximum counts as 0.
void FASTHarris::filterAgainstMax(const KeypointVector& in, int maxPoints, KeypointCoordVector& outCoords,
                                  Common::Vector<unsigned int>& outScores) {
    outCoords.clear();
    outScores.clear();
    const int count = std::max(maxPoints, 0);
    if (int64_t(count) >= int64_t(in.size())) {
        for (const Keypoint& k : in) {
            outCoords.push_back(Math::Vec2F(float(k.pos.getItem(0)), float(k.pos.getItem(1))));
            outScores.push_back(unsigned(k.score));
        }
        return;
    }
    KeypointVector sorted(in);
    std::sort(sorted.begin(), sorted.end(), Keypoint());
    for (int i = 0; i < count; ++i) {
        outCoords.push_back(Math::Vec2F(float(sorted[i].pos.getItem(0)), float(sorted[i].pos.getItem(1))));
        outScores.push_back(unsigned(sorted[i].score));
    }
}

// Cuts the list to maxPoints while spreading the loss over the grid: sparse cells keep all their
// corners and crowded cells are cut to a common cap. The output is ordered by cell, not by score.
void FASTHarris::filterAgainstMaxWithGrid(const KeypointCoordVector& coords, const Common::Vector<unsigned int>& scores,
                                          const Math::Vec2I& imageSize, int maxPoints, KeypointCoordVector& outCoords,
                                          Common::Vector<unsigned int>& outScores) {
    if (int64_t(maxPoints) >= int64_t(coords.size())) {
        outCoords = coords;
        outScores = scores;
        return;
    }
    // Lists of different length cannot be paired, so the outputs are left as they were.
    if (coords.size() != scores.size()) return;
    // The literals 8 and 6 have to agree with NUM_CELLS_X and NUM_CELLS_Y. A point at x equal to
    // the image width lands in column 8 and is logged and dropped below.
    const float sx = 8.0f / float(imageSize.getItem(0));
    const float sy = 6.0f / float(imageSize.getItem(1));
    KeypointVector* cells = gridCells;
    for (int c = 0; c < NUM_CELLS_X * NUM_CELLS_Y; ++c) cells[c].clear();
    for (uint32_t i = 0; i < coords.size(); ++i) {
        const float x = coords[i].getItem(0), y = coords[i].getItem(1);
        const int cx = int(x * sx), cy = int(y * sy);
        Keypoint k;
        k.pos.set(int(x), int(y));
        k.cell.set(cx, cy);
        k.score = int32_t(scores[i]);
        const bool inside = cx >= 0 && cy >= 0 && cx < NUM_CELLS_X && cy < NUM_CELLS_Y;
        if (!inside) {
            Common::logError("inputPts[i].cell(0)<NUM_CELLS_X && inputPts[i].cell(1)<NUM_CELLS_Y", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        cells[cy * NUM_CELLS_X + cx].push_back(k);
    }
    outCoords.clear();
    outScores.clear();
    uint32_t sizes[NUM_CELLS_X * NUM_CELLS_Y];
    for (int c = 0; c < NUM_CELLS_X * NUM_CELLS_Y; ++c) sizes[c] = cells[c].size();
    std::sort(sizes, sizes + NUM_CELLS_X * NUM_CELLS_Y);
    int used = 0;
    int cap = 65535;
    // Finds the cap by going from the emptiest cell up and sharing what is left among the
    // remaining cells. If there were four cells with 1, 2, 10 and 10 corners and a maximum of 15,
    // the quotas would be 3, 4 and 6; the third cell exceeds its quota, so the cap is 6 and 1 + 2
    // + 6 + 6 = 15 remain. Rounding down keeps the total within the maximum.
    for (int i = 0; i < NUM_CELLS_X * NUM_CELLS_Y; ++i) {
        const int quota = (maxPoints - used) / (NUM_CELLS_X * NUM_CELLS_Y - i);
        if (int(sizes[i]) > quota) {
            cap = quota;
            break;
        }
        used += int(sizes[i]);
    }
    for (int c = 0; c < NUM_CELLS_X * NUM_CELLS_Y; ++c) {
        KeypointVector& list = cells[c];
        if (int(list.size()) > cap) {
            std::sort(list.begin(), list.end(), Keypoint());
            // A negative maxPoints can make the cap negative, which would become a huge size if
            // converted to unsigned.
            list.resize(uint32_t(std::max(cap, 0)));
        }
        for (const Keypoint& k : list) {
            outCoords.push_back(Math::Vec2F(float(k.pos.getItem(0)), float(k.pos.getItem(1))));
            outScores.push_back(unsigned(k.score));
        }
    }
}

void FASTHarris::filterAgainstGrid(const KeypointVector& in, const Math::Vec2I& imageSize, STATS& stats) {
    // Leaves its result in interestPointFilter, where detect() picks up the filtered coordinates
    // and scores.
    stageTiming.beginSection(true);
    // The filter is given a new size only when the image size changes; otherwise emptying it is
    // enough. Either way it must not carry points over from the previous image.
    if (interestPointFilter.getImageSize() == imageSize)
        interestPointFilter.clear();
    else
        interestPointFilter.setSize(imageSize);
    for (uint32_t i = 0; i < in.size(); ++i) {
        const Keypoint& k = in[i];
        if (k.score < 0) Common::logError("keypoints[i].score>=0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        interestPointFilter.addNewPoint(Math::Vec2F(float(k.pos.getItem(0)), float(k.pos.getItem(1))),
                                        unsigned(k.score));
    }
    // Clamped before the conversion, since a negative limit would turn into an enormous size_t.
    interestPointFilter.filter(size_t(std::max(config.maxPointsPerCell, 0)), -1);
    stats.gridFilterTime = stageTiming.getDuration(true);
}

// ---- diagnostics ----

namespace {

// Files of the corner dump are numbered for the whole process.
unsigned long dumpCounter = 0;

constexpr uint16_t kCrossColour = 0xFC10;

// The RGB565 copy of a grey image.
void toRgb565(const Image8& grey, Image16& out) {
    const int w = W(grey), h = H(grey);
    out.allocPixels(PixelPos(w, h), Common::MEMORY_ALIGNMENT_16);
    if (out.pixels() == nullptr || grey.pixels() == nullptr) return;
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = grey.pixels(0, y);
        unsigned short* dst = out.pixels(0, y);
        for (int x = 0; x < w; ++x) {
            const unsigned g = src[x];
            // Keeps the top 5, 6 and 5 bits of the grey value for red, green and blue. Grey 200
            // gives 25, 50 and 25, packed as 0xCE59.
            dst[x] = static_cast<unsigned short>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
        }
    }
}

// A 5-pixel cross at (x, y), only when it fits inside the image.
void drawCross(Image16& image, int x, int y) {
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    // The arms reach two pixels each way, so a centre closer than that to the border would write
    // outside the image.
    if (!(1 < x && x < w - 2 && 1 < y && y < h - 2) || image.pixels() == nullptr) return;
    for (int d = -2; d <= 2; ++d) {
        image.at(x + d, y) = kCrossColour;
        image.at(x, y + d) = kCrossColour;
    }
}

}  // namespace

void FASTHarris::dumpCornersToBitmaps(const ImagePyramid& pyramid) {
    static const char* const pgmNames[3] = {"dump/FASTHARRIS_%04lu_level0.pgm", "dump/FASTHARRIS_%04lu_level1.pgm",
                                            "dump/FASTHARRIS_%04lu_level2.pgm"};
    static const char* const bmpNames[3] = {"dump/FASTHARRIS_%04lu_level0.bmp", "dump/FASTHARRIS_%04lu_level1.bmp",
                                            "dump/FASTHARRIS_%04lu_level2.bmp"};
    // Pairs each list with the level whose pixels it uses in the two-level and three-level
    // searches; the index here is the pyramid level.
    const KeypointVector* lists[3] = {&keypoints, &keypointsTmp, &keypointsLevel2};
    char name[256];
    for (int level = 2; level >= 0; --level) {
        const KeypointVector& list = *lists[level];
        // A level that found nothing, or that the pyramid does not have, produces no files.
        if (list.empty() || uint32_t(level) >= pyramid.numLevels()) continue;
        const Image8& image = pyramid.level(uint32_t(level));
        std::snprintf(name, sizeof(name), pgmNames[level], dumpCounter);
        ImageIO::writePGM(Common::Path(name), image);
        Image16 picture;
        toRgb565(image, picture);
        for (const Keypoint& k : list) drawCross(picture, k.pos.getItem(0), k.pos.getItem(1));
        std::snprintf(name, sizeof(name), bmpNames[level], dumpCounter);
        ImageIO::writeBMP(Common::Path(name), picture, true);
    }
    // The last picture shows the final result after filtering, whose positions refer to level 0.
    if (!keypointCoords.empty() && pyramid.numLevels() > 0) {
        Image16 picture;
        toRgb565(pyramid.level(0), picture);
        for (const Math::Vec2F& p : keypointCoords) drawCross(picture, int(p.getItem(0)), int(p.getItem(1)));
        std::snprintf(name, sizeof(name), "dump/FASTHARRIS_%04lu.bmp", dumpCounter);
        ImageIO::writeBMP(Common::Path(name), picture, true);
    }
    // Raised once at the end, so the files of one call share a number.
    ++dumpCounter;
}

}  // namespace CV
}  // namespace AR
