/*
 * Prepares input for the calibration optimisation and summarises what comes out of it: detections
 * are thinned and split by time, a starting pose is derived, and solved poses and residuals are
 * turned into figures. The apex dot links the first half, since its position decides whether a
 * frame is redundant and which way the target is turned, and its area or row decides the near and
 * far split. Sets of times carry that choice onward, and useThisDetection fixes how they are read,
 * an empty set meaning no restriction. The functions keep no state between calls; results go to
 * output parameters, return values and the CalibrationReport.
 */
#include "VIOCalib/frontend/OptimizerHelper.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/VIOUtil.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;
using AR::Common::TimeStamp;

namespace {

// Depth given to the prior pose whatever the size of the detected dots; the detection contributes
// the in-plane rotation alone.
const float PRIOR_DISTANCE = 0.3f;
// Longest time step that still counts as continuous motion in computeJitter. Samples 0.033 s apart
// stay in one segment, while a step of 0.067 s starts a new one.
const double JITTER_MAX_GAP_SECONDS = 0.05;
const float SIMILAR_METRES = 0.01f;
const float SIMILAR_DEGREES = 1.0f;

// The apex dot of a detection; null when its cell holds no dot.
const DetectedDot* apexDot(const DotPatternSpec& dotPattern, const Detected2DCalibPattern& detection) {
    const int ax = dotPattern.config.apexDotIndexX;
    const int ay = dotPattern.config.apexDotIndexY;
    // The bounds are tested while the indices are still signed: cast to uint32_t first, an index
    // of -1 would become a huge subscript. The pointer returned below is borrowed from the
    // detection, so it must not outlive the dot held there.
    if (ax < 0 || ay < 0 || ax >= detection.dotsX() || ay >= detection.dotsY()) return nullptr;
    return detection.matchedPoints[uint32_t(ax)][uint32_t(ay)].myDetection2D.get();
}

// Radius of the circle with the same area as the dot, so an area of 78.5 gives about 5. It stands
// in for distance in selectSubset, where a smaller dot is taken as farther away.
float apexRadius(const DetectedDot& dot) { return std::sqrt(dot.area / float(M_PI)); }

// Signed time from a to b, negative when b is earlier. The subtraction is done on integers because
// a double cannot hold large nanosecond counts exactly, and small gaps would be rounded.
double secondsBetween(const TimeStamp& a, const TimeStamp& b) {
    return double(int64_t(b.getAsNanoSeconds() - a.getAsNanoSeconds())) * 1e-9;
}

}  // namespace

