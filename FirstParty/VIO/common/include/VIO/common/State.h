// The one state record of the error-state filter: navigation states with the
// calibration the configuration estimates, the pose clones of the sliding
// window, the in-state features, the 148 x 148 error covariance and the frame
// time stamp. VIO::StateManager is its only writer.
//
// Error-state order: gyroscope bias 0-2, orientation 3-5, accelerometer bias
// 6-8, position 9-11, velocity 12-14, the optional calibration blocks in the
// order of EKFOffsets, then 6 per clone (position, orientation), then 3 per
// in-state feature. Rotations are corrected by right multiplication.
#ifndef VIO_STATE_H
#define VIO_STATE_H

#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class SensorFusionParameters;

// What a caller asks of the covariance's symmetry when it takes the array.
enum SymmetryRequired { SYMMETRY_NONE = 0, SYMMETRY_UPPER = 1, SYMMETRY_LOWER = 2, SYMMETRY_FULL = 3 };

// Where each optional block starts in the error state (-1 when it is not estimated).
struct EKFOffsets {
    int32_t idxGravity = -1;
    int32_t idxDelta = -1;
    int32_t idxKg = -1;
    int32_t idxKa = -1;
    int32_t idxNg = -1;
    int32_t idxNa = -1;
    int32_t idxOmbg = -1;
    int32_t idxOmbc = -1;
    int32_t idxTbc = -1;
    int32_t navSize = -1;

    void setupStateIndicesFromConfig(const SensorFusionParameters& params);
    void addVariable(bool enabled, int32_t& index, int count);
    int navStateSize() const;
    // Every read of an optional block's index goes through here.
    static int checkAndReturn(int index);
};

// One pose clone.
struct SlidingWindowItem {
    V3 Tsb{0.0f, 0.0f, 0.0f};
    M3x3 Rsb{AR::Math::IdentityMatrix(3)};
    int64_t timeStamp = -1;
};

class State {
public:
    struct NavigationStates {
        V3 wBias;
        M3x3 Rsb;  // body to spatial
        V3 aBias;
        V3 Tsb;  // body origin in the spatial frame
        V3 Vsb;
        V3 Gravity;
        // Camera-IMU time offset in seconds, added to every frame time.
        SFType delta;
        V3 Kg;
        V3 Ka;
        V3 Ng;
        V3 Na;
        M3x3 Ombg;
        M3x3 Ombc;
        V3 Tbc;
        // Inverses of the triangular calibration matrices Ta and Tg; not states.
        M3x3 TaInv;
        M3x3 TgInv;

        NavigationStates();
        // TaInv and TgInv from the configured calibration values.
        void init(const SensorFusionParameters& params);
        // Reports a non-finite position or gravity and a rotation that drifted
        // from orthonormal; changes nothing.
        void validate() const;
        // The inverse of [[1+s0, o0, o1], [0, 1+s1, o2], [0, 0, 1+s2]].
        static M3x3 invertCalibration(const V3& scale, const V3& nonOrthogonality);
    };

    typedef AR::Common::SmallVector<SlidingWindowItem, MAX_SLIDING_WINDOW_LENGTH> SlidingWindow;
    typedef AR::Common::SmallVector<V3, MAX_INSTATE_FEAT> Features;

    // Size 0, identity rotations, every offset -1; the covariance is not cleared.
    State();

    void init(const SensorFusionParameters& params);
    void initSize(int n);
    // Size = n; the top-left n x n block becomes diag(v[0 .. n)).
    void setErrorCovarMatrix(const Vn& v);
    void setErrorCovarMatrix(const SFType* v, int n);

    void addFeature(const V3& f);
    void deleteFeature(int i);
    // A clone of the current pose; the covariance is left to the window manager.
    void addSlidingWindowItem();
    void deleteOldestSlidingWindowItem();
    // Neither changes the size: callers reset it.
    void clearInStateFeatures() { features.clear(); }
    void clearSlidingWindow() { slidingWindow.clear(); }

    // False, with an assertion report, when `clones` more clones and `features`
    // more features would pass the window length, the feature limit or the
    // covariance dimension.
    bool canGrow(int clones, int newFeatures) const;

    int64_t getFrameTimestamp() const { return frameTimestamp; }
    void setFrameTimestamp(int64_t t) { frameTimestamp = t; }

    // Pose = (Rsb re-orthonormalised once, Tsb); cov6x6 = the covariance of
    // orientation then position; scalar = delta.
    void getBodyPoseAndCov(SE3Pose& pose, AR::Math::Matrix<SFType, 6, 6>& cov6x6, SFType& scalar) const;
    void assertCovIsSymmetric(SymmetryRequired requirement) const;

    int getSize() const { return size; }
    const NavigationStates& getNavStates() const { return nav; }
    NavigationStates& getNavStates() { return nav; }
    const EKFOffsets& getOffsets() const { return offsets; }
    int numFeatures() const { return int(features.size()); }
    const V3& getFeature(int i) const { return features[uint32_t(i)]; }
    V3& getFeature(int i) { return features[uint32_t(i)]; }
    int numSlidingWindowItems() const { return int(slidingWindow.size()); }
    const SlidingWindowItem& getSlidingWindowItem(int i) const { return slidingWindow[uint32_t(i)]; }
    SlidingWindowItem& getSlidingWindowItem(int i) { return slidingWindow[uint32_t(i)]; }
    const Mnxn& getCovariance() const { return covariance; }
    Mnxn& getCovariance() { return covariance; }

private:
    int32_t size;
    NavigationStates nav;
    SlidingWindow slidingWindow;
    Features features;
    Mnxn covariance;
    int64_t frameTimestamp;
    EKFOffsets offsets;
};

}  // namespace VIO

#endif
