// The corner detector of the keypoint detector: FAST/Harris corners found away
// from the features already tracked (their positions block their neighbourhood
// and fill cells in the grid filter), never under a static mask read once from a
// PGM file, and optionally without corners whose 8x8 patch also matches well a
// few pixels away (edges, repeated texture) or rescored by that distinctiveness.
//
// One detector per keypoint detector, which owns its configuration record. A
// detection holds the detector's mutex for its whole run; the trackability test
// runs in parallel over the corners on a lent worker pool.
#ifndef VIO_SENSORFUSIONKEYPOINTDETECTOR_H
#define VIO_SENSORFUSIONKEYPOINTDETECTOR_H

#include <cstdint>

#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionTypes.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

class SensorFusionKeypointDetector
    : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>,
      public AR::CV::FASTHarris {
public:
    explicit SensorFusionKeypointDetector(AR::CV::FASTHarris::CONFIG& config);
    ~SensorFusionKeypointDetector() override;

    // Reads the static mask named by the configuration; on success no corner is
    // taken under its set pixels from then on.
    void setStaticMask();
    void kveSetProcessor(KVE::KveProcessor* processor) { mpKveProcessor = processor; }

    // Corners of the pyramid away from points (level-0 pixels of tracked
    // features) and at least border pixels inside the image; read through
    // getKeypoints and getScores. minTrackabilityScore above 0 removes corners
    // that are not distinct enough, -1 rescores them by distinctiveness.
    void detectAgainst2DPoints(const ImgPyramid& pyramid, const FullCamera& camera, const Vec2FVector& points,
                               bool maskFullCells, int minTrackabilityScore, int border, STATS& stats);
    // Replaces each corner's score by 128 minus its best off-centre self-match on
    // the image of the given level; corners without a patch there are dropped.
    // Returns 0.
    int computeScoresBasedonMeasNoiseCov(const AR::CV::Image8& image, int level, int minContrast,
                                         KeypointCoordVector& coords, AR::Common::Vector<unsigned>& scores);

    // A static mask of another size than the grid filter's mask for images of
    // imageSize is dropped with an ERROR; true while a fitting one is held.
    bool staticMaskFits(const AR::Math::Vec2I& imageSize);

    // ---- the steps of a detection ----

    void generateMaskFrom2DPoints(const FullCamera& camera, const Vec2FVector& points, bool maskFullCells,
                                  STATS& stats);
    void selectPoints(const KeypointVector& keypoints, STATS& stats, int border);
    // Removes the corners that are not trackable; returns how many.
    int testTrackability(const AR::CV::Image8& image, int level, int minContrast, int minScore);
    // Zeroes the score of every corner that is not trackable.
    void testTrackabilityAllPoints(const AR::CV::Image8& image, int level, int minContrast, int minScore);
    static bool testTrackabilityOneKeypoint(const AR::CV::Image8& image, int level, int minScore, int minContrast,
                                            const AR::Math::Vec2F& point, AR::CV::PatchMatch8x8& matcher);

    int getNumDroppedKeypoints() const { return numDroppedKeypoints; }

    // ---- the accelerator path ----

    // Starts the accelerator's asynchronous Harris detection on the configured
    // start level of the pyramid's camera; the next masked detection of that
    // camera collects it.
    void detectKeypoints(const ImgPyramid& pyramid);
    // A full detection on the accelerator without old points (bootstrap): the
    // refined corners thinned over the grid (useGrid) or by score.
    void kveDetect(STATS& stats, bool useGrid, const ImgPyramid& pyramid);
    // The accelerator's corners of the start level (run now), refined to level 0.
    void kveGetPoints(STATS& stats, const ImgPyramid& pyramid);
    // The same, off the grid filter's occupancy mask, taking the asynchronous
    // detection when one runs.
    void kveGetMaskedPoints(STATS& stats, const ImgPyramid& pyramid);
    // Each base corner (scaled up from the coarser level with upscale) moved to
    // the local Harris maximum of this level and rescored; corners too close to
    // the border or too weak are dropped.
    void kveVerifyKeypoints(int level, const KeypointVector& base, KeypointVector& out, bool upscale,
                            const ImgPyramid& pyramid);

private:
    // The checks every entry point makes first; false without a level.
    bool kveEntryChecks(const ImgPyramid& pyramid);
    // The two refinements of the coarse list, with their times.
    void refineKveCorners(int level, STATS& stats, const ImgPyramid& pyramid);

    AR::Common::Vector<unsigned> trackableScores;
    AR::Common::Vector<AR::Math::Vec2F> trackableCoords;
    int32_t numDroppedKeypoints;
    KVE::KveProcessor* mpKveProcessor;
    // One per job of the trackability test; the rescoring uses the first.
    AR::CV::PatchMatch8x8 workerMatchers[4];
};

}  // namespace VIO

#endif