// Builds a rough starting pose from two detected dots: the apex and the one midway between two
// pattern dots that lie two rows before it. The direction between them in the image gives the
// rotation about the viewing axis; tilt is left at zero and the translation is fixed. On failure
// it returns false and leaves pose untouched.
bool getTargetPosePrior(const Detected2DCalibPattern& detectedPattern, const DotPatternSpec& dotPattern,
                        PoseType& pose) {
    const int ax = dotPattern.config.apexDotIndexX;
    const int ay = dotPattern.config.apexDotIndexY;
    const AR::Math::Vec2I left(ax - 1, ay - 2);
    const AR::Math::Vec2I right(ax + 1, ay - 2);
    const DetectedDot* apex = nullptr;
    const DetectedDot* reference = nullptr;
    // These tests must come before the lookups below, which cast the indices to unsigned. An apex
    // in row 0 or 1 puts left and right at a negative row, so no prior can be formed for such a
    // pattern.
    if (dotPattern.isInsideGrid(AR::Math::Vec2I(ax, ay)) && dotPattern.isInsideGrid(left) &&
        dotPattern.isInsideGrid(right) && ax < detectedPattern.dotsX() && ay < detectedPattern.dotsY()) {
        const Dot3D& l = dotPattern.dots[uint32_t(left.getItem(0))][uint32_t(left.getItem(1))];
        const Dot3D& r = dotPattern.dots[uint32_t(right.getItem(0))][uint32_t(right.getItem(1))];
        // The midpoint uses the index fields stored in the two dots, with integer division: x
        // indices 4 and 6 give 5.
        const AR::Math::Vec2I mid((l.indexX + r.indexX) / 2, (l.indexY + r.indexY) / 2);
        apex = apexDot(dotPattern, detectedPattern);
        reference = detectedPattern[mid].myDetection2D.get();
    }
    // Either dot may be absent even when its cell lies inside the grid, because a cell can hold no
    // detection.
    if (!apex || !reference) {
        AR_LOG_ERROR(
            "getTargetPosePrior: target is missing required dots to determine orientation--removed as outliers? "
            "Rejecting this detection.");
        return false;
    }
    const float dx = apex->position.getItem(0) - reference->position.getItem(0);
    const float dy = apex->position.getItem(1) - reference->position.getItem(1);
    // The angle is zero when the apex lies straight above the reference in the image, as rows grow
    // downwards: (dx, dy) = (0, -10) gives atan2(0, 10) = 0, and (10, 0) gives 90 degrees.
    // Swapping the arguments or dropping the minus sign would break the match with the matrix
    // below.
    const float angle = std::atan2(dx, -dy);
    if (Logger::getInstance().getLevel() >= Logger::LEVEL_VERBOSE) {
        const String text = String("Target prior angle ") + VIO::toARString(double(angle)) + " vector (" +
                            VIO::toARString(double(dx)) + "," + VIO::toARString(double(dy)) + ")";
        AR_LOG_VERBOSE("%s", text.c_str());
    }
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // The matrix turns the pattern direction (0, -1) into (s, -c), which is (dx, dy) scaled to
    // unit length. At 90 degrees that is (1, 0), the direction measured above.
    pose = PoseType(AR::Math::Matrix<float, 3, 3>(c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f),
                    AR::Math::Vec3F(0.0f, 0.0f, PRIOR_DISTANCE));
    return true;
}

// Copies to outputData the frames in which at least one camera saw the apex move far enough since
// the last kept frame. Comparing with the last kept frame rather than the previous one lets slow
// motion add up: with a limit of 20 pixels, apex columns 100, 110 and 125 keep the first and
// third, as 125 is 25 away from 100. Frames are added to outputData without clearing it.
void identifyRedundantDetections(const CalibConfig& config, const ImageConfigs& imageConfigs,
                                 const DotPatternSpec& dotPattern, const CalibrationInputData& inputData,
                                 CalibrationInputData& outputData, CalibrationReport& report) {
    AR::Common::Vector<VIO::V2> lastKept;
    lastKept.resize(imageConfigs.numCameras());
    // With the origin as the starting position, the first frame too has to pass the distance test,
    // measured from pixel (0, 0).
    for (uint32_t c = 0; c < lastKept.size(); ++c) lastKept[c] = VIO::V2(0.0f, 0.0f);
    uint32_t kept = 0;
    for (const auto& frame : inputData.patterns) {
        // New positions are gathered in a copy so that a rejected frame leaves the reference
        // positions as they were. A camera with no apex in a kept frame retains its older
        // position.
        AR::Common::Vector<VIO::V2> working = lastKept;
        bool moved = false;
        for (const auto& entry : frame.second) {
            if (entry.first >= working.size()) continue;
            const DetectedDot* apex = apexDot(dotPattern, entry.second);
            // A detection without its apex has no position.
            if (!apex) continue;
            const float d = AR::Math::length(VIO::V2(apex->position - lastKept[entry.first]));
            working[entry.first] = apex->position;
            if (d > config.RedundantPatternDetection.distanceBetweenDetections) moved = true;
        }
        // Frames without an apex in any camera end here too, since nothing could set moved.
        if (!moved) continue;
        lastKept = working;
        outputData.patterns.insert(frame);
        ++kept;
    }
    report.patternSelectionText.append(String("Remove redundant detections: Selected ") + VIO::toARString(kept) + "/" +
                                       VIO::toARString(unsigned(inputData.patterns.size())) + " timestamps");
}

// Adds the first time whose value equals the target; the flag stops later ties from adding more.
// Exact float comparison works because selectSubset takes its targets from the same apexRadius
// results it passes in as values. With radii 3, 5, 5, 8 the median is 5 and only the first of the
// two matching times goes in.
void tryAddTimestamp(float value, float target, const TimeStamp& time, bool& added, SubsetOfTimes& subset) {
    if (value == target && !added) {
        subset.insert(time);
        added = true;
    }
}

