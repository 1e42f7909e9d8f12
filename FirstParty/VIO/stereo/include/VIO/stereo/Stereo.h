// Stereo matching: gives keypoints of one camera of the rig (the "left" image
// of a call) their correspondence in the other camera (the "right" image) and a
// depth. Each request walks the epipolar segment between its minimum and
// maximum depth, compares a left patch warped into the right camera's geometry
// with the right image at every pixel of the segment, accepts one clear, strong
// maximum of the match strengths, interpolates it and triangulates the two
// rays by their mid-point. An accepted request holds a right-image measurement
// with its 2x2 covariance and a depth with its standard deviation.
//
// Requests are spread over the workers of a lent pool, one request per job and
// one workspace per worker; a request and its feature are written only by the
// worker that took it, the counters only by atomic additions. The object is
// owned by a tracker core and called from its thread.
#ifndef VIO_STEREO_H
#define VIO_STEREO_H

#include <atomic>
#include <cstdint>
#include <utility>

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/features/DepthEst.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/PointWithCov.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/stereo/StereoCalibFailDetection.h"
#include "VIO/stereo/StereoPatchCompare.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

// The integer pixels of an epipolar segment, in line order.
typedef AR::Common::Vector<AR::Math::Vec2I> PixelCoordVector;
// One match strength per epipolar pixel; larger is better.
typedef AR::Common::Vector<float> MatchStrengthVector;

// A keypoint of the left image: undistorted normalised and pixel coordinates.
struct ImagePoint {
    V2 cam;
    V2 pix;
    FrameId frameId;
};

class Stereo {
public:
    typedef SensorFusionParameters::StereoConfig StereoConfig;

    // The depth interval one request searches, metres. The accessors report a
    // broken invariant and return the stored value all the same.
    class DepthRange {
    public:
        // All three values -1: not set.
        DepthRange() : minDepth(-1.0f), maxDepth(-1.0f), depthPredicted(-1.0f) {}
        // minDepth to infinityDepth of the configuration, predicted 1 m.
        explicit DepthRange(const StereoConfig& stereoConfig);
        // From the feature's depth estimate in the frame's camera (with
        // useDepthPrior), else as above.
        DepthRange(const StereoConfig& stereoConfig, const FeatureBase& feature, const FrameId& frameId);
        // A predicted depth of exactly -1 becomes the middle of the interval.
        DepthRange(float minDepth, float maxDepth, float predicted);

        float getMinDepth() const;
        float getMaxDepth() const;
        float getPredictedDepth() const;

    private:
        float minDepth;
        float maxDepth;
        float depthPredicted;
    };

    // The segment in the right camera's normalised coordinates: the left ray at
    // the minimum depth, the maximum depth and infinityDepth.
    class EpipolarLine {
    public:
        EpipolarLine(const V2& rightCamMin, const V2& rightCamMax, const V2& rightCamInf);

        // Unit vector from rightCamMin towards rightCamMax.
        V2 direction() const;
        // (a, b, c) with unit (a, b): a x + b y + c = 0 through both end points.
        V3 getLine() const;

        V2 rightCamMin;
        V2 rightCamMax;
        V2 rightCamInf;
    };

    // One request and its result.
    class StereoFeatureMatch {
    public:
        // No camera, no feature, every result in its initial state.
        StereoFeatureMatch();
        // The feature's current measurement in the frame's camera, with its depth range.
        StereoFeatureMatch(FeatureBase* feature, const StereoConfig& stereoConfig, const FrameId& frameId);

        bool foundMatch() const { return matchFound; }
        // Both report a request without a match and return the initial values.
        const PointWithCov& getKeypointCovRight() const;
        const DepthEst& getDepthEst() const;

        void setMatchFound(const PointWithCov& point, const DepthEst& newDepthEst);
        void clearSolution();

        int32_t cameraIdx;
        FeatureBase* feature;
        V2 keypoint;
        DepthRange depthRange;
        bool matchFound;
        PointWithCov keypointCovRight;
        DepthEst depthEst;
        AR::Common::String debugDir;
        uint32_t score;
    };

    typedef AR::Common::Vector<StereoFeatureMatch> StereoFeatureMatchVector;

    // The located maximum as a right-image measurement, and the normalised point
    // 0.1 pixel back along the line (for the depth's standard deviation).
    struct StereoMaxPos : public PointWithCov {
        StereoMaxPos() : interpCamLoc_minusDelta(0.0f, 0.0f) {}

        V2 interpCamLoc_minusDelta;
    };

