// Levenberg-Marquardt over a least-squares system: linearise every constraint
// set into the normal equations of the linear solver Linear, factorise them with
// the damping added to the diagonal, solve for a step, keep it when the error
// falls and undo it otherwise; the damping shrinks tenfold after a kept step and
// grows tenfold after a failed one. Optionally a per-variable inner step over an
// independent set of the variables runs first in every outer iteration. A
// time limit is also tested before each phase of an iteration (evaluation,
// inner step, linearisation, trial): a phase that would end past it, by the
// longest time that phase has taken so far, is not begun, and the solve stops
// with TIME_OUT and the last kept state.
#ifndef AR_MATH_OPTIMIZATION_LMSOLVER_H
#define AR_MATH_OPTIMIZATION_LMSOLVER_H

#include "AR/Common/Graph.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "AR/Math/Optimization/ADConstraint.h"
#include "AR/Math/Optimization/Constraints.h"
#include "AR/Math/Optimization/Coordinate.h"
#include "AR/Math/Optimization/DenseLinearSolver.h"
#include "AR/Math/Optimization/DiagonalSolver.h"
#include "AR/Math/Optimization/Solver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/SparseLinearSolverMT.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/VariableCountSort.h"
#include "AR/Math/Optimization/VariableDimSort.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace AR {
namespace Math {
namespace Optimization {

template <class P, template <class, class> class Linear, template <class> class Kernel = TableKernel>
class LMSolver : public Solver<P> {
public:
    typedef typename Solver<P>::Result Result;
    typedef Linear<P, Kernel<P>> LinearSolver;

    // Status of one inner iteration and of the inner step (indices into the texts).
    enum Status { SUCCESS = 0, INVFAIL = 1, NO_IMPR = 2 };
    enum InnerStatus { IL_SUCC = 0, IL_FAIL = 1, IL_OFF = 2 };