// An empty subset selects every time, not none. Callers that pass a subset which happened to stay
// empty therefore get all detections.
bool useThisDetection(const SubsetOfTimes& subset, const TimeStamp& time) {
    return subset.size() == 0 || subset.find(time) != subset.end();
}

// Works in three passes: collect apex sizes and rows to find the medians, sort the frames into
// near and far, then pick the prior times with the smallest, largest and median radius. When too
// few frames are usable it returns false before touching any of the three subsets, and records the
// reason in the report.
bool selectSubset(const ImageConfigs& imageConfigs, const CalibrationInputData& inputData,
                  const DotPatternSpec& dotPattern, bool splitBySize, SubsetOfTimes& nearSubset,
                  SubsetOfTimes& farSubset, SubsetOfTimes& priorSubset, CalibrationReport& report) {
    const uint32_t numCameras = imageConfigs.numCameras();
    AR::Common::Vector<float> radii;
    AR::Common::Vector<float> rows;
    for (const auto& frame : inputData.patterns) {
        // The medians and the prior use frames with as many detections as there are cameras, and
        // they measure the apex in camera 0, so that sizes from different cameras are not mixed.
        if (frame.second.size() != numCameras) continue;
        Detected2DCalibPatterns::const_iterator cam0 = frame.second.find(0u);
        const DetectedDot* apex = cam0 != frame.second.end() ? apexDot(dotPattern, cam0->second) : nullptr;
        // Left out of the medians: no apex, no size or row.
        if (!apex) continue;
        radii.push_back(apexRadius(*apex));
        rows.push_back(apex->position.getItem(1));
    }
    if (radii.size() <= DETECTIONS_FOR_INTRINSIC_PRIOR) {
        report.addFailureReason(String("Only ") + VIO::toARString(unsigned(radii.size())) +
                                " targets detected in every image. Too few detections. Cannot cross-validate "
                                "calibration");
        return false;
    }
    AR::Common::Vector<float> sortedRadii = radii;
    AR::Common::Vector<float> sortedRows = rows;
    std::sort(sortedRadii.begin(), sortedRadii.end());
    std::sort(sortedRows.begin(), sortedRows.end());
    // For an even count this is the upper of the two middle values, not their average, so it is
    // always a radius that occurs in the data. The equality test in tryAddTimestamp depends on
    // that.
    const float medianRadius = sortedRadii[sortedRadii.size() / 2];
    const float medianRow = sortedRows[sortedRows.size() / 2];

    for (const auto& frame : inputData.patterns) {
        if (frame.second.empty()) continue;
        // The split is wider than the median pass: a frame missing some cameras still takes part,
        // judged by the first detection it has.
        const DetectedDot* apex = apexDot(dotPattern, frame.second.begin()->second);
        if (!apex) continue;
        // A value equal to the median goes to the near side. Radii 3, 5 and 8 put 3 in far and 5
        // and 8 in near. Without splitBySize a smaller row, higher in the image, counts as far.
        const bool far = splitBySize ? apexRadius(*apex) < medianRadius : apex->position.getItem(1) < medianRow;
        (far ? farSubset : nearSubset).insert(frame.first);
    }

    bool addedSmallest = false, addedLargest = false, addedMedian = false;
    uint32_t seenByAll = 0;
    for (const auto& frame : inputData.patterns) {
        if (frame.second.size() != numCameras) continue;
        // Counted before the apex test, so the proportion reported below includes frames whose
        // apex is missing.
        ++seenByAll;
        Detected2DCalibPatterns::const_iterator cam0 = frame.second.find(0u);
        const DetectedDot* apex = cam0 != frame.second.end() ? apexDot(dotPattern, cam0->second) : nullptr;
        if (!apex) continue;
        const float r = apexRadius(*apex);
        tryAddTimestamp(r, sortedRadii[0], frame.first, addedSmallest, priorSubset);
        tryAddTimestamp(r, sortedRadii[sortedRadii.size() - 1], frame.first, addedLargest, priorSubset);
        tryAddTimestamp(r, medianRadius, frame.first, addedMedian, priorSubset);
    }
    // One time can match two targets when radii tie, which leaves fewer distinct times than
    // expected and triggers this message. The return value does not depend on it.
    if (!(priorSubset.size() == DETECTIONS_FOR_INTRINSIC_PRIOR))
        AR::Common::logError("smallSetForIntrinsicPrior.size() == DETECTIONS_FOR_INTRINSIC_PRIOR", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    report.addStat("NumDetectionTimes", float(inputData.patterns.size()));
    // The divisor cannot be zero, because the early return above has already ruled out an input
    // without frames.
    report.addStat("PropStereoDetections", float(seenByAll) / float(inputData.patterns.size()));
    return true;
}

// Sends each pose to the output whose subset contains its time. Both subsets and outputs must
// point to two elements, and input must not be one of the outputs, since those are cleared first.
// A time in both subsets, or an empty subset, puts the pose in both outputs.
void splitPatternTransforms(const SubsetOfTimes* subsets, const AllPatternTransforms& input,
                            AllPatternTransforms* outputs) {
    for (int k = 0; k < 2; ++k) {
        outputs[k].clear();
        outputs[k].resize(input.size());
    }
    for (uint32_t c = 0; c < input.size(); ++c) {
        for (const auto& entry : input[c]) {
            for (int k = 0; k < 2; ++k) {
                if (useThisDetection(subsets[k], entry.first)) outputs[k][c].insert(entry);
            }
        }
    }
}

// Merges the two halves camera by camera and expects their times to be disjoint, logging any time
// found in both. The camera count follows inputs[0]; further cameras in inputs[1] are left out.
void combinePatternTransforms(const AllPatternTransforms* inputs, AllPatternTransforms& output) {
    output = inputs[0];
    for (uint32_t camIdx = 0; camIdx < output.size() && camIdx < inputs[1].size(); ++camIdx) {
        PatternTransforms& patternTransforms = output[camIdx];
        for (const auto& trans : inputs[1][camIdx]) {
            if (!(patternTransforms.find(trans.first) == patternTransforms.end()))
                AR::Common::logError("patternTransforms[camIdx].find(trans.first) == patternTransforms[camIdx].end()",
                                     __FILE__, __PRETTY_FUNCTION__, __LINE__);
            patternTransforms.insert(trans);
        }
    }
}

// Measures how far each position strays from a smooth curve through its neighbours. Valid poses
// are gathered into segments without long gaps, and each point with two neighbours on both sides
// is compared with a prediction from those four.
void computeJitter(const PatternTransforms& poses, const String& name, CalibrationReport& report) {
    double sum = 0.0;
    unsigned count = 0;
    double largest = 0.0;
    AR::Common::Vector<AR::Math::Vec3F> segment;
    auto finishSegment = [&]() {
        const uint32_t n = segment.size();
        for (uint32_t i = 2; n >= 5 && i + 2 < n; ++i) {
            // The weights 2/3 and -1/6 are those of a cubic through four evenly spaced neighbours,
            // evaluated at the middle, so smooth motion gives almost no error. Positions 4, 1, 0,
            // 1, 4 predict 2 * 2/3 - 8 * 1/6 = 0, which matches the middle one.
            const AR::Math::Vec3F q = (segment[i - 1] + segment[i + 1]) * 0.666667f -
                                      (segment[i - 2] + segment[i + 2]) * 0.166667f;
            const double e = double(AR::Math::squaredNorm(AR::Math::Vec3F(segment[i] - q)));
            sum += e;
            // Three coordinates per point, so the RMS is per axis, while largest holds the squared
            // length of a whole error vector.
            count += 3;
            largest = std::max(largest, e);
        }
        segment.clear();
    };
    bool first = true;
    TimeStamp previous;
    for (const auto& entry : poses) {
        if (!entry.second.get() || !entry.second->valid) continue;
        // The segment is closed before the new pose is added, so no prediction spans the gap.
        // Invalid poses do not advance previous, which means a run of them widens the gap as well.
        if (!first && secondsBetween(previous, entry.first) > JITTER_MAX_GAP_SECONDS) finishSegment();
        segment.push_back(entry.second->pose_p2c.translation());
        previous = entry.first;
        first = false;
    }
    // The last segment has no gap after it to close it.
    finishSegment();
    // Without five valid poses in one segment there is nothing to average, and no statistic is
    // added.
    if (count == 0) return;
    const double rms = std::sqrt(sum / double(count));
    if (Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG) {
        const String text = name + ": Trajectory jitter " + VIO::toARString(1000.0 * rms) + "mm. (num " +
                            VIO::toARString(count) + ", max=" + VIO::toARString(1000.0 * std::sqrt(largest)) + "mm)";
        AR_LOG_DEBUG("%s", text.c_str());
    }
    // The statistic keeps the unit of the translations; the factor of 1000 applies to the log text
    // alone.
    report.addStat("ZZ_finalRMSJitter", float(rms));
}

// Two poses are similar when both their positions and their orientations are close. The position
// is tested first, and the negated comparison also rejects a NaN distance.
bool similar(const AR::Math::SE3<float>& a, const AR::Math::SE3<float>& b) {
    const float d = AR::Math::length(AR::Math::Vec3F(a.translation() - b.translation()));
    if (!(d < SIMILAR_METRES)) return false;
    AR::Math::Matrix<float, 3, 3> R = a.rotation() * b.rotation().T();
    const AR::Math::Matrix<float, 3, 3> I(AR::Math::IdentityMatrix(3));
    // One correction step pulls the product back towards a true rotation before its angle is
    // taken, since rounding can leave it slightly off. A matrix scaled by 1.001 comes out scaled
    // by about 0.9999985.
    R = R - (R * (R.T() * R - I)) * 0.5f;
    return VIO::degrees(AR::Math::SO3<float>(R)) < SIMILAR_DEGREES;
}

// Counts records across the constraint sets; printResult doubles the number because each record
// carries two residual values.
unsigned countConstraints(const AR::Math::Optimization::System<float>& system) {
    unsigned n = 0;
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it)
        n += unsigned(it->second->records.size());
    return n;
}

