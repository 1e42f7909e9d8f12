/*
 * Models the dot grid, records which image dot was bound to which grid cell, and prepares IMU
 * samples. The spec lays out the ideal dots; a detection built from it has one cell per dot and
 * hands each cell the address of its dot, so the spec must outlive its detections and keep its dot
 * arrays unresized. Binding marks both the cell and the image dot, and the iterator then walks the
 * bound cells alone. IMU samples are added in pairs, turned in place if configured, and smoothed
 * by sample index.
 */
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

#include "DotPixels.h"

#include "AR/CV/Draw.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/VIOUtil.h"

#include <cmath>
#include <limits>

namespace VIOCalib {

using AR::CV::Pixel24;
using AR::CV::PixelPos;
using AR::Math::Vec2I;
using DotPixels::kPi;
using DotPixels::pixelOf;

namespace {

bool apexCell(const CalibConfig::Config_DotPattern& c, const Vec2I& index) {
    return index.getItem(0) == c.apexDotIndexX && index.getItem(1) == c.apexDotIndexY;
}

}  // namespace

// Positions lie in the plane z = 0 with the apex dot at the origin; x grows with the column index
// and y falls as the row index grows. With a spacing of 0.02 and the apex at (5, 7), dot (6, 5)
// lies at (0.02, 0.04, 0).
DotPatternSpec::DotPatternSpec(const CalibConfig::Config_DotPattern& config) : config(config), isBuilt(false) {
    // Zero or negative counts give an empty grid; then no marker cell is inside and isBuilt ends
    // up false.
    const int nx = config.dotsX > 0 ? config.dotsX : 0;
    const int ny = config.dotsY > 0 ? config.dotsY : 0;
    dots.resize(uint32_t(nx));
    for (int i = 0; i < nx; ++i) {
        dots[i].resize(uint32_t(ny));
        for (int j = 0; j < ny; ++j) {
            Dot3D& d = dots[i][j];
            d.position_p = VIO::V3(config.dotSpacing * float(i - config.apexDotIndexX),
                                   config.dotSpacing * float(config.apexDotIndexY - j), 0.0f);
            d.radius = config.dotRadius;
            d.indexX = i;
            d.indexY = j;
        }
    }
    gridNeighbourOffsets.push_back(Vec2I(-1, 0));
    gridNeighbourOffsets.push_back(Vec2I(0, -1));
    gridNeighbourOffsets.push_back(Vec2I(1, 0));
    gridNeighbourOffsets.push_back(Vec2I(0, 1));
    const int ax = config.apexDotIndexX;
    const int ay = config.apexDotIndexY;
    // The base dots are one column to either side of the apex and two rows lower in index, so each
    // is sqrt(5) spacings from it. predictPixelDistToNextBigDot relies on this layout.
    const Vec2I marker[3] = {Vec2I(ax, ay), Vec2I(ax - 1, ay - 2), Vec2I(ax + 1, ay - 2)};
    bool markerInside = true;
    for (const Vec2I& m : marker) {
        if (isInsideGrid(m)) {
            dots[m.getItem(0)][m.getItem(1)].radius = config.largeDotRadius;
        } else {
            markerInside = false;
        }
    }
    isBuilt = markerInside;
}

bool DotPatternSpec::isInsideGrid(const Vec2I& index) const {
    // The first column's length stands for every column. On an empty grid the size test fails
    // first, so dots[0] is not read.
    return index.getItem(0) >= 0 && index.getItem(1) >= 0 && index.getItem(0) < int(dots.size()) &&
           dots.size() > 0 && index.getItem(1) < int(dots[0].size());
}

void DotPatternSpec::drawAssignment(const Detected2DCalibPattern& detection, AR::CV::Image24& image) const {
    const Pixel24 green = {0, 255, 0};
    const Pixel24 blue = {0, 0, 255};
    const Pixel24 gridLine = {0, 128, 0};
    const int nx = detection.dotsX();
    const int ny = detection.dotsY();
    for (MatchIterator it = detection.begin(); !it.isEnd(); ++it) {
        const MatchToPattern& cell = *it;
        const Vec2I index = cell.location();
        const Pixel24 colour = (index.getItem(0) > 0 && !apexCell(config, index)) ? green : blue;
        const PixelPos at = pixelOf(cell.myDetection2D->position);
        const int radius = cell.targetDot->radius == config.largeDotRadius ? 10 : 3;
        AR::CV::Draw::drawCircle(image, at, radius, colour);
        const Vec2I next[2] = {Vec2I(index.getItem(0) + 1, index.getItem(1)),
                               Vec2I(index.getItem(0), index.getItem(1) + 1)};
        const bool inGrid[2] = {index.getItem(0) < nx - 1, index.getItem(1) < ny - 1};
        for (int k = 0; k < 2; ++k) {
            if (!inGrid[k]) continue;
            const MatchToPattern& other = detection[next[k]];
            if (other.myDetection2D)
                AR::CV::Draw::drawLine(image, at, pixelOf(other.myDetection2D->position), gridLine, true);
        }
    }
}

DetectedDot::DetectedDot(const VIO::V2& position, VIO::SFType area, const VIO::M2x2& ellipse)
    : position(position), area(area), isAssigned(false), ellipse(ellipse) {
    neighbors.reserve(8);
    AR_ASSERT(AR::Math::isGoodNum(area));
    AR_ASSERT(area>=1);
}

void DetectedDot::setAssigned() {
    AR_ASSERT(!isAssigned);
    isAssigned = true;
}

// Measures from p, not from this dot's own position. Without neighbours the result is infinity, so
// a caller's upper limit on the distance is not met.
float DetectedDot::distToClosestNeighbor(const VIO::V2& p) const {
    float best = std::numeric_limits<float>::infinity();
    for (DotPtr* n : neighbors) {
        const float d = AR::Math::length(VIO::V2(p - (*n)->position));
        if (d < best) best = d;
    }
    return best;
}

// Holds for a large dot: its pixel radius over the large radius gives the image scale, and apex
// and base dots are sqrt(5) spacings apart. With spacing 20, large radius 6 and area 113.1, r is 6
// and the result about 44.7 pixels.
float DetectedDot::predictPixelDistToNextBigDot(const DotPatternSpec& spec) const {
    const float r = std::sqrt(area / kPi);
    return float(std::sqrt(5.0) * double(spec.config.dotSpacing * r / spec.config.largeDotRadius));
}

// Scales this dot's area down to that of a small dot and compares it with the largest of up to
// three neighbours; 1 is a perfect fit. At a radius ratio of 0.5, area 400 predicts 100, so a
// largest neighbour of 90 scores 0.9, while a small dot of area 100 beside its equal scores 1 - 75
// / 25 = -2.
float DetectedDot::largeDotScore(const DotPatternSpec& spec) const {
    // Without neighbours m stays -1 and the score is -1 / e, below zero.
    float m = -1;
    for (uint32_t k = 0; k < 3 && k < neighbors.size(); ++k) {
        const float a = (*neighbors[k])->area;
        if (a > m) m = a;
    }
    const float ratio = spec.config.dotRadius / spec.config.largeDotRadius;
    const float e = area * ratio * ratio;
    const float score = 1 - std::fabs(m - e) / e;
    AR_ASSERT(score<=1);
    return score;
}

// Binding is two-sided: the cell takes the dot, and the dot is marked so that tryAssignDot passes
// over it for other cells. A null dot is logged and leaves the cell as it was.
void MatchToPattern::assignDot(const DotPtr& detection2D) {
    if (myDetection2D || !detection2D)
        AR::Common::logError("!myDetection2D && detection2D", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!detection2D) return;
    myDetection2D = detection2D;
    AR_ASSERT(!myDetection2D->isAssignedToPattern());
    myDetection2D->setAssigned();
    status = ASSIGNED;
}

Vec2I MatchToPattern::location() const {
    if (!targetDot) return Vec2I(-1, -1);
    return Vec2I(targetDot->indexX, targetDot->indexY);
}

const char* MatchToPattern::toARString(AssignmentStatus status) {
    switch (status) {
        case UNASSIGNED:
            return "UNASSIGNED";
        case ASSIGNED:
            return "ASSIGNED";
        case AMBIGUOUS:
            return "AMBIGUOUS";
        case NO_MATCH_CANDIDATES:
            return "NO_MATCH_CANDIDATES";
        case OUTSIDE_IMAGE:
            return "OUTSIDE_IMAGE";
    }
    AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return "BAD_ENUM";
}

MatchIterator::MatchIterator(const Detected2DCalibPattern& detectedPattern)
    : detectedPattern(&detectedPattern), idxX(0), idxY(0) {
    settle();
}

MatchIterator::MatchIterator(const Detected2DCalibPattern& detectedPattern, int idxX, int idxY)
    : detectedPattern(&detectedPattern), idxX(idxX), idxY(idxY) {}

const MatchToPattern& MatchIterator::operator*() const { return (*detectedPattern)[Vec2I(idxX, idxY)]; }

MatchIterator& MatchIterator::operator++() {
    if (isEnd()) return *this;
    ++idxX;
    settle();
    return *this;
}

// Stays put if the present cell is bound, otherwise scans along x, then on to the next y. idxX is
// reset in the loop step, not at the start, so a scan can resume in the middle of a row.
void MatchIterator::settle() {
    const int nx = detectedPattern->dotsX();
    const int ny = detectedPattern->dotsY();
    for (; idxY < ny; ++idxY, idxX = 0) {
        for (; idxX < nx; ++idxX)
            if (detectedPattern->matchedPoints[idxX][idxY].myDetection2D) return;
    }
    idxX = -1;
    idxY = -1;
}

Detected2DCalibPattern::Detected2DCalibPattern(const DotPatternSpec& spec) {
    matchedPoints.resize(spec.dots.size());
    for (uint32_t i = 0; i < spec.dots.size(); ++i) {
        matchedPoints[i].resize(spec.dots[i].size());
        for (uint32_t j = 0; j < spec.dots[i].size(); ++j) matchedPoints[i][j] = MatchToPattern(&spec.dots[i][j]);
    }
}

Detected2DCalibPattern::Detected2DCalibPattern(const Detected2DCalibPattern& other)
    : matchedPoints(other.matchedPoints) {
    copyImage(other.image);
}

Detected2DCalibPattern& Detected2DCalibPattern::operator=(const Detected2DCalibPattern& other) {
    if (this == &other) return *this;
    matchedPoints = other.matchedPoints;
    copyImage(other.image);
    return *this;
}

void Detected2DCalibPattern::copyImage(const AR::CV::Image8& source) {
    // An empty source clears the target, so assignment leaves no earlier image behind.
    if (!source.pixels()) {
        image.deallocPixels();
        return;
    }
    image.copyPixels(source.pixels(), source.size(), source.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
}

void IMUData::addIMUMeasPair(const AR::Common::SensorMeasurement<float>& gyro,
                             const AR::Common::SensorMeasurement<float>& accel) {
    if (!(accel.type == AR::Common::SENSOR_ACCELEROMETER && gyro.type == AR::Common::SENSOR_GYRO))
        AR::Common::logError("accel.type == AR::Common::SENSOR_ACCELEROMETER && gyro.type == AR::Common::SENSOR_GYRO",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    imuMeasurements.push_back(VIO::IMUMeasurement(accel, gyro));
}

// Quarter turn about z: (1, 2, 3) becomes (2, -1, 3). It works in place, so a second call would
// turn the samples again.
void IMUData::fixIMUData(const CalibConfig::Config_IMU& config) {
    if (!config.flipXY) return;
    for (VIO::IMUMeasurement& m : imuMeasurements) {
        m.accel = VIO::V3(m.accel.getItem(1), -m.accel.getItem(0), m.accel.getItem(2));
        m.gyro = VIO::V3(m.gyro.getItem(1), -m.gyro.getItem(0), m.gyro.getItem(2));
    }
}

namespace {

const int kHalfWidth = 6;
typedef AR::Math::Vector<float, 2 * kHalfWidth + 1> Kernel;

// Dividing by the sum makes the weights add up to 1, so a constant signal keeps its level. A sigma
// of 1 gives about 0.40 at the centre and 0.24 beside it.
Kernel gaussianKernel(float sigma) {
    // A width of 0 leaves only the centre tap: no smoothing.
    if (sigma == 0) sigma = 0.0001f;
    Kernel w;
    float sum = 0;
    for (int k = -kHalfWidth; k <= kHalfWidth; ++k) {
        const float t = float(k) / sigma;
        w.getItem(size_t(k + kHalfWidth)) = std::exp(-0.5f * t * t);
        sum += w.getItem(size_t(k + kHalfWidth));
    }
    for (size_t i = 0; i < w.size(); ++i) w.getItem(i) = w.getItem(i) / sum;
    return w;
}

}  // namespace

// Weights go by sample index, not by time, so the samples should be evenly spaced. Six samples at
// either end stay unfiltered: of 20, indices 6 to 13 are smoothed, and a series shorter than 13 is
// left alone.
void IMUData::smooth(const CalibConfig::Config_IMU& config) {
    const Kernel wa = gaussianKernel(config.smoothAccelSigma);
    const Kernel wg = gaussianKernel(config.smoothGyroSigma);
    if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        const AR::Common::String text = "Filter accel = " + VIO::vecToString(wa) + " gyro = " + VIO::vecToString(wg);
        AR_LOG_INFO("%s", text.c_str());
    }
    const AR::Common::Vector<VIO::IMUMeasurement>& input = imuMeasurements;
    // The sums read the untouched input while results go to a copy; writing in place would feed
    // smoothed values into later sums.
    AR::Common::Vector<VIO::IMUMeasurement> output = input;
    const int n = int(input.size());
    for (int i = kHalfWidth; i + kHalfWidth < n; ++i) {
        VIO::V3 accel(0.0f, 0.0f, 0.0f);
        VIO::V3 gyro(0.0f, 0.0f, 0.0f);
        for (int k = -kHalfWidth; k <= kHalfWidth; ++k) {
            accel += input[uint32_t(i + k)].accel * wa.getItem(size_t(k + kHalfWidth));
            gyro += input[uint32_t(i + k)].gyro * wg.getItem(size_t(k + kHalfWidth));
        }
        output[uint32_t(i)].accel = accel;
        output[uint32_t(i)].gyro = gyro;
    }
    imuMeasurements = output;
}

}  // namespace VIOCalib
