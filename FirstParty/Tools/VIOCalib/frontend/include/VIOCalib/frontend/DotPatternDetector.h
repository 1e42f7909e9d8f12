// The dot-pattern detector: finds the calibration target in one grey image of one
// camera. Stages, in the order detectAtScale runs them: local thresholding into a
// two-level image, outer contours and the ellipse-shaped blobs among them (dots),
// each dot's nearest neighbours, the marker search and the grid growth from it,
// optional leaf pruning and the validation of the result.
#ifndef VIOCALIB_DOTPATTERNDETECTOR_H
#define VIOCALIB_DOTPATTERNDETECTOR_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/PatternDetector.h"

#include "visilib_contours.h"

#include <cstdint>

namespace VIOCalib {

// The moment fit of a contour: centre at the mean of the points, Q the inverse of
// 1.7 times their covariance (identity for one point or a singular covariance).
void fitEllipseSimple(const VIO::Vec2FVector& points, VIO::V2& centre, VIO::M2x2& Q);

// Dots sorted into a coarse grid of image bins for the neighbour search.
struct DotBins {
    static const int COLS = 16;
    static const int ROWS = 12;
    AR::Common::Vector<DotPtr*> bins[ROWS][COLS];
    int width;
    int height;
};

class DotPatternDetector : public PatternDetector {
public:
    typedef AR::Common::Vector<DotPtr> DetectedDots;
    typedef AR::Common::Vector<VIO::Vec2FVector> Contours;
    typedef AR::Common::SmallVector<int, 256> Histogram;

    // The outcome counters of all detections; the statistics file has one column each.
    struct DetectionStats {
        // Logs the statistics text at DEBUG.
        ~DetectionStats();
        AR::Common::String makeDetectionStatsString() const;
        // "<name> <count>/<attempts> (<percent>%)\n", empty for a count of 0.
        AR::Common::String addStat(const char* name, int count) const;
        void logToCSV(const AR::Common::String& path, const AR::Common::String& imSource) const;

        int numAttempts = 0;
        int numFailBecauseContourBuffFull = 0;
        int numFailForNoApexCandidates = 0;
        int numFailForNoApexCandidatesWithNeighbors = 0;
        int numFailForMultipleApexCandidates = 0;
        int numFailForNoIntermediateDots = 0;
        int numFailForNoAssignedDots = 0;
        int numFailForTooFewDotsAssigned = 0;
        int numFailForTooManyAmbigAssignments = 0;
        int numFailForTooManyUnassignedDotsInsidePattern = 0;
        int numSuccess = 0;
        int numContours = 0;
        int numDots = 0;
    };

    // The outer contours of a two-level image through the vision library, in fixed
    // buffers made once for the detector.
    class FindContours : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
    public:
        static const int MAX_CONTOURS = 5000;
        static const uint32_t POINT_BUFFER_WORDS = 1000000;

        explicit FindContours(int stride);
        ~FindContours() override;
        FindContours(const FindContours&) = delete;
        FindContours& operator=(const FindContours&) = delete;

        int getStride() const { return stride; }
        // Appends the contours; false ("Contour buffer full") when a limit was reached,
        // the output then untouched.
        bool findContours(const AR::CV::Image8& binaryIm, Contours& contours);

    private:
        int stride;
        uint32_t* pointCounts;
        uint32_t* pointBuffer;
        uint32_t** contourStarts;
        int32_t* hierarchy;
        vslContourHandle contourHandle;
        AR::Common::Timing timing;
        AR::CV::Image8 workImage;
    };

    DotPatternDetector(const DotPatternSpec& spec, const CalibConfig& config, const ImageConfig& imageConfig);
    ~DotPatternDetector() override;

    bool detect(const VIO::FrameId& frameId, const AR::CV::Image8& image, Detected2DCalibPattern& result) override;
    AR::Common::String detectionResults() const override;
    // Nothing when "DotPatternDetector.Logging.detectionResultsCSV" is empty.
    void logToCSV(const AR::Common::String& imSource) const override;
    const DetectionStats& getStats() const { return stats; }

    // One threshold step per 128 pixels of width, at least 1.
    static int thresholdStep(int imageWidth) { return imageWidth / 128 > 1 ? imageWidth / 128 : 1; }
    // One detection at one threshold step, stage by stage.
    bool detectAtScale(const AR::CV::Image8& image, int step, Detected2DCalibPattern& result);

