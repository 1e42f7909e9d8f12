/*
 * Holds what the optimisation tasks share: a system of terms, a solver with default settings, the
 * timing and a text report. A task such as DWO first fills the system, then solve() runs the
 * solver over it and keeps the outcome in lastResult. log() formats that stored outcome together
 * with the solver's own timings, so its figures describe a run only after solve() has been called.
 */
#include "SLAM/Mapper/MapOptimizer/Base.h"

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

Base::Base() : system(0, 0), report(4096) {
    // The tasks overwrite some of these before every run.
    solver.initialRegularization = 1e-5f;
    solver.innerLoop = false;
    solver.variableOrder = 0;
    solver.maxIterations = 50;
    solver.maxUpdates = 50;
    solver.minDeltaInf = 1e-5f;
    solver.minError = 1e-8f;
    solver.minRelError = 1e-8f;
    solver.maxRegularization = 1e20f;
    solver.timeOut = 0.0f;
    solver.minDeltaError = 1e-8f;
    solver.reestimateOnTrial = false;
    solver.verbose = true;
    solver.writeBack = true;
    robustWeight.threshold = 1e30f;
    robustWeight.inverse = 0.0f;
}

Base::~Base() {}

// Adds up the records of the constraint sets, so the result counts single terms and not sets; an
// empty system gives 0.
size_t Base::numConstraints() const {
    size_t n = 0;
    for (SystemType::ConstraintSetMap::const_iterator it = system.constraintSets.begin();
         it != system.constraintSets.end(); ++it) {
        n += it->second->records.size();
    }
    return n;
}

// The reference is to lastResult, which the next solve() overwrites. Copy it to compare two runs.
const Base::Result& Base::solve() {
    solveTiming.beginSection(true);
    lastResult = solver.solve(system);
    solveTiming.endSection();
    return lastResult;
}

namespace {

// Writes one line with the times scaled by 1000: an entry of 0.0125 appears as 12.50000. With no
// entries the line holds just the prefix and the name.
void appendTimes(AR::Common::StringBuilder& out, const char* prefix, const char* name,
                 const AR::Common::Vector<float>& times) {
    out.appendFormated("%s%s ", prefix, name);
    for (unsigned i = 0; i < times.size(); ++i) out.appendFormated("%3.5f ", double(times[i] * 1000.0f));
    out.append('\n');
}

}  // namespace

// The returned text belongs to report and is replaced by the next call, so a caller that needs it
// longer must copy it. A null prefix counts as an empty one.
const char* Base::log(const char* prefix) {
    const char* p = prefix ? prefix : "";
    report.clear();
    report.appendFormated("%sSolving took: %fms with %d constrains and %d variables \n", p,
                          double(solveTiming.getDurationMilliseconds(false)), int(numConstraints()),
                          int(numVariables()));
    const Result& r = lastResult;
    report.appendFormated(
        "%seval(%d), deriv(%d), inver(%d), deltainf(%f), regularization(%f), initialError(%f), error(%f), "
        "relError(%f), deltaError(%f), convergence: %s \n",
        p, int(r.evaluations), int(r.derivatives), int(r.inversions), double(r.deltaInf), double(r.regularization),
        double(r.initialError), double(r.error), double(r.relError), double(r.deltaError), r.describe().c_str());
    // The sum covers the five one-off phases printed beside it; the times listed per step further
    // down are not part of it.
    const float sum =
        solver.setupTime + solver.stateInitTime + solver.structureTime + solver.innerSetupTime + solver.writeBackTime;
    report.appendFormated(
        "%ssystemSetup: %3.5f, solverSetup: %3.5f, linearSetup: %3.5f, innerLoopsSetup: %3.5f, copyback: %3.5f, "
        "sum: %3.5f \n",
        p, double(solver.setupTime * 1000.0f), double(solver.stateInitTime * 1000.0f),
        double(solver.structureTime * 1000.0f), double(solver.innerSetupTime * 1000.0f),
        double(solver.writeBackTime * 1000.0f), double(sum * 1000.0f));
    appendTimes(report, p, "[innerLoops]", solver.innerDurations);
    appendTimes(report, p, "[linearizations]", solver.linearizeDurations);
    // The labels differ from the field names here: [solve] lists factorizeDurations and [update]
    // lists solveDurations.
    appendTimes(report, p, "[solve]", solver.factorizeDurations);
    appendTimes(report, p, "[update]", solver.solveDurations);
    appendTimes(report, p, "[evaluate]", solver.evaluateDurations);
    return report.getText();
}

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
