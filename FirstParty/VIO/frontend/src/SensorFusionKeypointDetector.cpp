/*
 * Finds new corners away from points that are already tracked. One detection draws the old points
 * into the grid filter's mask, collects corners from the accelerator or the base class, thins them
 * per cell and then to the configured total, and can finally drop or rescore corners that resemble
 * their own surroundings. The stages pass data through members such as keypoints,
 * interestPointFilter, keypointCoords and keypointScores, so their order is fixed and
 * detectAgainst2DPoints holds the mutex across them. Coordinates and scores are parallel vectors
 * and must change together.
 */
#include "VIO/frontend/SensorFusionKeypointDetector.h"

#include <atomic>

#include "AR/CV/Image/ImageIO.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/CV/Match/SelfSimilarity.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/WorkerPool.h"

namespace VIO {

namespace {

// The grid filter's mask pixel covers 4 x 4 image pixels.
const int kMaskShift = 2;
// Candidates of one old-point cell when full cells are not masked.
const unsigned kAllPointsPerCell = 256;
// Lies above the 128 from which the trackability scores below are counted down.
const float kMinSelfMatchScore = 130.0f;

}  // namespace

// Without an accelerator processor, detectAgainst2DPoints takes its corners from getMaskedPoints.
SensorFusionKeypointDetector::SensorFusionKeypointDetector(AR::CV::FASTHarris::CONFIG& config)
    : AR::CV::FASTHarris(config), numDroppedKeypoints(0), mpKveProcessor(nullptr) {
    interestPointFilter.prealloc(MAX_RAW_CORNERS);
}

SensorFusionKeypointDetector::~SensorFusionKeypointDetector() {
    AR_LOG_INFO("~SensorFusionKeypointDetector: numDroppedKeypoints [%d]", int(numDroppedKeypoints));
}

// If the file cannot be read, the filter stays as it was. Otherwise the image becomes the static
// mask and also the starting content of both working masks.
void SensorFusionKeypointDetector::setStaticMask() {
    AR_LOG_INFO("Attemping to read mask image: %s", config.staticMaskFileName.c_str());
    AR::CV::Image8 image;
    if (!AR::CV::ImageIO::readPGM(AR::Common::Path(config.staticMaskFileName), image)) return;
    GridFilter& filter = interestPointFilter;
    filter.staticMask.copyPixels(image.pixels(), image.size(), image.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    filter.hasStaticMask = true;
    filter.mask.copyPixels(image.pixels(), image.size(), image.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    filter.maskBad.copyPixels(image.pixels(), image.size(), image.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    // A filter that was already sized knows its mask size now; otherwise the first detection checks.
    const AR::Math::Vec2I& size = filter.getImageSize();
    if (size.getItem(0) > 0 && size.getItem(1) > 0) staticMaskFits(size);
}

// The mask needs one pixel per 4 x 4 image pixels, rounded down: images of 640x480 need 160x120.
// On a mismatch the static mask is switched off, so the error is logged once and later calls
// return at the first check. False therefore means either no mask or one that was just rejected.
bool SensorFusionKeypointDetector::staticMaskFits(const AR::Math::Vec2I& imageSize) {
    GridFilter& filter = interestPointFilter;
    if (!filter.hasStaticMask) return false;
    const int w = imageSize.getItem(0) >> kMaskShift;
    const int h = imageSize.getItem(1) >> kMaskShift;
    const int mw = filter.staticMask.size().getItem(0);
    const int mh = filter.staticMask.size().getItem(1);
    if (mw == w && mh == h) return true;
    AR_LOG_ERROR("Static mask %s is %dx%d, images of %dx%d need %dx%d: detecting without it",
                 config.staticMaskFileName.c_str(), mw, mh, imageSize.getItem(0), imageSize.getItem(1), w, h);
    filter.hasStaticMask = false;
    // The masks took the static mask's size: give them the filter's own again.
    const AR::Math::Vec2I stored = filter.getImageSize();
    if (stored.getItem(0) > 0 && stored.getItem(1) > 0) filter.setSize(stored);
    return false;
}

// minTrackabilityScore selects the last stage: above 0 it is the score a corner must reach, -1
// replaces the scores with self-similarity scores, and other values skip the stage.
void SensorFusionKeypointDetector::detectAgainst2DPoints(const ImgPyramid& pyramid, const FullCamera& camera,
                                                         const Vec2FVector& points, bool maskFullCells,
                                                         int minTrackabilityScore, int border, STATS& stats) {
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const AR::Math::Vec2I size0 = pyramid.level(0).size();
    checkMaxPointsPerCell(size0);
    // Locked and unlocked by hand: a return added between here and the end of the method would
    // leave the mutex held.
    mutex.lock();
    startDetection(stats);

    // Has to come before the old points are drawn, since rejecting the static mask can resize the
    // filter and its masks.
    staticMaskFits(size0);
    generateMaskFrom2DPoints(camera, points, maskFullCells, stats);
    // Both branches leave their corners in keypoints, which selectPoints reads next. They depend
    // on the mask that was just generated.
    if (mpKveProcessor) {
        AR_LOG_INFO("SensorFusionKeypointDetector::detectAgainst2DPoints() - entering kveGetMaskedPoints");
        kveGetMaskedPoints(stats, pyramid);
    } else {
        getMaskedPoints(pyramid, stats);
    }
    selectPoints(keypoints, stats, border);
    filterAgainstMaxWithGrid(interestPointFilter.filteredNewCoords, interestPointFilter.filteredNewScores, size0,
                             config.maxPoints, keypointCoords, keypointScores);

    if (minTrackabilityScore > 0 && keypointCoords.size() > 0) {
        // The two numbers are the pyramid level and the minimum contrast. The count of dropped
        // corners adds up over detections and is logged by the destructor.
        numDroppedKeypoints += testTrackability(pyramid.level(0), 0, 8, minTrackabilityScore);
    } else if (minTrackabilityScore == -1) {
        if (pyramid.numLevels() < 2) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        } else {
            // Works on level 1, so at least two levels are needed; with fewer the corners keep
            // their scores.
            computeScoresBasedonMeasNoiseCov(pyramid.level(1), 1, -5, keypointCoords, keypointScores);
        }
    }
    stats.totalTime = totalTiming.getDuration(true);
    mutex.unlock();
}

void SensorFusionKeypointDetector::generateMaskFrom2DPoints(const FullCamera& camera, const Vec2FVector& points,
                                                            bool maskFullCells, STATS& stats) {
    stageTiming.beginSection(true);
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const float w = intrinsics.imageSize.getItem(0);
    const float h = intrinsics.imageSize.getItem(1);
    GridFilter& filter = interestPointFilter;
    const AR::Math::Vec2I& stored = filter.getImageSize();
    // Clearing is enough while the image size stays the same; the filter is sized again only when
    // the camera's size differs from the stored one.
    if (float(stored.getItem(0)) == w && float(stored.getItem(1)) == h) {
        filter.clear();
    } else {
        filter.setSize(AR::Math::Vec2I(int(w), int(h)));
    }
    // With maskFullCells a cell is full at the number of points the configuration allows;
    // otherwise the limit is 256.
    const unsigned limit = maskFullCells ? unsigned(config.maxPointsPerCell) : kAllPointsPerCell;
    bool allStored = true;
    // The call stands left of the && on purpose: the other way round, the first failure would keep
    // all later points out of the filter.
    for (const V2& p : points) allStored = filter.addOldPoint(p, limit) && allStored;
    if (!allStored) {
        AR_LOG_ERROR("SensorFusionKeypointDetector::generateMaskFrom2DPoints(): Error storing feature point in "
                     "ImagePointFilter");
    }
    stats.maskGenerationTime = stageTiming.getDuration(true);
}

// Keeps corners at least border pixels inside the filter's image size: with a width of 640 and a
// border of 8, x runs from 8 to 631. The grid filter then reduces the rest to the allowed number
// per cell. Corner scores must not be negative, because they are converted to unsigned.
void SensorFusionKeypointDetector::selectPoints(const KeypointVector& corners, STATS& stats, int border) {
    stageTiming.beginSection(true);
    GridFilter& filter = interestPointFilter;
    const int w = filter.getImageSize().getItem(0);
    const int h = filter.getImageSize().getItem(1);
    for (const Keypoint& k : corners) {
        AR_ASSERT(k.score>=0);
        const int x = k.pos.getItem(0), y = k.pos.getItem(1);
        if (x < border || y < border || x >= w - border || y >= h - border) continue;
        filter.addNewPoint(AR::Math::Vec2F(float(x), float(y)), unsigned(k.score));
    }
    filter.filter(size_t(config.maxPointsPerCell), -1);
    stats.gridFilterTime = stageTiming.getDuration(true);
}

// Drops the corners that fail the test and returns how many went. The workers mark a failure by
// setting the score to 0, so a corner that came in with score 0 is dropped as well. The survivors
// keep their order.
int SensorFusionKeypointDetector::testTrackability(const AR::CV::Image8& image, int level, int minContrast,
                                                   int minScore) {
    AR_ASSERT(keypointScores.size() == keypointCoords.size());
    testTrackabilityAllPoints(image, level, minContrast, minScore);
    trackableScores.clear();
    trackableCoords.clear();
    const uint32_t n = keypointScores.size() < keypointCoords.size() ? keypointScores.size() : keypointCoords.size();
    for (uint32_t i = 0; i < n; ++i) {
        if (keypointScores[i] == 0) continue;
        trackableScores.push_back(keypointScores[i]);
        trackableCoords.push_back(keypointCoords[i]);
    }
    const int before = int(keypointCoords.size());
    // Swapping hands the old buffers to the scratch vectors, where the next call can use them
    // again.
    keypointScores.swap(trackableScores);
    keypointCoords.swap(trackableCoords);
    AR_ASSERT(keypointScores.size() == keypointCoords.size());
    return before - int(keypointCoords.size());
}

// Workers draw indices from a shared atomic counter, so each corner is tested once and slow
// corners do not hold up a fixed share. Each worker writes only the score of the index it drew,
// which needs no lock as long as the vectors are not resized meanwhile.
void SensorFusionKeypointDetector::testTrackabilityAllPoints(const AR::CV::Image8& image, int level,
                                                             int minContrast, int minScore) {
    const uint32_t count = keypointScores.size() < keypointCoords.size() ? keypointScores.size()
                                                                         : keypointCoords.size();
    std::atomic<uint32_t> next(0);
    // One matcher per worker: a matcher keeps the state of its search.
    AR::CV::PatchMatch8x8* matchers = workerMatchers;
    // Captures locals by reference, the counter among them, so no worker may still run when this
    // method returns.
    const auto kernel = [&](int worker) {
        AR::CV::PatchMatch8x8& matcher = matchers[worker];
        for (;;) {
            const uint32_t i = next.fetch_add(1);
            if (i >= count) return;
            if (!testTrackabilityOneKeypoint(image, level, minScore, minContrast, keypointCoords[i], matcher)) {
                keypointScores[i] = 0;
            }
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->realDispatch(kernel, 1, AR::Common::WORKERPOOL_DEFAULT_WORKERS);
}

namespace {

// The best similarity of the corner's own patch off its centre; false when the
// patch cannot be cut or the search fails (too little contrast, say).
bool bestOffCentreMatch(const AR::CV::Image8& image, int level, int minContrast, const AR::Math::Vec2F& point,
                        AR::CV::PatchMatch8x8& matcher, float& highest) {
    // Points are in full-resolution pixels and are scaled down to the given level: (101, 51) at
    // level 1 becomes (50, 25).
    const float scale = float(1 << level);
    const int x = int(point.getItem(0) / scale);
    const int y = int(point.getItem(1) / scale);
    AR::CV::NCCPatch8x8 nccPatch;
    if (x < 0 || y < 0 || !nccPatch.extractFromImage(image, unsigned(x), unsigned(y))) return false;
    AR::CV::PatchMatch8x8::Patch patch;
    for (int k = 0; k < 64; ++k) patch.pixels()[k] = nccPatch.pixels[k];
    const AR::CV::RasterBox box(9, 9);
    const AR::CV::PatchMatch8x8::CONFIG cfg =
        AR::CV::SelfSimilarity::searchConfig(AR::CV::PatchMatch8x8::METHOD_NCC, kMinSelfMatchScore, minContrast);
    // The patch is searched for around its own position, so the centre matches itself. The
    // similarity maps this leaves in the matcher are what ringMaximum reads next, which is why a
    // matcher must not be shared between threads.
    if (matcher.findAll(image, patch, AR::Math::Vec2I(x, y), box, cfg, AR::CV::SelfSimilarity::MAPS_ONLY) !=
        AR::CV::PatchMatch8x8::RESULT_OK) {
        return false;
    }
    highest = AR::CV::SelfSimilarity::ringMaximum(matcher, cfg.method, 4);
    return true;
}

}  // namespace

// A corner passes if its best off-centre similarity stays at least minScore below 128. With
// minScore 20, a similarity of 100 leaves 28 and passes, while 110 leaves 18 and fails. A corner
// whose patch or search fails is rejected too.
bool SensorFusionKeypointDetector::testTrackabilityOneKeypoint(const AR::CV::Image8& image, int level, int minScore,
                                                               int minContrast, const AR::Math::Vec2F& point,
                                                               AR::CV::PatchMatch8x8& matcher) {
    float highest = 0.0f;
    if (!bestOffCentreMatch(image, level, minContrast, point, matcher, highest)) return false;
    return !(float(minScore) > 128.0f - highest);
}

// Replaces each score by 128 minus the whole part of the best off-centre similarity, so
// distinctive corners score higher: 100.7 gives 28, and a negative similarity gives 128. Corners
// that cannot be measured are removed from both vectors. It runs on the calling thread and borrows
// the first worker's matcher, so it must not overlap testTrackabilityAllPoints.
int SensorFusionKeypointDetector::computeScoresBasedonMeasNoiseCov(const AR::CV::Image8& image, int level,
                                                                   int minContrast, KeypointCoordVector& coords,
                                                                   AR::Common::Vector<unsigned>& scores) {
    trackableCoords.clear();
    trackableScores.clear();
    for (uint32_t i = 0; i < coords.size(); ++i) {
        float highest = 0.0f;
        if (!bestOffCentreMatch(image, level, minContrast, coords[i], workerMatchers[0], highest)) continue;
        const int whole = int(highest);
        trackableCoords.push_back(coords[i]);
        trackableScores.push_back(128u - unsigned(whole > 0 ? whole : 0));
    }
    coords.swap(trackableCoords);
    scores.swap(trackableScores);
    return 0;
}

}  // namespace VIO