    // Scratch of one worker, reused from request to request.
    struct ThreadWorkspace {
        PixelCoordVector epipolarLinePixels;
        MatchStrengthVector matchStrengths;
    };

    // Why requests fail and how long the lines are, over the object's life.
    // Logged once, at destruction, when anything was searched.
    struct StereoDebugStats {
        StereoDebugStats();
        ~StereoDebugStats();
        StereoDebugStats(const StereoDebugStats&) = delete;
        StereoDebugStats& operator=(const StereoDebugStats&) = delete;

        static void add(std::atomic<int32_t>& counter, int32_t n) { counter.fetch_add(n, std::memory_order_relaxed); }

        std::atomic<int32_t> numPointsTested;
        std::atomic<int32_t> numSitesTotal;
        std::atomic<int32_t> numMatched;
        std::atomic<int32_t> numFailBecauseAmbiguous;
        std::atomic<int32_t> numFailBecauseTooWeak;
        std::atomic<int32_t> numFailBecauseInterpFailed;
        std::atomic<int32_t> numFailBecauseFlatMax;
        std::atomic<int32_t> numFailBecauseCannotDistort;
        std::atomic<int32_t> numFailBecauseCannotTriangulate;
        std::atomic<int32_t> numFailBecausePatchExtractFailed;
        std::atomic<int32_t> numEpipolarLineSitesProjected;
        std::atomic<int32_t> numSitesRedundent;
        std::atomic<int32_t> numSitesOutsideIm;
    };

    // One worker workspace per job of a dispatch.
    static constexpr int NUM_WORKSPACES = 4;

    Stereo();
    Stereo(const Stereo&) = delete;
    Stereo& operator=(const Stereo&) = delete;

    // Once, before any other call. A matching measure other than 0, 3 or 4 is
    // refused with an ERROR line: the object then matches nothing.
    void init(const SensorFusionParameters* sfParams);

    // ---- requests ----

    // Requests for the in-state features tracked in the left image and in view
    // of the right one; the features are updated in place. Returns what
    // matchStereoKeypointsNew returns.
    int stereoMatchInstateFeatures(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                   const FullStereoCameraCalibration& calib, InStateFeatureVector& features);
    // The same for map features; their right tracks lose their tracked flag first.
    int stereoMatchMapFeatures(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                               const FullStereoCameraCalibration& calib, const FeatureBasePtrSmallVector& features);
    // Matches the requests of the left image's camera in place; others are
    // skipped. pose (world to reference camera, may be null) reaches the
    // features as their world-to-right-camera pose. Returns the number of
    // requests processed, not the number matched.
    int matchStereoKeypointsNew(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                const FullStereoCameraCalibration& calib, const SE3Pose* pose,
                                StereoFeatureMatchVector& matches);
    // Hands the accelerator client (not owned; null: every search on the DSP).
    void kveSetProcessor(KVE::KveProcessor* processor) { mpKveProcessor = processor; }

    // ---- the accelerator batch ----

    // Adds the request (index into the caller's list) to the accelerator's
    // batch: its predicted pixel, search window, epipolar end points and the
    // left patch warped into the right camera's geometry. False when the
    // request cannot be prepared.
    bool findRightPointInDepthRange_KvePrepareBatch(const FullStereoCameraCalibration& calib,
                                                    const ImgPyramid8UWithIdx& left,
                                                    const ImgPyramid8UWithIdx& right, StereoFeatureMatch& match,
                                                    int index);
    // Runs the batch and stores each accepted match like the DSP path; pose is
    // the world-to-right-camera pose handed to the features. Returns the number matched.
    int KvefindRightPointInDepthRange(const FullStereoCameraCalibration& calib, const ImgPyramid8UWithIdx& left,
                                      const ImgPyramid8UWithIdx& right, StereoFeatureMatchVector& matches,
                                      const SE3Pose* pose);

    // The matched requests first; the unmatched ones follow only when too few
    // matched to fill useMonoWhenFewStereoThresh of the quota, else are dropped.
    void resortFeatures(int maxNumFeat, int currentNumFeat, StereoFeatureMatchVector& matches);

    // ---- the steps of one request ----

