// The common part of every map-optimisation problem builder: the least-squares
// system that a builder's prepare fills, the Levenberg-Marquardt solver run on
// it, the Tukey weight that the builder's terms share, the last solver result
// and the report text. Builders register pointers into their own cost vectors,
// so a System must be cleared before those vectors are resized.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_BASE_H
#define SLAM_MAPPER_MAPOPTIMIZER_BASE_H

#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/StringBuilder.h"
#include "AR/Common/Timing.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/SparseLinearSolverMT.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include <cstddef>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

class Base {
public:
    typedef AR::Math::Optimization::System<float> SystemType;
    typedef AR::Math::Optimization::LMSolver<float, AR::Math::Optimization::SparseLinearSolverMT,
                                             AR::Math::Optimization::TableKernel>
        SolverType;
    typedef AR::Math::Optimization::TukeyWeight<float> WeightType;
    typedef AR::Math::Optimization::Solver<float>::Result Result;

    // One reprojection term of a problem.
    struct ActiveMeasurement {
        ActiveMeasurement() : observation(nullptr), mapPoint(nullptr), keyframe(nullptr), flag(false) {}
        ActiveMeasurement(const SourceMapPoint::Observation* o, SourceMapPoint* p, SourceKeyframe* k)
            : observation(o), mapPoint(p), keyframe(k), flag(false) {}

        const SourceMapPoint::Observation* observation;
        SourceMapPoint* mapPoint;
        SourceKeyframe* keyframe;
        bool flag;
    };

    Base();
    virtual ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // Rewrites the report with the solver report of the last solve; every line
    // starts with the prefix (null counts as empty).
    const char* log(const char* prefix);

    // Constraints over all sets, and variables, of the system.
    size_t numConstraints() const;
    size_t numVariables() const { return system.variables.size(); }

    // Solves the system with the solver, timed by solveTiming; the result is
    // kept as lastResult.
    const Result& solve();

    SystemType system;
    SolverType solver;
    AR::Common::Timing timing;
    WeightType robustWeight;
    Result lastResult;
    AR::Common::StringBuilder report;
    AR::Common::Timing unusedTiming;
    AR::Common::Timing prepareTiming;
    AR::Common::Timing solveTiming;
};

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
