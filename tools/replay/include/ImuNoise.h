// replay: the IMU noise the tracker is given. EuRoC's imu0/sensor.yaml states
// the noise of the sensor in continuous time: white-noise densities
// (rad/s/sqrt(Hz), m/s^2/sqrt(Hz)), bias random walks (rad/s^2/sqrt(Hz),
// m/s^3/sqrt(Hz)) and the sample rate. The tracker's keys
// "SFConfig.Processnoise.varGyroNoise" and "varAccelNoise" are read as the
// variance of one reading per axis; with "SFConfig.Propagation.useUpdatedProp"
// (its default) the process noise scales that figure by the propagated
// interval, so it weighs the sensor per second, whatever its rate. The shipped
// configurations carry the sample's IMU as variances per reading at its 200 Hz,
// and the replay gives every recording its densities the same way (density^2 x
// 200 Hz): at the recording's own rate an 800 Hz IMU would weigh four times as
// noisy as the same sensor at 200 Hz. Without the updated propagation a step's
// noise scales by the square of that step, and the variance per reading is
// density^2 x rate. "stdWBias" and "stdABias" are standard deviations whose
// squares the process noise scales by the propagated interval (the random walk
// itself) or, without the updated propagation, by the square of one IMU step
// (walk x sqrt(rate)). A figure the recording does not give stays the
// configuration's.
#ifndef REPLAY_IMUNOISE_H
#define REPLAY_IMUNOISE_H

#include "Sequence.h"

#include <string>

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace Replay {

struct ImuNoise {
    // Each figure with where it comes from: true for imu0/sensor.yaml. The
    // variances have a value per axis (the recording's are the same on all
    // three), the walks one.
    struct Figure {
        bool fromRecording = false;
        double value[3] = {0.0, 0.0, 0.0};
        // Where it comes from, as stderr says it.
        std::string source;
    };
    Figure varGyroNoise;
    Figure varAccelNoise;
    Figure stdWBias;
    Figure stdABias;

    bool anyFromRecording() const {
        return varGyroNoise.fromRecording || varAccelNoise.fromRecording || stdWBias.fromRecording ||
               stdABias.fromRecording;
    }
};

// The figures of the recording where it gives them (the variances their
// density, the walks their random walk, and without the updated propagation
// both rate_hz too), else those of the tracker configuration (its keys, or
// the library's defaults where it has none).
ImuNoise imuNoiseFor(const ImuCalibration& imu, const AR::Common::ConfigNode& trackerConfig,
                     const std::string& configName);

// The tracker configuration text with the recording's figures set as the
// attributes of "SFConfig.Processnoise" (made when missing), everything else
// as it was. False when the text is not XML with an SFConfig element.
bool withImuNoise(const ImuNoise& noise, const std::string& trackerConfig, std::string& out);

// What stderr says of the noise used, each figure with its source: "IMU noise:
// varGyroNoise 2.312e-05 (imu0/sensor.yaml: gyroscope_noise_density^2 x
// rate_hz), ..., stdABias 0.003 (tracker-stereo.xml)".
std::string imuNoiseNote(const ImuNoise& noise);

}  // namespace Replay

#endif