    void findRightPointInDepthRange_refinePatch(const FullStereoCameraCalibration& calib,
                                                const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                                const SE3Pose* pose, StereoFeatureMatch& match,
                                                ThreadWorkspace& workspace) const;
    void findRightPointInDepthRangeNew(const ImagePoint& point, const FullStereoCameraCalibration& calib,
                                       const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                       StereoFeatureMatch& match, ThreadWorkspace& workspace) const;
    // Dispatches on the configured patch size.
    void findRightPointOnEpipolarLine(const ImagePoint& point, const FullStereoCameraCalibration& calib,
                                      const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                      const EpipolarLine& line, StereoFeatureMatch& match,
                                      ThreadWorkspace& workspace) const;
    void findRightPointInDepthRange_2ndPassRefinement(const ImagePoint& point,
                                                      const FullStereoCameraCalibration& calib,
                                                      const ImgPyramid8UWithIdx& left,
                                                      const ImgPyramid8UWithIdx& right, StereoFeatureMatch& match,
                                                      ThreadWorkspace& workspace) const;

    // ---- epipolar patch search, one instance per patch side N = 8, 10, ..., 26 ----

    template <class PATCH>
    void findRightPointOnEpipolarLine_int(const ImagePoint& point, const FullStereoCameraCalibration& calib,
                                          const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                          const EpipolarLine& line, StereoFeatureMatch& match,
                                          ThreadWorkspace& workspace) const;
    // The patch around pt of pyramid's level 0, warped into otherCamera's
    // geometry at the given depth; false when the warp is degenerate or mirrored
    // or reaches outside the image.
    template <class PATCH>
    bool getPatch(const ImgPyramid8UWithIdx& pyramid, const FullCamera& camera, const V2& pt,
                  const FullCamera& otherCamera, SFType depth, PATCH& patch) const;
    // The same with the step s of the finite-difference Jacobian (pixels of
    // this image): the patch spans N / s pixels' worth of the other image.
    template <class PATCH>
    bool warpPatch(const ImgPyramid8UWithIdx& pyramid, const FullCamera& camera, const V2& pt,
                   const FullCamera& otherCamera, SFType depth, float s, PATCH& patch) const;
    // Everything after the patch: line pixels, strengths, maximum, interpolation,
    // triangulation and the stored match.
    template <class PATCH>
    void findRightPointOnEpipolarLine_logged(const PATCH& patch, const ImagePoint& point,
                                             const FullStereoCameraCalibration& calib,
                                             const ImgPyramid8UWithIdx& right, const EpipolarLine& line,
                                             StereoFeatureMatch& match, ThreadWorkspace& workspace) const;
    // One strength per pixel of workspace.epipolarLinePixels.
    template <class PATCH>
    void computeMatchStrengths(const PATCH& patch, const AR::CV::Image8& image, ThreadWorkspace& workspace) const;

    // ---- epipolar line and strength maximum ----

    // Normalised length of one pixel along the line at rightCamMin; -1 when
    // distortion fails.
    float computeIdealToPixelAtPoint(const EpipolarLine& line, const IntrinsicCamera& camera) const;
    // The 8-connected chain of distinct pixels from about one pixel before
    // rightCamMin to two pixels at or beyond rightCamMax; empty when the walk fails.
    void setupEpipolarLine(const EpipolarLine& line, const IntrinsicCamera& camera,
                           PixelCoordVector& epipolarLinePixels) const;
    // True for one clear maximum at least minScoreForAcceptSAD, at most 3 sites
    // flat, with no other local maximum within minScoreDiffForAccept of it.
    bool findMatchStrengthMaximum(const MatchStrengthVector& matchStrengths, const StereoFeatureMatch& match,
                                  float& maxResponse, int& maxResponseSite, int& maxResponseLength) const;
    // Sub-pixel position of the maximum in pixels.
    V2 interpolateMaxLocation(int maxResponseSite, int maxResponseLength, const PixelCoordVector& pixels,
                              const MatchStrengthVector& matchStrengths) const;
    bool interpolateStereoMax(int maxResponseSite, int maxResponseLength, const PixelCoordVector& pixels,
                              const MatchStrengthVector& matchStrengths, const EpipolarLine& line,
                              const FullCamera& rightCamera, const FrameId& rightFrameId,
                              StereoMaxPos& maxPos) const;

    // ---- geometry ----

