// The local bundle-adjustment problem: a slice of the source map becomes a
// least-squares problem of keyframe poses and map-point positions with one
// reprojection term per usable observation and, optionally, inertial terms
// between consecutive keyframes. Outer keyframes, semi-constant points and the
// reference keyframe are held constant, and on the owner's request both poses
// of a problem of two views. The builder does not solve: the owner
// runs the Base's solver right after prepare and writes the result back.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_BA_H
#define SLAM_MAPPER_MAPOPTIMIZER_BA_H

#include "SLAM/Mapper/MapOptimizer/ADCosts.h"
#include "SLAM/Mapper/MapOptimizer/Base.h"
#include "SLAM/Mapper/MapOptimizer/DerivedCosts.h"
#include "SLAM/map/SourceMapSlice.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

// Inserts the unique ids of the inner keyframes among ids: keyframes that exist
// and carry their own pose, in order, at most maxKeyframes of them.
void setInnerKeyframeSet(const AR::Common::Vector<KeyframeId>& ids, unsigned maxKeyframes,
                         const SourceMapSlice& slice, AR::Common::FlatSet<int>& set);

class BA : public Base {
public:
    struct IndexPointerPair {
        uint32_t index;
        const void* pointer;
    };

    // Copies of the solver settings the owner set, for the export.
    struct SolverSettings {
        SolverSettings()
            : deltaErrorThreshold(0.0f),
              relErrorThreshold(0.0f),
              maxDeltaThreshold(0.0f),
              initRegularization(0.0f),
              errorBound(0.0f),
              timeOut(0.0f),
              maxNumIterations(0),
              innerLoops(false) {}
        float deltaErrorThreshold;
        float relErrorThreshold;
        float maxDeltaThreshold;
        float initRegularization;
        float errorBound;
        float timeOut;
        unsigned maxNumIterations;
        bool innerLoops;
    };

    BA();
    ~BA() override;

    // Builds the problem; false only for a slice of fewer than two keyframes.
    // reference names the keyframe held fixed when it contributes a term (an
    // invalid unique id: none). exportFileName, when given with the analytic
    // form, writes the problem there.
    bool prepare(SourceMapSlice& slice, const KeyframeId& reference, bool withReport, const char* prefix,
                 const char* exportFileName);
    // Holds a keyframe's pose, already a variable, constant.
    void makeKeyframeConstant(SourceKeyframe* keyframe);
    // After prepare: mono terms that see two poses only leave the scale free
    // and the relative pose to the noise of two views, and a solve run to
    // convergence takes the free pose centimetres from where the tracker put
    // it. Unless inertial or stereo terms see the scale, holds both poses, so
    // that the points alone move. Returns how many poses it held.
    unsigned holdTwoViews(SourceMap& map);
    // Writes the prepared problem: streamed (hexadecimal floats) or in the
    // builder's text form. False, with an ERROR naming the file, when the file
    // cannot be written.
    bool exportInputToFile(const char* fileName, bool streamed);

    AR::Common::Vector<ActiveMeasurement> activeMeasurements;
    AR::Common::Vector<DerivedCosts::Projection> derivedProjectionCosts;
    AR::Common::Vector<ADCosts::Projection> adProjectionCosts;
    AR::Common::Vector<ADCosts::Inertial> inertialCosts;
    AR::Common::FlatSet<SourceMapPoint*> semiConstantMapPoints;
    AR::Common::FlatMap<const void*, int> addedPoses;
    AR::Common::FlatMap<const void*, int> addedPoints;
    AR::Common::FlatSet<const void*> constantPoses;
    // The poses of the terms, by unique id (holdTwoViews' storage).
    AR::Common::Vector<SourceKeyframe*> termPoses;

    // Settings, written by the owner before prepare.
    bool discardSemiConstantMapPoints;
    unsigned semiConstantNumObs;
    float semiConstantRatio;
    unsigned maxKeyframes;
    float translationWeight;
    float rotationWeight;
    float addedScaleDrift;
    float trimMaxRotationResidual;
    float trimMaxTranslationResidual;
    float trimMaxTranslation;
    float trimMaxRotationAngle;
    float maxIntegratedTime;
    bool automaticDifferentiation;
    bool inertialEnabled;
    bool useTukeyLoss;
    bool trimInertialConstraints;
    bool useStereoObservations;
    bool multithreading;
    SolverSettings solverSettings;

    // Written by prepare.
    unsigned numSliceKeyframes;
    unsigned numSliceMapPoints;
    unsigned numSemiConstantMapPoints;
    unsigned numConstantSliceKeyframes;
    unsigned numActiveMeasurements;
    unsigned numInertialCandidates;
    unsigned numInertialCosts;

private:
    void addInertialTerms(SourceMapSlice& slice);
    bool exportStreamed(const char* fileName);
    bool exportBuilderForm(const char* fileName);
};

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