// Returns the RMS residual whether or not anything is logged. The summary also goes to the report
// when one is given, independently of verbose, while the error reduction appears in the debug log
// alone.
float printResult(const String& name, const AR::Math::Optimization::Solver<float>::Result& result,
                  const AR::Math::Optimization::System<float>& system, CalibrationReport* report, bool verbose) {
    const bool logging = verbose && Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG;
    if (logging) {
        const String text = name + " Init err=" + VIO::toARString(double(result.initialError)) +
                            " Final err=" + VIO::toARString(double(result.error)) +
                            " Time=" + VIO::toARString(double(result.time)) +
                            "s, inversions=" + VIO::toARString(unsigned(result.inversions)) + " " + result.describe();
        AR_LOG_DEBUG("%s", text.c_str());
    }
    // An error of 400 over 200 constraints gives sqrt(400 / 400) = 1 pixel.
    const unsigned numConstraints = countConstraints(system);
    // Every constraint is a two-dimensional pixel residual; none gives no finite value.
    const float rms = std::sqrt(result.error / (2.0f * float(numConstraints)));
    // A fall from 400 to 100 gives 75; the value is negative if the error grew, and a zero initial
    // error gives 0 instead of a division by zero.
    const float reduction =
        result.initialError > 0 ? 100.0f * (result.initialError - result.error) / result.initialError : 0.0f;
    // The active variables are read only while the system is marked up to date, so 0 in the
    // summary can also mean that the number was not available.
    const unsigned freeVariables = system.upToDate ? unsigned(system.activeVariables.size()) : 0u;
    const String summary = name + " " + VIO::toARString(numConstraints) + " constraints, " +
                           VIO::toARString(unsigned(system.variables.size())) + " vbles, " +
                           VIO::toARString(freeVariables) + " free vbles, " + VIO::toARString(double(rms)) +
                           " pixels RMS residual. ";
    if (logging) {
        const String text = summary + VIO::toARString(double(reduction)) + "% reduction in error";
        AR_LOG_DEBUG("%s", text.c_str());
    }
    if (report) report->addIntrinsicStats(summary);
    return rms;
}

}  // namespace VIOCalib