    // The left ray (x, y, 1) at the given depth, in the right camera's normalised coordinates.
    V2 reprojectLeftToRight(const V3& ray, const FullCamera& left, const FullCamera& right, float depth) const;
    // The normalised 2x2 covariance of a match at distorted point d, ideal point
    // n, the epipolar line running along dirPix (unit, pixels); false outside the
    // range where the covariance can be undistorted.
    bool makeFeatMeasCov(const V2& d, const V2& n, const IntrinsicCamera& camera, const V2& dirPix,
                         M2x2& out) const;
    // The depth in the left camera and its standard deviation for the left
    // normalised point and the right maximum; false when the rays are parallel,
    // the point lies behind the camera or the deviation is implausibly small.
    bool checkTriangulateAndStorePointNew(const FullStereoCameraCalibration& calib, int leftCameraIdx,
                                          const V2& leftCam, const StereoMaxPos& maxPos, DepthEst& est) const;
    // Signed pixel distances of each current measurement of the feature from the
    // epipolar line of the other (cameras 0 and 1); 0 when not computable.
    std::pair<float, float> getStereoCorrespondenceErrorPair(const FeatureBase& feature,
                                                             const FullStereoCameraCalibration& calib) const;
    float computeStereoCorrespondenceError(const V2& pixA, const V2& pixB, const FullCamera& cameraA,
                                           const FullCamera& cameraB) const;

    // ---- diagnostics ----

    void printMatchInfo(const char* label, const StereoFeatureMatchVector& matches,
                        const FullStereoCameraCalibration& calib) const;
    void printCamInfo(const FullCamera& camera) const;
    void printInitMatchInfo(const StereoFeatureMatchVector& matches) const;
    // Both pyramids' level 0 (side by side, or stacked) at twice the size, with
    // the request numbers, keypoints, matches and depths drawn in, as a PNG.
    void writeStereoMatchImageNew(const AR::Common::String& path, const ImgPyramid8UWithIdx& left,
                                  const ImgPyramid8UWithIdx& right, const StereoFeatureMatchVector& matches,
                                  bool stacked) const;
    // The strength curve as bars, with the acceptance level and the ambiguity band.
    void drawResponses(AR::CV::Image24& image, const MatchStrengthVector& matchStrengths, float maxResponse,
                       bool accepted) const;

    const StereoDebugStats& getStats() const { return stats; }
    const StereoCalibFailDetection& getStereoCalibFailDetection() const { return stereoCalibFailDetection; }
    StereoCalibFailDetection& getStereoCalibFailDetection() { return stereoCalibFailDetection; }
    const StereoFeatureMatchVector& getFeaturesToMatch() const { return featuresToMatch; }
    // False after init refused the configuration.
    bool isMatchingEnabled() const { return matchingEnabled; }

private:
    // The trace lines of the stereo steps that ask for "SFConfig.Stereo.debugLogging".
    bool debugLoggingOn() const { return stereoCfg != nullptr && stereoCfg->debugLogging; }
    // Builds featuresToMatch from features tracked in the left image and in view
    // of the right one, then matches it.
    template <class GET_FEATURE>
    int matchFeatureList(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                         const FullStereoCameraCalibration& calib, uint32_t count, const GET_FEATURE& featureAt,
                         const char* label);

    StereoCalibFailDetection stereoCalibFailDetection;
    const SensorFusionParameters* sfParams;
    const StereoConfig* stereoCfg;
    StereoFeatureMatchVector featuresToMatch;
    StereoFeatureMatchVector featuresToMatch_sorted;
    ThreadWorkspace threadWorkspaces[NUM_WORKSPACES];
    // Counted from const search steps, by atomic additions.
    mutable StereoDebugStats stats;
    KVE::KveProcessor* mpKveProcessor;
    bool matchingEnabled;
};

// ---- free helpers of the stereo search ----

// Removes single-site dips in place: a site below both valid neighbours takes
// their mean, and the scan skips the next site.
void remove1pxDips(MatchStrengthVector& matchStrengths);
// Three-site mean where both neighbours are valid (the constant 0.33333).
void filterMatchStrengths(MatchStrengthVector& matchStrengths);
// The pixel in camera `to` of the point that camera `from` sees at pixel q at
// the given depth; false outside either camera's valid range or at a depth of
// 0.01 or less in `to`.
bool unprojectAndReproject(const V2& q, const FullCamera& from, const FullCamera& to, float depth, V2& out);
// Every 10th call, for curves with more than 4 positive inner sites: one line
// of "StereoMatchStrength.csv" (count, largest and second local maximum, their
// distance in sites).
void logResponsesForFindingThresholds(const MatchStrengthVector& matchStrengths);
// Level 0 as a colour PNG with a green square outline around point.
void saveFeatureInImage(const ImgPyramid8UWithIdx& pyramid, const AR::Math::Vec2F& point,
                        const AR::Common::String& path);
// The line's pixels in red and its two end points outlined in green.
void drawEpipolarLinePixels(AR::CV::Image24& image, const Stereo::EpipolarLine& line,
                            const PixelCoordVector& pixels, const FullCamera& camera);

}  // namespace VIO

#endif
