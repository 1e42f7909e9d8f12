// How good a calibration is, in two ways. testAccuracy compares two calibrations
// of the same rig: grid points of the first camera are lifted to four depths with
// the reference and re-projected (pixels per camera) and, for a stereo rig,
// triangulated (metres) with the tested one. testAccuracyOnPatterns triangulates
// pairs of target dots in frames the calibration did not use and compares their
// distance with the target's. Large mean errors fail the tests; both add their
// figures and reasons to the report when one is given and may save accuracy
// images into the debug directory.
#ifndef VIOCALIB_ESTIMATECALIBRATION3DACCURACY_H
#define VIOCALIB_ESTIMATECALIBRATION3DACCURACY_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/frontend/OptimizerHelper.h"

#include <cstdint>

namespace VIOCalib {

class MeasureCalibrationAccuracy {
public:
    // The figures of one depth of testAccuracy.
    struct ErrorStats {
        explicit ErrorStats(uint32_t numCameras);

        // DEBUG lines: per camera with a measurement the mean, largest and count of
        // the intrinsic errors; the 3-D errors when there is one.
        void printIntrinsics(const AR::Common::String& label) const;
        void printExtrinsics(const AR::Common::String& label) const;
        // Camera i's mean intrinsic error; 0 without measurement.
        float meanIntrinsicError(uint32_t camIdx) const;
        // 0 without measurement.
        float mean3DError() const;

        AR::Common::Vector<float> sumIntrinsicErrors;  // pixels
        AR::Common::Vector<float> maxIntrinsicErrors;  // pixels
        AR::Common::Vector<int> numIntrinsicMeasurements;
        float max3DError;  // metres
        float sum3DErrors;
        int num3DMeasurements;
    };

    // The relative errors of the dot distances of testAccuracyOnPatterns.
    struct ErrorStats3D {
        // Reports "numReconstructions>0" without reconstruction.
        float meanRelError() const;

        int numReconstructions = 0;
        float sumRelErrors = 0.0f;
    };

    MeasureCalibrationAccuracy(const CalibConfig& config, const DotPatternSpec& pattern,
                               const ImageConfigs& imageConfigs);
    MeasureCalibrationAccuracy(const MeasureCalibrationAccuracy&) = delete;
    MeasureCalibrationAccuracy& operator=(const MeasureCalibrationAccuracy&) = delete;

    // False when a threshold was exceeded; always true without a report.
    bool testAccuracy(const VIO::FullStereoCameraCalibration& reference, const VIO::FullStereoCameraCalibration& tested,
                      const AR::Common::String& name, CalibrationReport* report);
    // One grid point p of the reference's first camera at depth; false when it was
    // not measured. cameraImages holds one image per camera (empty ones are not
    // drawn into).
    bool testAccuracyAtPoint(const VIO::FullStereoCameraCalibration& reference,
                             const VIO::FullStereoCameraCalibration& tested, VIO::SFType depth, const VIO::V2& p,
                             AR::CV::Image24* cameraImages, AR::CV::Image24& depthImage, ErrorStats& stats);
    // Camera camIdx's error |tested - reference|, drawn ten times enlarged.
    void measureIntrinsicError(uint32_t camIdx, AR::CV::Image24* cameraImages, const VIO::V2* tested,
                               const VIO::V2* reference, ErrorStats& stats);
    // The point seen at the left pixel by the first and at the right pixel by the
    // second camera, in the first camera's frame; false when a pixel does not lift,
    // the rays are parallel or the point is not in front.
    bool reconstructFromPixelPoints(const VIO::FullStereoCameraCalibration& calibration, const VIO::V2& left,
                                    const VIO::V2& right, VIO::V3& point) const;

    // The held-out frames: those usedTimes does not use. True for a mono rig and
    // without a report; otherwise false when the mean relative error exceeds its
    // threshold or when no held-out frame could be reconstructed.
    bool testAccuracyOnPatterns(const VIO::FullStereoCameraCalibration& calibration,
                                const CalibrationInputData& inputData, const AR::Common::String& name,
                                const SubsetOfTimes& usedTimes, const PatternTransforms& patternTransforms,
                                CalibrationReport* report);
    // 100 random pairs of the dots both cameras saw inside their margins.
    void testAccuracyOnPattern(const Detected2DCalibPatterns& patterns,
                               const VIO::FullStereoCameraCalibration& calibration, ErrorStats3D& stats);
    // Metres between the two dots as triangulated; -1 when either fails.
    float reconstructDistanceBetweenPoints(const VIO::FullStereoCameraCalibration& calibration,
                                           const Detected2DCalibPatterns& patterns, const Dot3D* const* dots) const;
    // Two different indices below count (at least 2) from the next two draws.
    void get2DistinctRandomIndices(unsigned count, unsigned* indices);

    // The cell holds a dot of that camera's detection inside the margin band.
    bool useDetection(const AR::Math::Vec2I& index, uint32_t camIdx, const Detected2DCalibPattern& detection) const;
    // Every camera's detection (at least two) holds the cell's dot inside its band.
    bool detectionInBothImages(const AR::Math::Vec2I& index, const Detected2DCalibPatterns& patterns) const;

private:
    const CalibConfig& config;
    const DotPatternSpec& pattern;
    const ImageConfigs& imageConfigs;
    // Seeded once: every run draws the same pairs, the draws going on across calls.
    AR::Common::RandEngine32 engine;
};

}  // namespace VIOCalib

#endif
