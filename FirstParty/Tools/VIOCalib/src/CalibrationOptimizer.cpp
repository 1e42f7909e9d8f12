/*
 * Turns the calibration settings into the ordered passes of the IMU optimisation, and supplies the
 * offsets and message texts for a brute-force search of the time alignment. Each function works
 * from its arguments alone and keeps no state.
 */
#include "VIOCalib/CalibrationOptimizer.h"

#include "VIO/VIOUtil.h"

namespace VIOCalib {

using AR::Common::String;

namespace {

// The search's step between offset magnitudes and the smallest it tries, seconds.
const double BRUTE_FORCE_STEP_SECONDS = 0.15;

}  // namespace

IMUOptimizationSteps imuOptimizationSteps(const CalibConfig& config) {
    IMUOptimizationSteps steps;
    if (config.IMU.optimizeOmbcFirst) {
        IMUOptimizationMode m;
        m.optimizeOmbcOnly = true;
        steps.push_back(m);
    }
    if (config.IMU.addBiasConstraint) {
        IMUOptimizationMode m;
        m.biasConstraint = true;
        steps.push_back(m);
    }
    IMUOptimizationMode main;
    main.robust = config.IMU.robustWeight;
    steps.push_back(main);
    if (config.Optimization.optimizeIMUAndTransforms) {
        IMUOptimizationMode m;
        m.optimizeTrajectory = true;
        m.robust = config.IMU.robustWeight;
        steps.push_back(m);
    }
    // The main pass is added unconditionally, so the list is never empty here. With the trajectory
    // pass disabled the main pass is the final one.
    steps[steps.size() - 1].finalStep = true;
    return steps;
}

// Offsets come in pairs of growing magnitude, negative first, and stay strictly below the limit:
// 0.5 gives -0.15, 0.15, -0.3, 0.3, -0.45, 0.45.
AR::Common::Vector<double> bruteForceTimeAlignmentOffsets(float seconds) {
    AR::Common::Vector<double> offsets;
    const double limit = double(seconds);
    // The negated comparison also returns an empty list for NaN, as for zero or negative settings.
    if (!(limit > BRUTE_FORCE_STEP_SECONDS)) return offsets;
    // Repeated addition, as the search has always counted: a setting of 0.45 stops
    // short of the accumulated 0.45.
    for (double d = BRUTE_FORCE_STEP_SECONDS; limit > d; d += BRUTE_FORCE_STEP_SECONDS) {
        offsets.push_back(-d);
        offsets.push_back(d);
    }
    return offsets;
}

String bruteForceAttemptText(double offset) {
    return String("Attempting BruteForceTimeAlignment with time misalignment ") + VIO::toARString(offset) + "s...";
}

String bruteForceSuccessText(double offset, float totalDelta) {
    return bruteForceAttemptText(offset) + "SUCCESS with time difference " + VIO::toARString(double(totalDelta)) +
           "s\nCheck schematics.\n6DOF is very unlikely to work well with this much time misalignment.";
}

String bruteForceFailureText(double offset) {
    return bruteForceAttemptText(offset) + "Brute-force time alignment failed. Trying again...\n";
}

}  // namespace VIOCalib
