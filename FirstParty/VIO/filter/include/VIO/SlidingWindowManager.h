// Adds and removes the pose clones of the filter state together with their
// covariance rows and columns, and measures the motion since the newest clone.
// A new clone goes after the existing ones and before the in-state features.
#ifndef VIO_SLIDINGWINDOWMANAGER_H
#define VIO_SLIDINGWINDOWMANAGER_H

#include "VIO/SensorFusionTypes.h"

namespace VIO {

class StateManager;

class SlidingWindowManager {
public:
    explicit SlidingWindowManager(StateManager& stateManager) : mStateManager(stateManager) {}

    // A clone of the current pose, fully correlated with it.
    void appendIMUState();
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
