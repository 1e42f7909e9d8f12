// Contours and dots: the outer contours of the two-level image's dark blobs, an
// ellipse fitted to each, and the blobs that look like the image of one circular
// dot; and the hole test that tells the apex dot by its light centre.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DotPixels.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Geometry/FitEllipse.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"
#include "AR/Math/MathDebugging.h"
#include "VIOCalib/frontend/Util.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Image8;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using DotPixels::kPi;

namespace {

// Contour points this close to the frame belong to blobs the frame cuts.
const float kBorderMargin = 2.0f;
// Largest ratio of the ellipse's eigenvalues, and largest semi-axis in pixels.
const float kMaxConditionNumber = 100.0f;
const float kMaxSemiAxis = 75.0f;
// The moment fit's covariance scale.
const float kCovarianceScale = 1.7f;
// Reach of the hole test around the dot's centre pixel.
const int kHoleWindow = 5;

}  // namespace

DotPatternDetector::FindContours::FindContours(int stride)
    : stride(stride),
      pointCounts(static_cast<uint32_t*>(AR::Common::OS::allocMem(POINT_BUFFER_WORDS * sizeof(uint32_t)))),
      pointBuffer(static_cast<uint32_t*>(AR::Common::OS::allocMem(POINT_BUFFER_WORDS * sizeof(uint32_t)))),
      contourStarts(static_cast<uint32_t**>(AR::Common::OS::allocMem(MAX_CONTOURS * sizeof(uint32_t*)))),
      hierarchy(static_cast<int32_t*>(AR::Common::OS::allocMem(4 * MAX_CONTOURS * sizeof(int32_t)))),
      contourHandle(vslFindContoursAllocate(stride)) {
    AR_ASSERT(contourHandle);
    AR_ASSERT(pointCounts && pointBuffer && contourStarts && hierarchy);
}

DotPatternDetector::FindContours::~FindContours() {
    if (contourHandle) vslFindContoursDelete(contourHandle);
    AR::Common::OS::freeMem(pointCounts);
    AR::Common::OS::freeMem(pointBuffer);
    AR::Common::OS::freeMem(contourStarts);
    AR::Common::OS::freeMem(hierarchy);
}