    Result solve(System<P>& system) override {
        Result res;
        const AR::Common::TimeStamp start = AR::Common::TimeStamp::current();
        innerDurations.clear();
        linearizeDurations.clear();
        factorizeDurations.clear();
        solveDurations.clear();
        evaluateDurations.clear();
        setupTime = stateInitTime = structureTime = innerSetupTime = writeBackTime = 0.0f;

        const VariableDimSort<P> dimSort;
        const VariableCountSort<P> countSort;
        const typename System<P>::VariableSort* order = nullptr;
        if (variableOrder == 1) {
            order = &countSort;
        } else if (variableOrder == 0) {
            order = &dimSort;
        } else {
            AR_ASSERT(false);
            return res;
        }

        timing.beginSection(true);
        system.setup(*order);
        setupTime = timing.getDuration(true);
        blockDims.clear();
        coordinates.clear();
        stateBuffer.clear();
        backupBuffer.clear();

        AR::Common::Vector<Variable<P>*>& active = system.activeVariables;
        Variable<P>* last = active.back();
        const size_t problem_dim = last ? last->offset() + last->dim() : 0;
        const size_t state_size = last ? last->state_offset() + last->size() : 0;
        AR_ASSERT(problem_dim > 0);
        // A system without active variables has nothing to solve.
        if (problem_dim == 0) return res;

        timing.beginSection(true);
        for (Variable<P>* v : active) blockDims.push_back(static_cast<unsigned>(v->dim()));
        computeInteractionGraph(system);
        for (unsigned i = 0; i < active.size(); ++i) {
            for (const unsigned j : interactionGraph.edgesOut(i)) {
                if (j >= i) break;
                coordinates.push_back(Coordinate(j, i));
            }
            coordinates.push_back(Coordinate(i, i));
        }
        if (x.size() != problem_dim) x.resize(problem_dim);
        stateBuffer.resize(static_cast<unsigned>(state_size));
        backupBuffer.resize(static_cast<unsigned>(state_size));
        for (unsigned i = 0; i < active.size(); ++i) {
            AR_ASSERT(system.activeVariables[i]->state_offset() < state_size);
            const size_t offset = active[i]->state_offset();
            if (!(offset < state_size)) continue;
            active[i]->copyInit(stateBuffer.begin() + offset);
            active[i]->setState(stateBuffer.begin() + offset);
        }
        stateInitTime = timing.getDuration(true);

        timing.beginSection(true);
        linearSolver.setup(blockDims, coordinates);
        structureTime = timing.getDuration(true);

        if (innerLoop) {
            timing.beginSection(true);
            const AR::Common::Vector<uint32_t> labels = AR::Common::maximumIndependentSet(interactionGraph);
            diagonalSolver.setup(system, labels);
            innerSetupTime = timing.getDuration(true);
        }

        res.regularization = initialRegularization;
        res.deltaInf = minDeltaInf + P(1);
        if (verbose) {
            AR_LOG_VERBOSE("%s",
                           "evals\tderivs\tinv\tupdate\tinner\treg\t\tinit err\tinner err \tnew error\terror\t\trel "
                           "error\tdel error\tdelta_inf\ttime");
        }

        for (;;) {
            // Outer iteration: a fresh evaluation, re-estimating the robust
            // scales unless they are kept from the solve's first evaluation.
            if (res.evaluations > 0 && outOfTime(res, start, longest(evaluateDurations))) break;
            timing.beginSection(true);
            const P e0 = evaluateAll(system, reestimateEveryIteration || res.evaluations == 0);
            res.error = e0;
            if (res.evaluations == 0) res.initialError = e0;
            res.evaluations += 1;
            evaluateDurations.push_back(timing.getDuration(true));
            copyState(backupBuffer, stateBuffer);

            P e1 = P(0);
            InnerStatus innerStatus = IL_OFF;
            if (innerLoop) {
                // An inner step takes at least an evaluation.
                if (outOfTime(res, start, std::max(longest(innerDurations), longest(evaluateDurations)))) break;
                timing.beginSection(true);
                diagonalSolver.solve(res.regularization);
                P h1 = P(0);
                e1 = evaluateTrialAll(system, h1);
                res.error = e1;
                res.evaluations += 1;
                // Kept only when it does not raise the error; a NaN error is a failure.
                if (e1 <= e0 && keepsHeldError(h1, e0)) {
                    copyState(backupBuffer, stateBuffer);
                    innerStatus = IL_SUCC;
                } else {
                    res.error = e0;
                    copyState(stateBuffer, backupBuffer);
                    innerStatus = IL_FAIL;
                }
                innerDurations.push_back(timing.getDuration(true));
            }

            if (outOfTime(res, start, longest(linearizeDurations))) break;
            timing.beginSection(true);
            linearize(system);
            res.derivatives += 1;
            linearizeDurations.push_back(timing.getDuration(true));
            P e2 = P(0);

            bool finished = false;
            for (;;) {
                // Inner iteration: the same normal equations with the current damping.
                if (outOfTime(res, start,
                              longest(factorizeDurations) + longest(solveDurations) + longest(evaluateDurations))) {
                    finished = true;
                    break;
                }
                res.inversions += 1;
                timing.beginSection(true);
                const bool ok = linearSolver.compute(res.regularization);
                factorizeDurations.push_back(timing.getDuration(true));

                Status status = INVFAIL;
                if (ok) {
                    timing.beginSection(true);
                    linearSolver.solve(x);
                    P largest = P(0);
                    for (size_t i = 0; i < x.size(); ++i) largest = std::max(largest, P(std::fabs(x.getItem(i))));
                    res.deltaInf = largest;
                    for (Variable<P>* v : active) {
                        const size_t offset = v->offset();
                        if (offset + v->dim() > x.size()) continue;
                        v->update(v->state, v->state, &x.getItem(offset));
                    }
                    solveDurations.push_back(timing.getDuration(true));

                    timing.beginSection(true);
                    P h2 = P(0);
                    e2 = reestimateOnTrial ? evaluateAll(system, true) : evaluateTrialAll(system, h2);
                    res.evaluations += 1;
                    evaluateDurations.push_back(timing.getDuration(true));

                    status = NO_IMPR;
                    if (res.error > e2 && (reestimateOnTrial || keepsHeldError(h2, e0))) {
                        res.deltaError = res.error - e2;
                        res.relError = P(std::fabs(res.deltaError)) / res.error;
                        res.error = e2;
                        status = SUCCESS;
                    }
                }

                res.time = secondsSince(start);
                if (verbose) {
                    static const char* const statusTexts[] = {"SUCCESS", "INVFAIL", "NO_IMPR"};
                    static const char* const innerTexts[] = {"IL_SUCC", "IL_FAIL", "IL_OFF "};
                    AR_LOG_VERBOSE(
                        "%3zu\t%3zu\t%3zu\t%s\t%s\t%.12f\t%.12f\t%.12f\t%.12f\t%.12f\t%.12f\t%.12f\t%.12f\t%.12f",
                        res.evaluations, res.derivatives, res.inversions, statusTexts[status], innerTexts[innerStatus],
                        double(res.regularization), double(e0), double(e1), double(e2), double(res.error),
                        double(res.relError), double(res.deltaError), double(res.deltaInf), double(res.time));
                }

                if (status == NO_IMPR) {
                    copyState(stateBuffer, backupBuffer);
                    res.regularization = res.regularization * P(10);
                } else if (status == INVFAIL) {
                    res.regularization = res.regularization * P(10);
                } else {
                    res.regularization = res.regularization * P(0.1);
                    break;
                }
                res.reason = stopReasons(res);
                if (res.reason != 0) {
                    finished = true;
                    break;
                }
            }
            if (finished) break;
            res.reason = stopReasons(res);
            if (res.reason != 0) break;
        }

        if (verbose) {
            AR_LOG_VERBOSE("%s", res.describe().c_str());
        }

        timing.beginSection(true);
        if (writeBack) {
            for (Variable<P>* v : active) v->copyBack();
        }
        for (Variable<P>* v : active) v->reset();
        writeBackTime = timing.getDuration(true);
        return res;
    }

