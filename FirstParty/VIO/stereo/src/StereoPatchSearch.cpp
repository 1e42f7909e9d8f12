// The epipolar patch search: a left patch warped into the right camera's
// geometry at the predicted depth, compared with the right image at every
// pixel of the epipolar segment. One instance per even patch side 8 to 26, so
// the patch lives on the stack and the comparison loops have fixed bounds.
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "StereoGeometry.h"
#include "VIO/stereo/Stereo.h"
#include "VIO/stereo/StereoPatchCompare.h"
#include "visilib_sad.h"
#include "visilib_warp.h"

namespace VIO {

using StereoGeometry::cameraOf;

namespace {

// The plain SAD of the patch against the N x N window whose top-left pixel is
// `window`: the platform routine for 16, the generic loop otherwise.
template <class PATCH>
uint32_t windowSAD(const PATCH& patch, const unsigned char* window, int stride) {
    // PATCH::WIDTH_ is passed as the patch stride, as its rows lie next to each other; the image
    // has a stride of its own.
    return uint32_t(vslSumOfAbsoluteDiff_u8<PATCH>(patch.pixels(), PATCH::WIDTH_, window, stride));
}

template <>
uint32_t windowSAD<StereoPatch<16>>(const StereoPatch<16>& patch, const unsigned char* window, int stride) {
    return sad_16x16(patch.pixels(), window, 16, stride);
}

// The SAD strength of the window at pos (known to be inside the image).
template <class PATCH>
float sadAt(const PATCH& patch, const AR::CV::PixelPos& pos, const AR::CV::Image8& image) {
    constexpr int N = PATCH::WIDTH_;
    // Sides up to 12 go through getSAD, larger ones through windowSAD, which picks the 16 x 16
    // routine when N is 16. if constexpr compiles just one of the two branches per size.
    if constexpr (N <= 12) {
        return getSAD(patch, pos, image);
    } else {
        const int stride = image.bufferSize().getItem(0);
        // The row offset is computed as ptrdiff_t, so row times stride is not limited to the range
        // of int. With stride 640 the window at (5, 3) starts at 3 * 640 + 5 = 1925.
        const unsigned char* window = image.pixels() + ptrdiff_t(pos.getItem(1)) * stride + pos.getItem(0);
        return StereoCompareDetail::sadStrength<N>(windowSAD(patch, window, stride));
    }
}

}  // namespace

// A new size needs a case here and a line in the instance list at the end. An unsupported size is
// reported and leaves match as it was.
void Stereo::findRightPointOnEpipolarLine(const ImagePoint& point, const FullStereoCameraCalibration& calib,
                                          const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                          const EpipolarLine& line, StereoFeatureMatch& match,
                                          ThreadWorkspace& workspace) const {
    switch (stereoCfg->patchSize) {
        case 8: return findRightPointOnEpipolarLine_int<StereoPatch<8>>(point, calib, left, right, line, match, workspace);
        case 10: return findRightPointOnEpipolarLine_int<StereoPatch<10>>(point, calib, left, right, line, match, workspace);
        case 12: return findRightPointOnEpipolarLine_int<StereoPatch<12>>(point, calib, left, right, line, match, workspace);
        case 14: return findRightPointOnEpipolarLine_int<StereoPatch<14>>(point, calib, left, right, line, match, workspace);
        case 16: return findRightPointOnEpipolarLine_int<StereoPatch<16>>(point, calib, left, right, line, match, workspace);
        case 18: return findRightPointOnEpipolarLine_int<StereoPatch<18>>(point, calib, left, right, line, match, workspace);
        case 20: return findRightPointOnEpipolarLine_int<StereoPatch<20>>(point, calib, left, right, line, match, workspace);
        case 22: return findRightPointOnEpipolarLine_int<StereoPatch<22>>(point, calib, left, right, line, match, workspace);
        case 24: return findRightPointOnEpipolarLine_int<StereoPatch<24>>(point, calib, left, right, line, match, workspace);
        case 26: return findRightPointOnEpipolarLine_int<StereoPatch<26>>(point, calib, left, right, line, match, workspace);
        default:
            AR_LOG_ERROR("Stereo patch size %d outside supported range (even numbers from 8 to 26)",
                         stereoCfg->patchSize);
            AR_ASSERT(0);
            return;
    }
}

// Warps the left patch once at the predicted depth and hands it on. The same patch then serves all
// sites of the line, so its shape fits best near that depth. A failed extraction ends the search
// before the line is walked.
template <class PATCH>
void Stereo::findRightPointOnEpipolarLine_int(const ImagePoint& point, const FullStereoCameraCalibration& calib,
                                              const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                              const EpipolarLine& line, StereoFeatureMatch& match,
                                              ThreadWorkspace& workspace) const {
    AR_ASSERT(PATCH::WIDTH_ == stereoCfg->patchSize && PATCH::HEIGHT_ == stereoCfg->patchSize);
    const FullCamera* leftCamera = cameraOf(calib, left.getCameraIdx());
    const FullCamera* rightCamera = cameraOf(calib, right.getCameraIdx());
    if (!leftCamera || !rightCamera) return;
    const SFType depth = match.depthRange.getPredictedDepth();
    PATCH patch;
    if (!getPatch(left, *leftCamera, match.keypoint, *rightCamera, depth, patch)) {
        if (debugLoggingOn() && AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG)
            AR_LOG_DEBUG("Patch extract failed on (%f %f)", double(match.keypoint.getItem(0)),
                         double(match.keypoint.getItem(1)));
        StereoDebugStats::add(stats.numFailBecausePatchExtractFailed, 1);
        return;
    }
    findRightPointOnEpipolarLine_logged(patch, point, calib, right, line, match, workspace);
}

// Measure 4 compares with a pixel spacing of 2 in the right image, so its patch must be sampled at
// the same double spacing, which the half step yields. This choice has to stay in agreement with
// computeMatchStrengths.
template <class PATCH>
bool Stereo::getPatch(const ImgPyramid8UWithIdx& pyramid, const FullCamera& camera, const V2& pt,
                      const FullCamera& otherCamera, SFType depth, PATCH& patch) const {
    return warpPatch(pyramid, camera, pt, otherCamera, depth, stereoCfg->matchingMeasure == 4 ? 0.5f : 1.0f, patch);
}

// Fills patch with left pixels laid out as the right camera would see them at this depth. pt and
// its neighbours at distance s in x and y are carried over to the other image and give a local
// affine map; its inverse tells where a patch pixel lies in the left image.
template <class PATCH>
bool Stereo::warpPatch(const ImgPyramid8UWithIdx& pyramid, const FullCamera& camera, const V2& pt,
                       const FullCamera& otherCamera, SFType depth, float s, PATCH& patch) const {
    constexpr int N = PATCH::WIDTH_;
    V2 p0, p1, p2;
    if (!unprojectAndReproject(pt, camera, otherCamera, depth, p0)) return false;
    if (!unprojectAndReproject(V2(pt.getItem(0) + s, pt.getItem(1)), camera, otherCamera, depth, p1)) return false;
    if (!unprojectAndReproject(V2(pt.getItem(0), pt.getItem(1) + s), camera, otherCamera, depth, p2)) return false;
    // The finite-difference Jacobian over the step s (not divided by it): with
    // s = 0.5 the patch spans 2N pixels of the other image.
    const float a = p1.getItem(0) - p0.getItem(0);
    const float b = p2.getItem(0) - p0.getItem(0);
    const float c = p1.getItem(1) - p0.getItem(1);
    const float d = p2.getItem(1) - p0.getItem(1);
    // det is the area ratio for a step of s on both axes. An unchanged view gives 1 for s = 1 and
    // 0.25 for s = 0.5, so the fixed limit of 0.001 is four times stricter for measure 4.
    const float det = a * d - c * b;
    // Mirrored and degenerate warps are refused (a not-a-number too).
    if (!(det >= 0.001f)) return false;
    const float inv = 1.0f / det;
    // The inverse, row by row, takes offsets in the right image to offsets in the left one. For an
    // unchanged view with s = 0.5, a and d are 0.5, det is 0.25 and A is diagonal with 2 and 2, so
    // neighbouring patch pixels are 2 left pixels apart.
    const float A[4] = {inv * d, inv * -b, inv * -c, inv * a};
    if (debugLoggingOn() && AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO)
        AR_LOG_INFO("%d %d Patch warp det %f at depth %f", int(pt.getItem(0)), int(pt.getItem(1)), double(det),
                    double(depth));

    if (pyramid.numLevels() == 0) return false;
    const AR::CV::Image8& image = pyramid.level(0);
    const int W = image.size().getItem(0);
    const int H = image.size().getItem(1);
    // Offsets run from -N/2 to N/2 - 1, for N = 8 from -4 to 3. An affine map turns the square
    // into a parallelogram, so four corners inside the image mean that all samples are inside.
    const int corners[4][2] = {{-N / 2, -N / 2}, {N / 2 - 1, N / 2 - 1}, {-N / 2, N / 2 - 1}, {N / 2 - 1, -N / 2}};
    for (const auto& corner : corners) {
        const float u = float(corner[0]);
        const float v = float(corner[1]);
        const float x = pt.getItem(0) + A[0] * u + A[1] * v;
        const float y = pt.getItem(1) + A[2] * u + A[3] * v;
        // The limit W - 1 leaves a column to the right and H - 1 a row below for samples between
        // pixels. The negated test also refuses not-a-number coordinates.
        if (!(x >= 0.0f && x < float(W - 1) && y >= 0.0f && y < float(H - 1))) return false;
    }
    const float position[2] = {pt.getItem(0), pt.getItem(1)};
    return vslTransformAffineu8_v2(image.pixels(), W, H, image.bufferSize().getItem(0), position, A, patch.pixels(),
                                   N, N, N) == 0;
}

// Runs the search for one patch: pixels of the line, strengths, dips, maximum, sub-pixel position,
// triangulation. The steps pass their lists on through the workspace, so the order is fixed. An
// early return leaves match unchanged.
template <class PATCH>
void Stereo::findRightPointOnEpipolarLine_logged(const PATCH& patch, const ImagePoint& point,
                                                 const FullStereoCameraCalibration& calib,
                                                 const ImgPyramid8UWithIdx& right, const EpipolarLine& line,
                                                 StereoFeatureMatch& match, ThreadWorkspace& workspace) const {
    const FullCamera* rightCamera = cameraOf(calib, right.getCameraIdx());
    if (!rightCamera) return;
    // After a failed walk the list is empty; there are then no strengths, and
    // findMatchStrengthMaximum counts the point as too weak.
    setupEpipolarLine(line, rightCamera->getIntrinsics(), workspace.epipolarLinePixels);
    StereoDebugStats::add(stats.numSitesTotal, int32_t(workspace.epipolarLinePixels.size()));
    StereoDebugStats::add(stats.numPointsTested, 1);
    const AR::CV::Image8& image = right.level(0);
    if (!(image.bufferSize().getItem(0) > 0))
        AR::Common::logError("image.bufferSize()(0) > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    AR_ASSERT(image.pixels());
    computeMatchStrengths(patch, image, workspace);
    // Must come before the maximum search. With a required difference of 0.05, strengths 0.90,
    // 0.70, 0.88 would be rejected as ambiguous; raised to 0.90, 0.89, 0.88 they form one peak.
    remove1pxDips(workspace.matchStrengths);
    float maxResponse = 0.0f;
    int maxResponseSite = 0;
    int maxResponseLength = 0;
    if (!findMatchStrengthMaximum(workspace.matchStrengths, match, maxResponse, maxResponseSite, maxResponseLength))
        return;
    StereoMaxPos maxPos;
    if (!interpolateStereoMax(maxResponseSite, maxResponseLength, workspace.epipolarLinePixels,
                              workspace.matchStrengths, line, *rightCamera, right.getFrameId(), maxPos)) {
        StereoDebugStats::add(stats.numFailBecauseInterpFailed, 1);
        return;
    }
    DepthEst estimate;
    // point.cam takes the place that the undistorted keypoint has in
    // KvefindRightPointInDepthRange, so it must be the ideal position of match.keypoint.
    if (!checkTriangulateAndStorePointNew(calib, point.frameId.getCamIdx(), point.cam, maxPos, estimate)) {
        StereoDebugStats::add(stats.numFailBecauseCannotTriangulate, 1);
        return;
    }
    match.setMatchFound(maxPos, estimate);
    StereoDebugStats::add(stats.numMatched, 1);
}

// Writes one strength per line pixel under the same index, so a site number found in the strengths
// can be used in the pixel list.
template <class PATCH>
void Stereo::computeMatchStrengths(const PATCH& patch, const AR::CV::Image8& image,
                                   ThreadWorkspace& workspace) const {
    constexpr int N = PATCH::WIDTH_;
    const PixelCoordVector& pixels = workspace.epipolarLinePixels;
    MatchStrengthVector& strengths = workspace.matchStrengths;
    strengths.resize(pixels.size());
    const int measure = stereoCfg->matchingMeasure;
    // Half the window side in image pixels: for N = 8 it is 4, or 8 for measure 4, whose window
    // takes every second pixel. In an image 640 wide, px is then accepted from 4 to 635, or from 8
    // to 631.
    const int h = measure == 4 ? N : N / 2;
    const int W = image.size().getItem(0);
    const int H = image.size().getItem(1);
    const bool ncc = measure == 0 || measure == 4;
    // The patch's moments are the same at all sites, so they are computed once; the SAD measure
    // does not read the zeros.
    const StereoCompareDetail::PatchMoments moments =
        ncc ? StereoCompareDetail::patchMoments(patch) : StereoCompareDetail::PatchMoments{0.0f, 0.0f};
    int outside = 0;
    for (uint32_t i = 0; i < pixels.size(); ++i) {
        const int px = pixels[i].getItem(0);
        const int py = pixels[i].getItem(1);
        const AR::CV::PixelPos window(int(float(px - h)), int(float(py - h)));
        const bool inside = window.getItem(0) >= 0 && window.getItem(1) >= 0 && px + h <= W - 1 && py + h <= H - 1;
        if (!inside) {
            ++outside;
            // The marker keeps the list aligned with the pixels, and valid() stops such a site
            // from serving as a neighbour of the maximum.
            strengths[i] = STEREO_SITE_OUTSIDE_IMAGE;
            continue;
        }
        switch (measure) {
            case 0: strengths[i] = StereoCompareDetail::nccWithMoments<PATCH, 1>(patch, moments, window, image); break;
            case 3: strengths[i] = sadAt(patch, window, image); break;
            case 4: strengths[i] = StereoCompareDetail::nccWithMoments<PATCH, 2>(patch, moments, window, image); break;
            // Refused by init; no window was admitted for any other measure.
            default: strengths[i] = STEREO_SITE_OUTSIDE_IMAGE; break;
        }
    }
    if (outside > 0) StereoDebugStats::add(stats.numSitesOutsideIm, outside);
}

// Every member of the family, for the dispatcher and for direct callers.
#define VIO_STEREO_PATCH_INSTANCES(N)                                                                                 \
    template void Stereo::findRightPointOnEpipolarLine_int<StereoPatch<N>>(                                          \
        const ImagePoint&, const FullStereoCameraCalibration&, const ImgPyramid8UWithIdx&, const ImgPyramid8UWithIdx&, \
        const EpipolarLine&, StereoFeatureMatch&, ThreadWorkspace&) const;                                           \
    template bool Stereo::getPatch<StereoPatch<N>>(const ImgPyramid8UWithIdx&, const FullCamera&, const V2&,        \
                                                    const FullCamera&, SFType, StereoPatch<N>&) const;               \
    template bool Stereo::warpPatch<StereoPatch<N>>(const ImgPyramid8UWithIdx&, const FullCamera&, const V2&,       \
                                                     const FullCamera&, SFType, float, StereoPatch<N>&) const;       \
    template void Stereo::findRightPointOnEpipolarLine_logged<StereoPatch<N>>(                                       \
        const StereoPatch<N>&, const ImagePoint&, const FullStereoCameraCalibration&, const ImgPyramid8UWithIdx&,     \
        const EpipolarLine&, StereoFeatureMatch&, ThreadWorkspace&) const;                                           \
    template void Stereo::computeMatchStrengths<StereoPatch<N>>(const StereoPatch<N>&, const AR::CV::Image8&,       \
                                                                 ThreadWorkspace&) const;

// The template bodies are in this source, so other sources link only to the sizes listed here; the
// warpPatch call for KVE::Patch in StereoKve.cpp depends on it.
VIO_STEREO_PATCH_INSTANCES(8)
VIO_STEREO_PATCH_INSTANCES(10)
VIO_STEREO_PATCH_INSTANCES(12)
VIO_STEREO_PATCH_INSTANCES(14)
VIO_STEREO_PATCH_INSTANCES(16)
VIO_STEREO_PATCH_INSTANCES(18)
VIO_STEREO_PATCH_INSTANCES(20)
VIO_STEREO_PATCH_INSTANCES(22)
VIO_STEREO_PATCH_INSTANCES(24)
VIO_STEREO_PATCH_INSTANCES(26)

#undef VIO_STEREO_PATCH_INSTANCES

}  // namespace VIO
