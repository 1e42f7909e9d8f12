// The dot-pattern target as the calibration models it, the records of one
// detection of it in a camera image, and the IMU samples of the capture.
//
// Pattern frame: origin at the apex dot's centre, x along the grid's x index, y
// against its y index, every dot at z = 0; the dot with grid index (i, j) sits at
// (dotSpacing (i - apexDotIndexX), dotSpacing (apexDotIndexY - j), 0) metres. Three
// large dots mark the orientation: the apex dot (apexDotIndexX, apexDotIndexY), with
// a light centre, and the base dots (apexDotIndexX -+ 1, apexDotIndexY - 2).
#ifndef VIOCALIB_DETECTED2DCALIBPATTERN_H
#define VIOCALIB_DETECTED2DCALIBPATTERN_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/common/IMUMeasurement.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIOCalib/frontend/CalibParameters.h"

#include <cstdint>

namespace VIOCalib {

class Detected2DCalibPattern;

struct Dot3D {
    VIO::V3 position_p;  // metres
    float radius;        // metres
    int indexX;
    int indexY;
};

// The target, built once and read by every detector and stage.
class DotPatternSpec {
public:
    // Every dot with dotRadius, its position and indices, then the three marker dots
    // with largeDotRadius. An apex index that leaves the marker cells outside the
    // grid builds the grid without them and leaves isBuilt false.
    explicit DotPatternSpec(const CalibConfig::Config_DotPattern& config);
    DotPatternSpec(const DotPatternSpec&) = delete;
    DotPatternSpec& operator=(const DotPatternSpec&) = delete;

    bool isInsideGrid(const AR::Math::Vec2I& index) const;
    // The detection drawn over the image: circles at the matched dots and lines to
    // their +x and +y neighbours.
    void drawAssignment(const Detected2DCalibPattern& detection, AR::CV::Image24& image) const;

    const CalibConfig::Config_DotPattern& config;
    // dots[i][j]: grid index (i, j).
    AR::Common::Vector<AR::Common::Vector<Dot3D>> dots;
    // (-1, 0), (0, -1), (1, 0), (0, 1).
    AR::Common::SmallVector<AR::Math::Vec2I, 4> gridNeighbourOffsets;
    bool isBuilt;
};

class DetectedDot;
typedef AR::Common::SmartPtr<DetectedDot> DotPtr;

// One blob of an image: the ellipse fitted to its contour.
class DetectedDot : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    // area must be a good number and at least 1 (reported otherwise).
    DetectedDot(const VIO::V2& position, VIO::SFType area, const VIO::M2x2& ellipse);

    bool isAssignedToPattern() const { return isAssigned; }
    void setAssigned();
    // Pixels from p to the nearest neighbour; +infinity without neighbours.
    float distToClosestNeighbor(const VIO::V2& p) const;
    // Taking this dot for a marker dot: the pixel distance to the next marker dot.
    float predictPixelDistToNextBigDot(const DotPatternSpec& spec) const;
    // Near 1 for a marker dot among small dots; at most 1, any negative value otherwise.
    float largeDotScore(const DotPatternSpec& spec) const;

    // Slots of the detector's dot list (not counted references), nearest first;
    // valid only while that list lives.
    AR::Common::Vector<DotPtr*> neighbors;
    VIO::V2 position;
    VIO::SFType area;
    bool isAssigned;
    // d^T ellipse d = 1 on the fitted ellipse, d the offset from position.
    VIO::M2x2 ellipse;
};

// One grid cell of a detection.
class MatchToPattern {
public:
    enum AssignmentStatus : uint8_t {
        UNASSIGNED = 0,
        ASSIGNED = 1,
        AMBIGUOUS = 2,
        NO_MATCH_CANDIDATES = 3,
        OUTSIDE_IMAGE = 4
    };

    MatchToPattern() : targetDot(nullptr), status(UNASSIGNED) {}
    explicit MatchToPattern(const Dot3D* targetDot) : targetDot(targetDot), status(UNASSIGNED) {}

    // Binds a dot not yet bound to this empty cell.
    void assignDot(const DotPtr& detection2D);
    AR::Math::Vec2I location() const;
    static const char* toARString(AssignmentStatus status);

    const Dot3D* targetDot;
    DotPtr myDetection2D;
    AssignmentStatus status;
};

class MatchIterator {
public:
    // At the first matched cell of the detection, or at the end position.
    explicit MatchIterator(const Detected2DCalibPattern& detectedPattern);
    // The end position.
    MatchIterator(const Detected2DCalibPattern& detectedPattern, int idxX, int idxY);

    const MatchToPattern& operator*() const;
    const MatchToPattern* operator->() const { return &**this; }
    MatchIterator& operator++();
    bool isEnd() const { return idxX == -1 && idxY == -1; }
    bool operator==(const MatchIterator& other) const { return idxX == other.idxX && idxY == other.idxY; }
    bool operator!=(const MatchIterator& other) const { return !(*this == other); }

    const Detected2DCalibPattern* detectedPattern;
    int idxX;
    int idxY;

private:
    // From (idxX, idxY) on, row by row, to the first matched cell or the end.
    void settle();
};

// The detection of the target in one camera image: one cell per target dot.
class Detected2DCalibPattern {
public:
    // The empty detection: every cell unassigned, no image.
    explicit Detected2DCalibPattern(const DotPatternSpec& spec);
    // Cells are copied (the dots are shared), the image's pixels too.
    Detected2DCalibPattern(const Detected2DCalibPattern& other);
    Detected2DCalibPattern& operator=(const Detected2DCalibPattern& other);

    MatchToPattern& operator[](const Dot3D& dot) { return matchedPoints[dot.indexX][dot.indexY]; }
    const MatchToPattern& operator[](const Dot3D& dot) const { return matchedPoints[dot.indexX][dot.indexY]; }
    MatchToPattern& operator[](const AR::Math::Vec2I& index) { return matchedPoints[index.getItem(0)][index.getItem(1)]; }
    const MatchToPattern& operator[](const AR::Math::Vec2I& index) const {
        return matchedPoints[index.getItem(0)][index.getItem(1)];
    }

    int dotsX() const { return int(matchedPoints.size()); }
    int dotsY() const { return matchedPoints.size() > 0 ? int(matchedPoints[0].size()) : 0; }
    // Visits the cells holding a dot, rows of increasing y, each by increasing x.
    MatchIterator begin() const { return MatchIterator(*this); }
    MatchIterator end() const { return MatchIterator(*this, -1, -1); }

    AR::Common::Vector<AR::Common::Vector<MatchToPattern>> matchedPoints;
    AR::CV::Image8 image;

private:
    void copyImage(const AR::CV::Image8& source);
};

// The IMU pairs of the capture in arrival order.
class IMUData {
public:
    // A gyro sample and then an accelerometer sample; other types are reported and stored.
    void addIMUMeasPair(const AR::Common::SensorMeasurement<float>& gyro,
                        const AR::Common::SensorMeasurement<float>& accel);
    // With IMU.flipXY every accelerometer and gyro vector (x, y, z) becomes (y, -x, z).
    void fixIMUData(const CalibConfig::Config_IMU& config);
    // 13-tap Gaussian smoothing of both series (widths in samples); the first and last
    // 6 samples and every time stay as they are.
    void smooth(const CalibConfig::Config_IMU& config);

    AR::Common::Vector<VIO::IMUMeasurement> imuMeasurements;
};

}  // namespace VIOCalib

#endif
