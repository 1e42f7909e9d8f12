// Adds and removes the pose clones of the filter state together with their
// covariance rows and columns, and measures the motion since the newest clone.
// A new clone goes after the existing ones and before the in-state features.
#ifndef VIO_SLIDINGWINDOWMANAGER_H
#define VIO_SLIDINGWINDOWMANAGER_H

#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class StateManager;

class SlidingWindowManager {
public:
    explicit SlidingWindowManager(StateManager& stateManager) : mStateManager(stateManager) {}

    // A clone of the current pose, fully correlated with it.
    void appendIMUState();
    // The clone of a frame: the current pose stands at the frame time plus the
    // estimated time offset, so when the offset is a state the clone's error
    // also holds the offset's error times the body's motion (velocity in the
    // world, body rate from gyro, the gyroscope sample the filter integrated
    // last). Later measurements of the clone then reach the offset through it.
    void appendIMUState(const V3& gyro);
    // Removes the oldest clone; the upper triangle of the covariance stays valid.
    void deleteIMUState();
    // Distance and rotation angle (degrees) between the current pose and the
    // newest clone; both left unchanged when the window is empty.
    void computeDisplacementFromLastKeyframe(SFType& translation, SFType& rotationDeg) const;

private:
    StateManager& mStateManager;
};

}  // namespace VIO

#endif
