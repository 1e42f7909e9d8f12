// The stereo matcher's accelerator batch: every request prepared on the DSP
// (epipolar end points, predicted pixel, search window, warped left patch),
// all of them matched by the accelerator in one run, and each accepted match
// stored as on the DSP path.
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "KVE/KveProcessor.h"
#include "StereoGeometry.h"
#include "VIO/stereo/Stereo.h"

#include <algorithm>
#include <cmath>

namespace VIO {

using StereoGeometry::cameraOf;

// Queues one request under index. KvefindRightPointInDepthRange later uses that number to look up
// the match in its list, so index must be the match's position there. A false result means nothing
// was queued, since the accelerator gets the data in the last step.
bool Stereo::findRightPointInDepthRange_KvePrepareBatch(const FullStereoCameraCalibration& calib,
                                                        const ImgPyramid8UWithIdx& left,
                                                        const ImgPyramid8UWithIdx& right, StereoFeatureMatch& match,
                                                        int index) {
    const FullCamera* leftCamera = cameraOf(calib, left.getCameraIdx());
    const FullCamera* rightCamera = cameraOf(calib, right.getCameraIdx());
    if (!leftCamera || !rightCamera || !mpKveProcessor) return false;
    const IntrinsicCamera& rightIntrinsics = rightCamera->getIntrinsics();
    V2 n;
    if (!StereoGeometry::pixelToIdeal(leftCamera->getIntrinsics(), match.keypoint, n)) {
        if (debugLoggingOn())
            AR_LOG_INFO("Cannot match left stereo point %f %f because it is outside the area where undistort will work",
                        double(match.keypoint.getItem(0)), double(match.keypoint.getItem(1)));
        return false;
    }
    const float minDepth = match.depthRange.getMinDepth();
    const float maxDepth = match.depthRange.getMaxDepth();
    const float predictedDepth = match.depthRange.getPredictedDepth();
    if (debugLoggingOn())
        AR_LOG_INFO("Search for %d at %f %f in range %f %f", match.feature ? match.feature->getId() : -1,
                    double(match.keypoint.getItem(0)), double(match.keypoint.getItem(1)), double(minDepth),
                    double(maxDepth));
    const V3 ray(n.getItem(0), n.getItem(1), 1.0f);
    const V2 rightCamMin = reprojectLeftToRight(ray, *leftCamera, *rightCamera, minDepth);
    const V2 rightCamMax = reprojectLeftToRight(ray, *leftCamera, *rightCamera, maxDepth);
    // The point at infinity is the far limit of the search window and of the later clamp. With
    // infinityDepth 100, a maxDepth of 20 needs a reprojection of its own at 100, while a maxDepth
    // of 150 uses rightCamMax for both.
    const V2 rightCamInf = maxDepth >= stereoCfg->infinityDepth
                               ? rightCamMax
                               : reprojectLeftToRight(ray, *leftCamera, *rightCamera, stereoCfg->infinityDepth);
    const V2 predicted = reprojectLeftToRight(ray, *leftCamera, *rightCamera, predictedDepth);
    V2 predictedPixel;
    if (!StereoGeometry::idealToPixel(rightIntrinsics, predicted, predictedPixel)) return false;
    const AR::Math::Vec2I searchStart(int(std::lround(predictedPixel.getItem(0))),
                                      int(std::lround(predictedPixel.getItem(1))));

    // The 8x8 left patch in the right image's geometry at the predicted depth
    // (unit steps for the local affine map).
    KVE::Patch patch;
    // The step is fixed at 1 here, unlike in getPatch, so the patch keeps the right image's scale
    // whatever matchingMeasure says.
    if (!warpPatch(left, *leftCamera, match.keypoint, *rightCamera, predictedDepth, 1.0f, patch)) return false;

    V2 pixMin, pixInf;
    if (!StereoGeometry::idealToPixel(rightIntrinsics, rightCamMin, pixMin) ||
        !StereoGeometry::idealToPixel(rightIntrinsics, rightCamInf, pixInf)) {
        return false;
    }
    // The segment can run either way across the image, hence min and max on each axis. The casts
    // drop the fraction: ends at 312.7 and 298.4 give the range 298 to 312.
    const AR::Math::Vec2I xRange(int(std::min(pixMin.getItem(0), pixInf.getItem(0))),
                                 int(std::max(pixMin.getItem(0), pixInf.getItem(0))));
    const AR::Math::Vec2I yRange(int(std::min(pixMin.getItem(1), pixInf.getItem(1))),
                                 int(std::max(pixMin.getItem(1), pixInf.getItem(1))));
    mpKveProcessor->addStereoMatchData(index, patch, searchStart, xRange, yRange, rightCamMin, rightCamMax,
                                       rightCamInf);
    return true;
}

// Collects the results of the requests queued by findRightPointInDepthRange_KvePrepareBatch and
// returns how many became stored matches. matches must be the list whose positions were passed as
// index. It borrows workspace 0, so nothing else may use that workspace during the call.
int Stereo::KvefindRightPointInDepthRange(const FullStereoCameraCalibration& calib, const ImgPyramid8UWithIdx& left,
                                          const ImgPyramid8UWithIdx& right, StereoFeatureMatchVector& matches,
                                          const SE3Pose* pose) {
    AR_LOG_VERBOSE("Stereo::KvefindRightPointInDepthRange()");
    const FullCamera* leftCamera = cameraOf(calib, left.getCameraIdx());
    const FullCamera* rightCamera = cameraOf(calib, right.getCameraIdx());
    if (!leftCamera || !rightCamera || !mpKveProcessor) return 0;
    const KVE::KveProcessor::StereoResult result = mpKveProcessor->runStereo(
        right.getCameraIdx(), sfParams->KveConfig.StereoParams.StereoMatchingThreshold);
    // The one-entry pixel list of interpolateStereoMax, reused from run to run.
    PixelCoordVector& pixels = threadWorkspaces[0].epipolarLinePixels;
    MatchStrengthVector& strengths = threadWorkspaces[0].matchStrengths;
    int found = 0;
    // matches and searchInfo are read in parallel: entry k of one belongs to entry k of the other.
    for (uint32_t k = 0; k < result.matches.size(); ++k) {
        const KVE::StereoRightCamPix& info = result.searchInfo[k];
        const int j = info.featureIdx;
        // Only requests of this list can take a result.
        if (j < 0 || uint32_t(j) >= matches.size()) {
            AR::Common::logError("featureIdx < matches.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        // The line is rebuilt from the end points that come back with the result, so they need not
        // be reprojected for the clamp at infinity.
        const EpipolarLine line(info.rightCamMin, info.rightCamMax, info.rightCamInf);
        StereoFeatureMatch& match = matches[uint32_t(j)];
        V2 n;
        if (!StereoGeometry::pixelToIdeal(leftCamera->getIntrinsics(), match.keypoint, n)) return 0;
        const KVE::Match& kveMatch = result.matches[k];
        if (kveMatch.status != 0) continue;
        pixels.clear();
        // Quarter pixels fit the integer list: 101.6 becomes 406, which interpolateStereoMax reads
        // as 101.5. The cast drops what is finer than that.
        pixels.push_back(AR::Math::Vec2I(int(4.0f * kveMatch.x), int(4.0f * kveMatch.y)));
        strengths.clear();
        StereoMaxPos maxPos;
        // Site, length and strengths are placeholders: with an accelerator present and a filled
        // pixel list, the position is taken from pixels[0] alone.
        if (!interpolateStereoMax(0, 0, pixels, strengths, line, *rightCamera, right.getFrameId(), maxPos)) {
            StereoDebugStats::add(stats.numFailBecauseInterpFailed, 1);
            continue;
        }
        DepthEst estimate;
        if (!checkTriangulateAndStorePointNew(calib, left.getCameraIdx(), n, maxPos, estimate)) {
            StereoDebugStats::add(stats.numFailBecauseCannotTriangulate, 1);
            continue;
        }
        match.setMatchFound(maxPos, estimate);
        ++found;
        StereoDebugStats::add(stats.numMatched, 1);
        // The feature takes its depth and covariance from match, so this follows setMatchFound. A
        // match without a feature is still stored and counted.
        if (match.feature) {
            match.feature->setDepthEstimate(match.depthEst);
            // Without a body pose the features get the identity, which none of them reads.
            match.feature->applyNewMeasurement(match.keypointCovRight, true, false, -1.0f, pose ? *pose : SE3Pose());
        }
    }
    return found;
}

}  // namespace VIO