    // Rebuilds the graph over the active-variable indices: two variables are
    // adjacent when they share a constraint record.
    void computeInteractionGraph(System<P>& system) {
        interactionGraph.clear();
        interactionGraph.addNodes(system.activeVariables.size());
        for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
            const ConstraintSet<P>* set = it->second;
            const size_t n = set->numVars();
            for (const unsigned k : set->records) {
                const size_t start = system.constraintStarts[k];
                if (start + n > system.constraintVariables.size()) continue;
                Variable<P>* const* vars = system.constraintVariables.begin() + start;
                for (size_t a = 0; a < n; ++a) {
                    for (size_t b = a + 1; b < n; ++b) {
                        if (vars[a]->const_flag || vars[b]->const_flag) continue;
                        const unsigned ia = static_cast<unsigned>(vars[a]->index());
                        const unsigned ib = static_cast<unsigned>(vars[b]->index());
                        interactionGraph.addNodes(std::max(ia, ib) + 1);
                        interactionGraph.edgesOut(ia).push_back(ib);
                        interactionGraph.edgesOut(ib).push_back(ia);
                    }
                }
            }
        }
        for (unsigned node = 0; node < interactionGraph.nodes(); ++node) {
            AR::Common::Graph<AR::Common::Undirected>::EdgeList& list = interactionGraph.edgesOut(node);
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }

    // Clears the normal equations and linearises every constraint set into them.
    void linearize(System<P>& system) {
        linearSolver.clear();
        for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
            it->second->linearize(system, linearSolver);
        }
    }

    // Parameters.
    P initialRegularization = P(1e-5);
    bool innerLoop = false;
    // 0 VariableDimSort, 1 VariableCountSort.
    unsigned variableOrder = 0;
    size_t maxIterations = 50;
    size_t maxUpdates = 50;
    P minDeltaInf = P(1e-5);
    P minError = P(1e-8);
    P minRelError = P(1e-8);
    P maxRegularization = P(1e20);
    // Seconds; 0 or less switches the test off. A phase that would end past
    // it is not begun.
    float timeOut = 0.0f;
    P minDeltaError = P(1e-8);
    bool reestimateOnTrial = false;
    // A step that lowers a robust set's error may raise the error with the
    // weights it started from by this fraction at most; beyond it, it lowered
    // the error by taking good fits past the cut-off, where they weigh
    // nothing. Off while the robust scales follow every trial.
    P maxHeldErrorRise = P(0.1);
    bool verbose = true;
    bool writeBack = true;
    // Robust scales: re-estimated at every outer iteration (true), or
    // estimated once, from the residuals the solve starts with (false), so
    // that one solve minimises one cost.
    bool reestimateEveryIteration = true;
    // DELTA_ERROR compares the last kept decrease with minDeltaError (false),
    // or with minDeltaError times the solve's initial error (true), for costs
    // whose size follows the problem.
    bool relativeDeltaError = false;