    // Thresholding: dark pixels 255, bright 0, from tiles of step x step pixels.
    void thresholdForDotsAtScale(const AR::CV::Image8& image, int step, AR::CV::Image8& binaryIm);
    template <int STEP>
    void thresholdForDots_percentiles(const AR::CV::Image8& imageIn, AR::CV::Image8& binaryIm);
    template <int STEP>
    void thresholdForDots_percentiles_1row(const AR::CV::Image8& img, int y0, AR::CV::Image8& binaryIm) const;
    // Midway between the dark and the bright percentile of the target's dot coverage.
    int computeThreshold(const Histogram& hist, int count) const;
    // The same rule on true counts (never negative), with the sums of the 16 blocks of
    // 16 bins; the band job's form.
    int blockThreshold(const int* bins, const int* blocks, int count) const;

    void setupTemporaries(const AR::CV::Image8& image);
    // Empties every dot's neighbour list: it points into the list about to go.
    void cleanupMem(DetectedDots& dots) const;

    // Contours and dots.
    void findDots(const AR::CV::Image8& image, const Contours& contours, DetectedDots& dots);
    // A new dot, or null when the contour does not look like one circular dot.
    DetectedDot* contourToDot(const VIO::Vec2FVector& points, AR::CV::Image24& dbg) const;
    bool contourCrossesBorder(const VIO::Vec2FVector& points) const;
    // Whether the dot's inner area holds no foreground (the apex dot's light centre).
    bool dotIsEmpty(const DotPtr& dot, const AR::CV::Image8& binaryIm, AR::CV::Image24& dbg) const;

    // Neighbour graph: each dot's 8 nearest other dots, nearest first.
    void setupNeighbors_binning(const AR::CV::Image8& image, DetectedDots& dots);
    void setupNeighborsOneDot(int dotIndex, const DotBins& bins, DetectedDots& dots) const;
    void trySaveNeighborsDebugImage(const DetectedDots& dots, const AR::CV::Image8& image) const;

    // Marker search and grid growth.
    bool findApexCandidates(const AR::CV::Image8& binaryIm, DetectedDots& dots, DetectedDots& apexCandidates);
    bool findPattern(const AR::CV::Image8& image, DetectedDots& dots, DetectedDots& apexCandidates,
                     Detected2DCalibPattern& detection);
    bool findLargeDotMarker(const AR::CV::Image8& image, DetectedDots& dots, DetectedDots& apexCandidates,
                            Detected2DCalibPattern& detection);
    int tryAssignAllDots(const AR::CV::Image8& image, Detected2DCalibPattern& detection);
    bool tryFindAssignmentToPatternDot(MatchToPattern& patternDot, Detected2DCalibPattern& detection);
    bool tryAssignDot(const DetectedDot& source, const VIO::V2& prediction, MatchToPattern& target) const;
    bool assignDotBetweenPair(const MatchToPattern& d1, const MatchToPattern& d2,
                              Detected2DCalibPattern& detection) const;
    bool assignDotBetween3(const MatchToPattern& d1, const MatchToPattern& d2, const MatchToPattern& d3,
                           Detected2DCalibPattern& detection) const;

    // Leaf pruning and validation.
    void pruneLeaves(const AR::CV::Image8& image, Detected2DCalibPattern& detection);
    bool pruneLeaf(AR::CV::Image24& dbg, Detected2DCalibPattern& detection);
    bool validateDetection(const AR::CV::Image8& image, const DetectedDots& dots,
                           const Detected2DCalibPattern& detection);
    void saveDetection(const Detected2DCalibPattern& detection, const AR::CV::Image8& image,
                       const AR::Common::String& name) const;

private:
    // The frame can be searched with this camera's image configuration.
    bool frameFitsConfiguration(const AR::CV::Image8& image);

    DetectionStats stats;
    const DotPatternSpec& spec;
    const CalibConfig::Config_DotPatternDetector& config;
    const ImageConfig& imageConfig;
    AR::Common::SmartPtr<FindContours> contourFinder;
    AR::Common::Timing detectTiming;
    AR::Common::Timing stageTiming;
    // The percentile ranks of the thresholds as fractions of a window's samples, from
    // the target's dot coverage.
    float fractionBright;
    float fractionDark;
    // Frames that cannot be searched are reported once per detector.
    bool wideFrameReported;
    bool mismatchedFrameReported;
};

}  // namespace VIOCalib

#endif