bool DotPatternDetector::FindContours::findContours(const Image8& binaryIm, Contours& contours) {
    if (&binaryIm != &workImage)
        workImage.copyPixels(binaryIm.pixels(), binaryIm.size(), binaryIm.bufferSize(),
                             AR::Common::MEMORY_ALIGNMENT_16);
    if (stride != workImage.bufferSize().getItem(0))
        AR::Common::logError("stride == binaryIm.stride()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!(pointCounts && pointBuffer && contourStarts && hierarchy)) return false;
    ScopedTimer timer(timing, "findContours");
    int n = 0;
    vslFindContoursExternalu8(workImage.pixels(), workImage.size().getItem(0), workImage.size().getItem(1),
                              workImage.bufferSize().getItem(0), MAX_CONTOURS, &n, pointCounts, contourStarts,
                              pointBuffer, POINT_BUFFER_WORDS, hierarchy, contourHandle);
    // Words in use: those before the last contour and its two per point.
    size_t used = 0;
    if (n > 0) used = size_t(2) * pointCounts[n - 1] + size_t(contourStarts[n - 1] - contourStarts[0]);
    AR_LOG_INFO("Found %d contours with %zu points", n, used);
    if (used > POINT_BUFFER_WORDS - 1 || n > MAX_CONTOURS - 1) {
        AR_LOG_ERROR("Contour buffer full");
        return false;
    }
    const uint32_t first = contours.size();
    contours.resize(first + uint32_t(n));
    for (int i = 0; i < n; ++i) {
        VIO::Vec2FVector& contour = contours[first + uint32_t(i)];
        contour.resize(pointCounts[i]);
        const uint32_t* words = contourStarts[i];
        for (uint32_t j = 0; j < pointCounts[i]; ++j)
            contour[j] = VIO::V2(float(words[2 * j]), float(words[2 * j + 1]));
    }
    return true;
}

void DotPatternDetector::findDots(const Image8& image, const Contours& contours, DetectedDots& dots) {
    ScopedTimer timer(stageTiming, "findDots ", &frameId);
    Image24 colour;
    if (config.Logging.saveDotFinderImages) {
        greyToColour(image, colour);
        const Pixel24 blue = {0, 0, 255};
        for (const VIO::Vec2FVector& contour : contours)
            for (const VIO::V2& p : contour) {
                const int x = int(p.getItem(0));
                const int y = int(p.getItem(1));
                if (x >= 0 && y >= 0 && x < colour.size().getItem(0) && y < colour.size().getItem(1))
                    colour.at(x, y) = blue;
            }
        saveDebugIm(colour, "DetectedContours");
    }
    for (const VIO::Vec2FVector& contour : contours) {
        DetectedDot* dot = contourToDot(contour, colour);
        if (dot) dots.push_back(DotPtr(dot));
    }
    saveDebugIm(colour, "Dots");
}

bool DotPatternDetector::contourCrossesBorder(const VIO::Vec2FVector& points) const {
    const float w = float(imageConfig.width);
    const float h = float(imageConfig.height);
    for (const VIO::V2& p : points) {
        const float x = p.getItem(0);
        const float y = p.getItem(1);
        if (x < kBorderMargin || x >= w - kBorderMargin || y < kBorderMargin || y >= h - kBorderMargin) return true;
    }
    return false;
}

DetectedDot* DotPatternDetector::contourToDot(const VIO::Vec2FVector& points, Image24& dbg) const {
    const size_t n = points.size();
    AR_ASSERT(points.size()>0);
    if (n == 0 || contourCrossesBorder(points)) return nullptr;

    VIO::V2 c;
    VIO::M2x2 Q;
    if (int(n) >= config.minPointsForEllipseFit) {
        if (!AR::CV::fitEllipse(points, c, Q)) {
            AR_LOG_INFO("Contour with %zu points rejected by fitEllipse (determinant 0). Fallback to short contour "
                        "method.",
                        n);
            fitEllipseSimple(points, c, Q);
        }
    } else {
        fitEllipseSimple(points, c, Q);
    }
    const float cx = c.getItem(0);
    const float cy = c.getItem(1);
    if (cx < 0 || cx >= float(imageConfig.width) || cy < 0 || cy >= float(imageConfig.height)) {
        AR_LOG_INFO("Contour with %zu points has centre %f %f outside image", n, double(cx), double(cy));
        return nullptr;
    }

    const float q00 = Q.getItem(0, 0), q01 = Q.getItem(0, 1), q10 = Q.getItem(1, 0), q11 = Q.getItem(1, 1);
    const float D = std::sqrt((q00 - q11) * (q00 - q11) + 4 * q10 * q10);
    const float evMin = (q00 + q11 - D) * 0.5f;
    const float evMax = (q00 + q11 + D) * 0.5f;
    if (evMax > kMaxConditionNumber * evMin) {
        AR_LOG_INFO("Contour with %zu points rejected because ill-conditioned. EVMin=%f EVMax=%f", n, double(evMin),
                    double(evMax));
        return nullptr;
    }
    const float error = std::fabs((q00 * q11 - q01 * q10) / (evMin * evMax) - 1);
    if (!(std::fabs(double(error)) < 0.01))
        AR::Common::logError("fabs(error) < 0.01", __FILE__, __PRETTY_FUNCTION__, __LINE__);

    float svMin = std::sqrt(1 / evMax);
    float svMax = std::sqrt(1 / evMin);
    if (!AR::Math::isGoodNum(svMin))
        AR::Common::logError("AR::Math::isGoodNum(svMin)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!AR::Math::isGoodNum(svMax))
        AR::Common::logError("AR::Math::isGoodNum(svMax)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (svMin < 1) svMin = 1;
    if (svMax < 1) svMax = 1;
    AR_ASSERT(svMin>0);
    AR_ASSERT(svMax>0);
    if (svMax > kMaxSemiAxis) {
        AR_LOG_INFO("Contour with %zu points rejected because svMax=%f", n, double(svMax));
        return nullptr;
    }

    // Ramanujan's approximation of the ellipse's perimeter.
    const float perimeter =
        kPi * (3 * (svMin + svMax) - std::sqrt((3 * svMin + svMax) * (svMin + 3 * svMax)));
    const float pointsPerPix = float(n) / perimeter;
    AR_LOG_VERBOSE("Contour with %zu points has %f pointsPerPix", n, double(pointsPerPix));
    const bool tooRagged = pointsPerPix > config.maxContourPixelsPerUnitRadius;

    if (dbg.size().getItem(0) > 0) {
        const Pixel24 decision = tooRagged ? Pixel24{255, 0, 0} : Pixel24{0, 255, 0};
        const PixelPos centre(static_cast<int>(cx), static_cast<int>(cy));
        AR::CV::Draw::drawCircle(dbg, centre, int(0.5f * (svMin + svMax)), Pixel24{0, 128, 0});
        char text[21];
        std::snprintf(text, sizeof(text), "%0.4g", double(pointsPerPix));
        AR::CV::Draw::drawString(dbg, text, centre, decision);
        const int x = centre.getItem(0);
        const int y = centre.getItem(1);
        if (x > 0 && x < dbg.size().getItem(0) - 1 && y > 0 && y < dbg.size().getItem(1) - 1) {
            dbg.at(x - 1, y) = decision;
            dbg.at(x, y) = decision;
            dbg.at(x + 1, y) = decision;
            dbg.at(x, y - 1) = decision;
            dbg.at(x, y + 1) = decision;
        }
    }
    if (tooRagged) return nullptr;
    return new DetectedDot(c, kPi * svMin * svMax, Q);
}

void fitEllipseSimple(const VIO::Vec2FVector& points, VIO::V2& centre, VIO::M2x2& Q) {
    const uint32_t n = points.size();
    Q = VIO::M2x2(1.0f, 0.0f, 0.0f, 1.0f);
    if (n == 0) {
        centre = VIO::V2(0.0f, 0.0f);
        return;
    }
    float mx = 0;
    float my = 0;
    for (const VIO::V2& p : points) {
        mx += p.getItem(0);
        my += p.getItem(1);
    }
    centre = VIO::V2(mx / float(n), my / float(n));
    if (n == 1) return;
    float vxx = 0, vxy = 0, vyy = 0;
    for (const VIO::V2& p : points) {
        const float dx = p.getItem(0) - centre.getItem(0);
        const float dy = p.getItem(1) - centre.getItem(1);
        vxx += dx * dx;
        vxy += dx * dy;
        vyy += dy * dy;
    }
    vxx /= float(n);
    vxy /= float(n);
    vyy /= float(n);
    if (vxx * vyy - vxy * vxy == 0) return;
    const float a = kCovarianceScale * vxx;
    const float b = kCovarianceScale * vxy;
    const float d = kCovarianceScale * vyy;
    const float det = a * d - b * b;
    Q = VIO::M2x2(d / det, -b / det, -b / det, a / det);
}

bool DotPatternDetector::dotIsEmpty(const DotPtr& dot, const Image8& binaryIm, Image24& dbg) const {
    const bool drawing = dbg.size().getItem(0) > 0;
    const VIO::V2& position = dot->position;
    const int cx = int(position.getItem(0));
    const int cy = int(position.getItem(1));
    if (drawing) dbg.at(cx, cy).r = 128;
    if (binaryIm.at(cx, cy) != 0) return false;
    const double r = spec.config.dotRadius;
    const double R = spec.config.largeDotRadius;
    const double limit = (r * 0.5 / R) * (r * 0.5 / R);
    const VIO::M2x2& Q = dot->ellipse;
    const int w = binaryIm.size().getItem(0);
    const int h = binaryIm.size().getItem(1);
    for (int dy = -kHoleWindow; dy <= kHoleWindow; ++dy) {
        for (int dx = -kHoleWindow; dx <= kHoleWindow; ++dx) {
            const int px = cx + dx;
            const int py = cy + dy;
            if (px < 0 || py < 0 || px >= w || py >= h) continue;
            if (drawing) dbg.at(px, py).b = 128;
            const float ox = float(px) - position.getItem(0);
            const float oy = float(py) - position.getItem(1);
            const float m = ox * (Q.getItem(0, 0) * ox + Q.getItem(0, 1) * oy) +
                            oy * (Q.getItem(1, 0) * ox + Q.getItem(1, 1) * oy);
            if (limit > double(m)) {
                if (drawing) dbg.at(px, py).g = 128;
                if (binaryIm.at(px, py) != 0) return false;
            }
        }
    }
    return true;
}

}  // namespace VIOCalib
