// The detections of one capture: per frame time, the target as each camera saw it.
#ifndef VIOCALIB_CALIBRATIONINPUTDATA_H
#define VIOCALIB_CALIBRATIONINPUTDATA_H

#include "AR/Common/Map.h"
#include "AR/Common/TimeStamp.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

namespace VIOCalib {

// Camera index -> the detection in that camera's image of one frame.
typedef AR::Common::Map<unsigned, Detected2DCalibPattern> Detected2DCalibPatterns;

class CalibrationInputData {
public:
    // Sorted by time, one entry per time; a frame is present only when at least one
    // camera found the target.
    AR::Common::Map<AR::Common::TimeStamp, Detected2DCalibPatterns> patterns;
};

}  // namespace VIOCalib

#endif
