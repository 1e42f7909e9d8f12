// Whether the IMU shows the rig still over a run of repeated images: what
// tells a still scene from a stuck camera stream when the gyroscope, beyond
// the filter's bias, seems to turn the rig.
#ifndef VIO_STILLRIG_H
#define VIO_STILLRIG_H

#include <cstdint>

#include "AR/Math/Vector.h"
#include "VIO/filter/SensorProcessor.h"

namespace VIO {

// A gyroscope bias the filter has not learnt makes a still rig seem to turn,
// and the repeated images of a still scene rendered without noise would be
// taken for a stuck stream, darkening the rest the filter learns the bias in.
// A rig that turns about a level axis tilts gravity in its accelerometer by
// the turn: when the accelerometer stays where it was, within its noise, while
// the turn the gyroscope gives would have tilted gravity beyond that noise,
// the rig is still. Only gravity is taken to turn with the rig's turn, as a
// steady acceleration (a walk round a circle) keeps its place in the rig's
// axes; a turn about the vertical tilts nothing and is not told from a bias.
class StillRig {
public:
    // One interval of the run: the gyroscope's and the accelerometer's means
    // over its interval seconds, the filter's gyroscope bias and its gravity's
    // direction in the rig's axes (either sign). True when the rig has been
    // still since the run's first interval. An accelerometer that left its
    // place starts the run again from this interval.
    bool still(const SensorProcessor::SampleMean& gyro, const SensorProcessor::SampleMean& accel, const V3& bias,
               const V3& gravityInBody, double interval);
    // A new image ends the run.
    void reset() { mStarted = false; }

private:
    // The run from this interval on.
    void startRun(const SensorProcessor::SampleMean& accel);

    bool mStarted = false;
    SensorProcessor::SampleMean mAccel;  // the run's first interval
    double mTurn[3] = {0.0, 0.0, 0.0};   // the gyroscope's turn since then, rad
};

}  // namespace VIO

#endif