    // Working state, kept between solves for its buffers.
    LinearSolver linearSolver;
    AR::Common::Graph<AR::Common::Undirected> interactionGraph;
    DiagonalSolver<P> diagonalSolver;
    // Phase durations of the last solve, in seconds.
    float setupTime = 0.0f;
    float stateInitTime = 0.0f;
    float structureTime = 0.0f;
    float innerSetupTime = 0.0f;
    float writeBackTime = 0.0f;
    // Per-step durations of the last solve, in seconds.
    AR::Common::Vector<float> innerDurations;
    AR::Common::Vector<float> linearizeDurations;
    AR::Common::Vector<float> factorizeDurations;
    AR::Common::Vector<float> solveDurations;
    AR::Common::Vector<float> evaluateDurations;
    AR::Common::Timing timing;
    AR::Common::Vector<unsigned> blockDims;
    AR::Common::Vector<Coordinate> coordinates;
    AR::Common::Vector<unsigned char> stateBuffer;
    AR::Common::Vector<unsigned char> backupBuffer;
    // The step of the last solve.
    AR::Math::Vector<P, -1> x;

private:
    P evaluateAll(System<P>& system, bool reestimate) {
        P total = P(0);
        for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
            total = total + it->second->evaluate(system, reestimate);
        }
        return total;
    }

    // A trial step's error; held gets its error with the robust weights of
    // the outer iteration's start.
    P evaluateTrialAll(System<P>& system, P& held) {
        P total = P(0);
        held = P(0);
        for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
            total = total + it->second->evaluateTrial(system, held);
        }
        return total;
    }

    // e0 is both errors at the outer iteration's start; a NaN fails.
    bool keepsHeldError(P held, P e0) const { return held <= e0 * (P(1) + maxHeldErrorRise); }

    static float secondsSince(const AR::Common::TimeStamp& start) {
        return static_cast<float>(
            AR::Common::TimeStamp::fromNanoSeconds(AR::Common::TimeStamp::current().getAsNanoSeconds() -
                                                   start.getAsNanoSeconds())
                .getAsSeconds());
    }

    static float longest(const AR::Common::Vector<float>& durations) {
        float most = 0.0f;
        for (unsigned i = 0; i < durations.size(); ++i) most = std::max(most, durations[i]);
        return most;
    }

    // Before a phase that may take `expected` seconds: when it would end past
    // the time limit the solve ends here, with the stop reasons and TIME_OUT
    // set; the state is the last kept one.
    bool outOfTime(Result& res, const AR::Common::TimeStamp& start, float expected) const {
        if (!(timeOut > 0.0f)) return false;
        res.time = secondsSince(start);
        if (!(res.time + expected > timeOut)) return false;
        res.reason = stopReasons(res) | Solver<P>::TIME_OUT;
        return true;
    }

    static void copyState(AR::Common::Vector<unsigned char>& to, const AR::Common::Vector<unsigned char>& from) {
        if (to.size() == from.size() && !to.empty()) std::memcpy(to.begin(), from.begin(), to.size());
    }

    unsigned stopReasons(const Result& res) const {
        unsigned reason = 0;
        if (res.inversions >= maxIterations) reason |= Solver<P>::MAX_ITERATIONS;
        if (minDeltaInf > res.deltaInf) reason |= Solver<P>::DELTA_INF;
        if (minError > res.error) reason |= Solver<P>::ERROR_L2;
        if (minRelError > res.relError) reason |= Solver<P>::REL_ERROR;
        const P deltaErrorBound = relativeDeltaError ? minDeltaError * res.initialError : minDeltaError;
        if (deltaErrorBound > res.deltaError) reason |= Solver<P>::DELTA_ERROR;
        if (res.derivatives >= maxUpdates) reason |= Solver<P>::MAX_UPDATES;
        if (res.regularization > maxRegularization) reason |= Solver<P>::MAX_REG;
        if (timeOut > 0.0f && res.time > timeOut) reason |= Solver<P>::TIME_OUT;
        return reason;
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
