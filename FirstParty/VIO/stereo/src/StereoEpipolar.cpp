// The epipolar segment as a walk of image pixels, the cleaning of its match
// strengths, the decision on their maximum and the maximum's sub-pixel
// position as a right-image measurement.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Line.h"
#include "AR/Math/VectorFunctions.h"
#include "StereoGeometry.h"
#include "VIO/stereo/Stereo.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

bool valid(float strength) { return strength > STEREO_SITE_OUTSIDE_IMAGE; }

float pixelGap(const V2& a, const V2& b) {
    const float dx = a.getItem(0) - b.getItem(0);
    const float dy = a.getItem(1) - b.getItem(1);
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Gives the ideal-coordinate step that moves the image by about one pixel near rightCamMin, from a
// finite difference through the distortion. At focal length 400 the trial step is 0.1 / 400 =
// 0.00025; on an undistorted horizontal line it covers 0.1 pixel, so the result is 0.00025 / 0.1 =
// 0.0025. It is -1 when either point cannot be distorted.
float Stereo::computeIdealToPixelAtPoint(const EpipolarLine& line, const IntrinsicCamera& camera) const {
    V2 d0;
    if (!camera.tryDistort(line.rightCamMin, d0)) return -1.0f;
    const float step = float(0.1 / double(camera.focalLength.getItem(0)));
    V2 towardsMax = line.rightCamMax - line.rightCamMin;
    AR::Math::normalize(towardsMax);
    const V2 p1 = line.rightCamMin - towardsMax * step;
    V2 d1;
    if (!camera.tryDistort(p1, d1)) return -1.0f;
    const float pixelDistance =
        pixelGap(StereoGeometry::distortedToPixel(camera, d0), StereoGeometry::distortedToPixel(camera, d1));
    AR_ASSERT(pixelDistance>0);
    return step / pixelDistance;
}

// Stores rounded pixels in order from before rightCamMin to past rightCamMax, with neighbours one
// pixel apart in x, in y or in both. The step adapts on the way because distortion changes how
// many pixels an ideal step covers. A failed walk leaves the list empty, which
// findMatchStrengthMaximum later rejects.
void Stereo::setupEpipolarLine(const EpipolarLine& line, const IntrinsicCamera& camera,
                               PixelCoordVector& epipolarLinePixels) const {
    epipolarLinePixels.clear();
    const V2 span = line.rightCamMax - line.rightCamMin;
    const float len = AR::Math::length(span);
    const V2 dir(span.getItem(0) / len, span.getItem(1) / len);
    // A rough pixel count with a margin of one half, used for the reserve and the iteration limit.
    // Length 0.1 at focal length 400 gives n = 60, so 64 entries are reserved and the limit is
    // 650.
    const int n = int(double(len) * 1.5 * double(camera.focalLength.getItem(0)));
    epipolarLinePixels.reserve(uint32_t(std::max(n, 0)) + 4u);

    float step = computeIdealToPixelAtPoint(line, camera);
    // The negated test refuses a not-a-number step as well as the -1.
    if (!(step > 0.0f)) {
        if (debugLoggingOn())
            AR_LOG_INFO("Cannot compute epipolar line--computeIdealToPixelAtStart failed. Ideal coord min=%f %f",
                        double(line.rightCamMin.getItem(0)), double(line.rightCamMin.getItem(1)));
        StereoDebugStats::add(stats.numFailBecauseCannotDistort, 1);
        return;
    }

    const int maxIterations = 50 + 10 * n;
    int iterations = 0;
    int numPixelsBeyondMax = 0;
    float t = -step;  // one pixel before rightCamMin
    // Counts stored pixels at or past rightCamMax, not samples. A maximum needs a neighbour on
    // both sides, so the list runs from one step before the segment to two pixels past its end.
    while (numPixelsBeyondMax < 2) {
        const V2 p = line.rightCamMin + dir * t;
        V2 d;
        if (!camera.tryDistort(p, d)) {
            AR_LOG_INFO("Cannot compute epipolar line--distort into Right image failed. Ideal coord min=%f %f max=%f "
                        "%f posOnLine=%f %f",
                        double(line.rightCamMin.getItem(0)), double(line.rightCamMin.getItem(1)),
                        double(line.rightCamMax.getItem(0)), double(line.rightCamMax.getItem(1)),
                        double(p.getItem(0)), double(p.getItem(1)));
            epipolarLinePixels.clear();
            StereoDebugStats::add(stats.numFailBecauseCannotDistort, 1);
            return;
        }
        const V2 pixel = StereoGeometry::distortedToPixel(camera, d);
        const AR::Math::Vec2I q(int(std::lround(pixel.getItem(0))), int(std::lround(pixel.getItem(1))));
        if (iterations > maxIterations) {
            AR_LOG_DEBUG("Cannot compute epipolar line. Cannot find 2 neighboring pixels after %d iterations, probably "
                         "because of bad fisheye distortion. Ideal coord min=%f %f max=%f %f pixelOnLine=%f %f",
                         iterations, double(line.rightCamMin.getItem(0)), double(line.rightCamMin.getItem(1)),
                         double(line.rightCamMax.getItem(0)), double(line.rightCamMax.getItem(1)),
                         double(pixel.getItem(0)), double(pixel.getItem(1)));
            epipolarLinePixels.clear();
            return;
        }
        StereoDebugStats::add(stats.numEpipolarLineSitesProjected, 1);
        if (!epipolarLinePixels.empty()) {
            const AR::Math::Vec2I& b = epipolarLinePixels.back();
            // The larger axis distance lets a diagonal neighbour count as one pixel: from (10,
            // 10), (11, 11) gives 1 and (12, 10) gives 2.
            const int distSteppedPx =
                std::max(std::abs(q.getItem(0) - b.getItem(0)), std::abs(q.getItem(1) - b.getItem(1)));
            if (distSteppedPx == 0) {
                // The same pixel again: a longer step.
                step *= 1.25f;
                StereoDebugStats::add(stats.numSitesRedundent, 1);
                t += step;
                ++iterations;
                continue;
            }
            if (distSteppedPx > 1) {
                // A pixel skipped: back, and a shorter step.
                t -= step;
                // With t back at the last sample that skipped nothing, the retry lands closer. A
                // growth followed by a shrink gives 1.25 * 0.65 = 0.8125 of the old step, so
                // alternating between the two shortens it instead of repeating the same two
                // samples.
                step *= 0.65f;
                StereoDebugStats::add(stats.numSitesRedundent, 1);
                t += step;
                ++iterations;
                continue;
            }
            AR_ASSERT(distSteppedPx==1);
        }
        epipolarLinePixels.push_back(q);
        if (t >= len) ++numPixelsBeyondMax;
        t += step;
        ++iterations;
    }
    AR_ASSERT(numPixelsBeyondMax==2);
    AR_ASSERT(epipolarLinePixels.size() >= 3);
}

// A site below both measured neighbours becomes their mean. Without this, one weak site inside a
// peak would leave two local maxima, and findMatchStrengthMaximum could reject the match as
// ambiguous.
void remove1pxDips(MatchStrengthVector& s) {
    const uint32_t n = s.size();
    uint32_t i = 1;
    while (i + 1 < n) {
        if (s[i - 1] > s[i] && s[i + 1] > s[i] && valid(s[i - 1]) && valid(s[i + 1])) {
            s[i] = (s[i - 1] + s[i + 1]) * 0.5f;
            // The right neighbour is skipped because the raised site could turn it into a new dip:
            // 0.8, 0.2, 0.6, 0.7 becomes 0.8, 0.7, 0.6, 0.7, and the 0.6 stays.
            i += 2;
        } else {
            i += 1;
        }
    }
}

void filterMatchStrengths(MatchStrengthVector& s) {
    const uint32_t n = s.size();
    if (n <= 2) return;
    // Reading s while writing c keeps already smoothed values out of the next mean. The end sites,
    // and sites beside an unmeasured one, keep their strength.
    MatchStrengthVector c = s;
    for (uint32_t i = 1; i + 1 < n; ++i)
        if (valid(s[i - 1]) && valid(s[i + 1])) c[i] = (s[i - 1] + s[i] + s[i + 1]) * 0.33333f;
    s.swap(c);
}

// Accepts the curve only if its highest inner site is strong enough, not too flat and without a
// rival of nearly the same height. The three outputs are set even when the result is false.
bool Stereo::findMatchStrengthMaximum(const MatchStrengthVector& s, const StereoFeatureMatch& match,
                                      float& maxResponse, int& maxResponseSite, int& maxResponseLength) const {
    (void)match;
    const int n = int(s.size());
    maxResponse = 0.0f;
    maxResponseSite = 0;
    maxResponseLength = 0;
    if (n > 2) {
        for (int i = 1; i < n - 1; ++i) {
            // The strict comparison keeps the first of several equal peaks. Both neighbours must
            // be measured, since the sub-pixel fit reads them.
            if (s[uint32_t(i)] > maxResponse && valid(s[uint32_t(i - 1)]) && valid(s[uint32_t(i + 1)])) {
                maxResponse = s[uint32_t(i)];
                maxResponseSite = i;
                maxResponseLength = 0;
                // maxResponseLength counts the equal sites after the first: 0.1, 0.6, 0.9, 0.9,
                // 0.2 gives site 2 and length 1. Stopping at n - 2 keeps a site to the right of
                // the plateau.
                while (i < n - 2 && s[uint32_t(i + 1)] == maxResponse) {
                    ++i;
                    ++maxResponseLength;
                }
            }
        }
    }
    const bool trace = debugLoggingOn();
    if (trace && AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG) {
        AR::Common::String text("matchStrengths.size()=");
        text.append(toARString(unsigned(n)));
        text.append(" maxResponse=");
        text.append(toARString(double(maxResponse)));
        text.append(" maxResponseSite=");
        text.append(toARString(maxResponseSite));
        text.append(" maxResponseLength=");
        text.append(toARString(maxResponseLength));
        text.append(" ");
        LOG_STRING(text, AR::Common::Logger::LEVEL_DEBUG);
    }
    // Site 0 is never a maximum: it means no site rose above 0, and a
    // threshold of 0 or below would accept a curve without a peak, whose
    // interpolation reads before the line's start.
    if (maxResponseSite == 0 || float(stereoCfg->minScoreForAcceptSAD) > maxResponse) {
        if (trace) AR_LOG_DEBUG("Response too weak - REJECT");
        StereoDebugStats::add(stats.numFailBecauseTooWeak, 1);
        return false;
    }
    // Length 3 still passes, so up to four equal sites are accepted and five are refused.
    if (maxResponseLength > 3) {
        if (trace) AR_LOG_DEBUG("Response too flat - REJECT");
        StereoDebugStats::add(stats.numFailBecauseFlatMax, 1);
        return false;
    }
    const float threshold = maxResponse - float(stereoCfg->minScoreDiffForAccept);
    for (int j = 0; j < n; ++j) {
        const float v = s[uint32_t(j)];
        // With a maximum of 0.9 and a required difference of 0.05, another local maximum of 0.87
        // rejects the match and one of 0.8 does not. End sites count as rivals here although they
        // cannot be the maximum; the plateau itself is left out.
        const bool localMax = (j == 0 || v >= s[uint32_t(j - 1)]) && (j == n - 1 || v >= s[uint32_t(j + 1)]);
        if (localMax && v > threshold && (j < maxResponseSite || j > maxResponseSite + maxResponseLength)) {
            if (trace) AR_LOG_DEBUG("Response ambiguous - REJECT");
            StereoDebugStats::add(stats.numFailBecauseAmbiguous, 1);
            return false;
        }
    }
    return true;
}

// m is the first site of the maximum and L the number of equal sites after it. Sites m - 1 and m +
// 1 must exist, as findMatchStrengthMaximum ensures. The result is in image pixels, not in sites.
V2 Stereo::interpolateMaxLocation(int m, int L, const PixelCoordVector& p, const MatchStrengthVector& s) const {
    const auto pixel = [&p](int i) {
        return V2(float(p[uint32_t(i)].getItem(0)), float(p[uint32_t(i)].getItem(1)));
    };
    float f;
    if (L > 0) {
        f = float(m) + float(L) * 0.5f;  // the middle of the plateau
    } else {
        const float nLeft = s[uint32_t(m - 1)];
        const float nMiddle = s[uint32_t(m)];
        const float nRight = s[uint32_t(m + 1)];
        AR_ASSERT((nLeft<=nMiddle && nMiddle>=nRight) || (nLeft>=nMiddle && nMiddle<=nRight));
        const float denominator = 4.0f * nMiddle - 2.0f * (nLeft + nRight);
        float relMaxLoc = 0.0f;
        const bool success = denominator != 0.0f;
        // Vertex of the parabola through the three strengths: 0.6, 0.9, 0.8 gives (0.8 - 0.6) /
        // (3.6 - 2.8) = 0.25. The clamp keeps the peak no nearer to a neighbour than to m, and a
        // zero denominator, three strengths on a straight line, is not divided by.
        if (success) relMaxLoc = std::min(0.5f, std::max(-0.5f, (nRight - nLeft) / denominator));
        AR_ASSERT(success && relMaxLoc > -1);
        f = float(m) + relMaxLoc;
        if (f == float(m)) return pixel(m);
    }
    const int i0 = int(std::floor(f));
    const float t = f - float(i0);
    const V2 result = t == 0.0f ? pixel(i0) : V2(pixel(i0) * (1.0f - t) + pixel(i0 + 1) * t);
    if (debugLoggingOn() && AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        AR_LOG_INFO("Responses %f %f %f maxResponseSite %d maximum location %f", double(s[uint32_t(m - 1)]),
                    double(s[uint32_t(m)]), double(s[uint32_t(m + 1)]), m, double(f));
        const V2 next = pixel(i0 + 1);
        AR_LOG_INFO("Interpolated %f %f from %f %f and %f %f.", double(result.getItem(0)), double(result.getItem(1)),
                    double(pixel(i0).getItem(0)), double(pixel(i0).getItem(1)), double(next.getItem(0)),
                    double(next.getItem(1)));
    }
    return result;
}

// Turns the chosen site into a complete right measurement: sub-pixel position, undistortion,
// projection onto the epipolar line, limit at infinity, then covariance. maxPos is written at the
// very end, so a false result leaves it unchanged.
bool Stereo::interpolateStereoMax(int maxResponseSite, int maxResponseLength, const PixelCoordVector& pixels,
                                  const MatchStrengthVector& matchStrengths, const EpipolarLine& line,
                                  const FullCamera& rightCamera, const FrameId& rightFrameId,
                                  StereoMaxPos& maxPos) const {
    const IntrinsicCamera& camera = rightCamera.getIntrinsics();
    // The accelerator's match comes as the only entry, in quarter pixels.
    const V2 maxPixel = mpKveProcessor && !pixels.empty()
                            ? V2(float(pixels[0].getItem(0)) * 0.25f, float(pixels[0].getItem(1)) * 0.25f)
                            : interpolateMaxLocation(maxResponseSite, maxResponseLength, pixels, matchStrengths);
    V2 u;
    if (!StereoGeometry::pixelToIdeal(camera, maxPixel, u)) {
        AR_LOG_WARNING("Warning: stereo outside range where undistort will work. Pixel loc %f %f",
                       double(maxPixel.getItem(0)), double(maxPixel.getItem(1)));
        return false;
    }
    // The listed pixels are rounded, so the undistorted point can lie beside the line; projecting
    // it back restores the epipolar constraint.
    V2 onLine = AR::Math::Line<SFType>::closestPointOnLine(line.getLine(), u);

    // Beyond the infinity point: clamped when close, else a mismatch.
    const V2 pastInf = onLine - line.rightCamInf;
    const V2 infFromMin = line.rightCamInf - line.rightCamMin;
    // A positive product means the point lies past rightCamInf as seen from rightCamMin. How far
    // past is then judged in image pixels, distortion included.
    if (AR::Math::dot(pastInf, infFromMin) > 0.0f) {
        V2 pixOnLine, pixInf;
        if (!StereoGeometry::idealToPixel(camera, onLine, pixOnLine) ||
            !StereoGeometry::idealToPixel(camera, line.rightCamInf, pixInf))
            return false;
        const float pixelDist = pixelGap(pixOnLine, pixInf);
        if (debugLoggingOn())
            AR_LOG_INFO("Stereo match is beyond the end of the epipolar line. Clamping %f %f to %f %f, so that it will "
                        "reconstruct to max_depth. Pixel shift %f",
                        double(onLine.getItem(0)), double(onLine.getItem(1)), double(line.rightCamInf.getItem(0)),
                        double(line.rightCamInf.getItem(1)), double(pixelDist));
        // An overshoot of 1.4 pixels is clamped, one of 2.5 is rejected. From 3 pixels on, a point
        // within 0.8 of the ideal origin is also reported as an error, but the result is the same.
        if (pixelDist <= 2.0f) {
            onLine = line.rightCamInf;
        } else {
            if (pixelDist >= 3.0f && !(AR::Math::squaredNorm(onLine) > 0.8f * 0.8f))
                AR::Common::logError("AR::Math::squaredNorm(maxPosition.cam) > AR::Math::sq(0.8) || pixelDist < 3",
                                     __FILE__, __PRETTY_FUNCTION__, __LINE__);
            AR_LOG_WARNING("Warning: maximum occurs significantly further along epipolar line than infinityDepth; "
                           "reject bad match");
            return false;
        }
    }

    V2 distorted, pix;
    if (!camera.tryDistort(onLine, distorted)) return false;
    pix = StereoGeometry::distortedToPixel(camera, distorted);
    const V2 dir = line.direction();
    V2 pix2;
    if (!StereoGeometry::idealToPixel(camera, onLine + dir * 0.0001f, pix2)) return false;
    const V2 delta = pix2 - pix;
    const float dist = AR::Math::length(delta);
    if (!(dist > 0.0f)) AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // delta spans dist pixels for an ideal step of 0.0001, so 0.00001 / dist is a tenth of a
    // pixel: on a horizontal line at focal length 400 without distortion, dist is 0.04 and the
    // shift 0.00025.
    const V2 minusDelta = onLine - dir * (0.00001f / dist);
    if (!(AR::Math::Line<SFType>::distanceToLine(line.getLine(), minusDelta) < 1e-5))
        AR::Common::logError(
            "AR::Math::Line::distanceToLine(epipolarLine.getLine(), interpCamLoc_minusDelta) < 1e-5", __FILE__,
            __PRETTY_FUNCTION__, __LINE__);
    const V2 epipolarLineDirPix = delta * (1.0f / dist);
    M2x2 cov;
    if (!makeFeatMeasCov(distorted, onLine, camera, epipolarLineDirPix, cov)) return false;
    if (debugLoggingOn())
        AR_LOG_INFO("interpCamLoc_minusDelta=%f %f", double(minusDelta.getItem(0)), double(minusDelta.getItem(1)));
    maxPos.cam = onLine;
    maxPos.pix = pix;
    maxPos.frameId = rightFrameId;
    maxPos.cov = cov;
    maxPos.interpCamLoc_minusDelta = minusDelta;
    return true;
}

}  // namespace VIO
