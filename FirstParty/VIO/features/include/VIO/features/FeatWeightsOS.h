// One candidate of the sliding-window selection: made by the out-of-state
// feature manager's ranking and read by its sliding-window update. Also the
// small fixed-capacity lists that carry a feature's batch from the ranking
// through the Gauss-Newton depth to the stacked measurement.
#ifndef VIO_FEATWEIGHTSOS_H
#define VIO_FEATWEIGHTSOS_H

#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

constexpr int MAX_NUM_CAMERAS = 2;
// A row offset that no camera holds.
constexpr int UNINIT_CAM_IDX = -1;
// Row offsets of one camera in one batch.
constexpr int MAX_SW_OBSERVATIONS_PER_CAMERA = 8;

typedef AR::Common::SmallVector<int, MAX_SW_OBSERVATIONS_PER_CAMERA> ValidIndexList;
// Per camera, the ascending row offsets whose measurement exists.
typedef AR::Common::SmallVector<ValidIndexList, MAX_NUM_CAMERAS> ValidMeasurementIndexVector;
// Per row of a batch, its sliding-window slot.
typedef AR::Common::SmallVector<int, 32> AugStateIdxVec;
typedef AR::Common::SmallVector<V3, MAX_FEATURES_TO_TRACK> TOutstateFeature3DLocations;
typedef AR::Common::SmallVector<M2x2, 32> FeatMeasCovarVector;
typedef AR::Common::SmallVector<FeatMeasCovarVector, MAX_NUM_CAMERAS> FeatMeasCovarPerCamera;
// Per camera, the normalised points of a batch in row-offset order.
typedef AR::Common::SmallVector<AR::Common::SmallVector<V2, MAX_SW_OBSERVATIONS_PER_CAMERA>, MAX_NUM_CAMERAS>
    FullSWObservationsVec;
// Per camera, a count.
typedef AR::Common::SmallVector<unsigned int, MAX_NUM_CAMERAS> NumConstraintsVector;
typedef AR::Math::Vector<SFType, -1, AR::Math::Linear, AR::Math::VectorBufferedOwner> SFTypeBufferedVector;

struct FeatWeightsOS {
    FeatWeightsOS()
        : isTracked(false),
          index(-1),
          numConstraints(-1),
          beginMeasIndex(-1),
          lastWindowIndex(-1),
          weight(-1.0f),
          TaucNf(0.0f, 0.0f, 0.0f),
          measCov(0.0f, 0.0f, 0.0f, 0.0f),
          depthStd(-1.0f),
          depth(-1.0f),
          weight1DEKF(-1.0f),
          initialInvDepth(-1.0f) {}

    // Tracked in at least one camera in the current frame.
    bool isTracked;
    // Position in the manager's live list.
    int index;
    // The batch covers rows beginMeasIndex .. beginMeasIndex + numConstraints.
    int numConstraints;
    int beginMeasIndex;
    // Sliding-window slot of the batch's last row; row offset k sits at
    // lastWindowIndex - numConstraints + k.
    int lastWindowIndex;
    // The 1-D score, then the Gauss-Newton chi-square weight.
    float weight;
    // (alpha, beta, rho) in the anchor camera.
    V3 TaucNf;
    // Covariance of the anchor (most recent) measurement.
    M2x2 measCov;
    float depthStd;
    float depth;
    float weight1DEKF;
    float initialInvDepth;
    ValidMeasurementIndexVector validMeasurementIndex;
};

// "index=... depth=... depthStd=...  TaucNf=(...)".
AR::Common::String toARString(const FeatWeightsOS& w);

}  // namespace VIO

#endif
