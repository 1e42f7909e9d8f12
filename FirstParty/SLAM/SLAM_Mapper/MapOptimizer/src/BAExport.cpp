// The prepared bundle-adjustment problem as text: solver settings, poses with
// their constant flags, points with their semi-constant flags and one line per
// observation, in the streamed form (hexadecimal floats, read back exactly) or
// in the builder's form (poses as SE3 logarithms, "%f").
#include "SLAM/Mapper/MapOptimizer/BA.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"
#include "arFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

namespace {

typedef AR::Common::Vector<BA::IndexPointerPair> PairVector;

// Copies the address-to-index map into out in ascending index order. The writers print poses and
// points in this order, so a reader can match the indices in an observation line to the position
// of a pose or point in its block. The old content of out is dropped, which lets one vector serve
// for the poses and then for the points.
void sortedPairs(const AR::Common::FlatMap<const void*, int>& added, PairVector& out) {
    out.clear();
    out.reserve(added.size());
    for (AR::Common::FlatMap<const void*, int>::const_iterator it = added.begin(); it != added.end(); ++it) {
        BA::IndexPointerPair pair;
        pair.index = uint32_t(it->second);
        pair.pointer = it->first;
        out.push_back(pair);
    }
    std::sort(out.begin(), out.end(),
              [](const BA::IndexPointerPair& a, const BA::IndexPointerPair& b) { return a.index < b.index; });
}

// The SE3 logarithm of the builder form: w the rotation vector, u = t - w x t / 2
// + c * w x (w x t), c = (1 - h / tan h) / theta^2, h = theta / 2.
void poseLogarithm(const Pose& pose, float u[3], float w[3]) {
    AR::Math::Vector<float, 3> axis;
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(pose.rotation(), axis, angle);
    const AR::Math::Vector<float, 3> wv = axis * angle;
    const AR::Math::Vector<float, 3>& t = pose.translation();
    const float h = 0.5f * angle;
    const float tanH = std::tan(h);
    AR::Math::Vector<float, 3> uv = t;
    // At angle zero tan h is 0 as well, and h / tan h would be 0 / 0. The test then leaves u equal
    // to t, which is the limit of the closed form for a vanishing rotation.
    if (tanH > 0.0f && h / tanH > 0.0f) {
        const float c = (1.0f - h / tanH) / (angle * angle);
        const AR::Math::Vector<float, 3> wt = AR::Math::cross(wv, t);
        // For w = (0, 0, 0.5) and t = (1, 0, 0): h = 0.25, c is about 0.08368, w x t = (0, 0.5, 0)
        // and w x (w x t) = (-0.25, 0, 0), so u is about (0.979079, -0.25, 0).
        uv = t - 0.5f * wt + c * AR::Math::cross(wv, wt);
    }
    for (int i = 0; i < 3; ++i) {
        u[i] = uv.getItem(i);
        w[i] = wv.getItem(i);
    }
}

}  // namespace

// Both forms write the state that prepare() left in the members and change no pose or point. A
// null name is refused before anything is opened. Without a preceding prepare() the maps are empty
// and the result is a file with zero counts.
bool BA::exportInputToFile(const char* fileName, bool streamed) {
    if (!fileName) return false;
    return streamed ? exportStreamed(fileName) : exportBuilderForm(fileName);
}

bool BA::exportStreamed(const char* fileName) {
    const ARFilePath path = {fileName, nullptr};
    FILE* file = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
    if (!file) {
        AR_LOG_ERROR("BA::exportInputToFile(): Cannot open %s for writing", fileName);
        return false;
    }
    char buffer[4096];
    // The buffer has to be set before the first output and must outlive the stream, so the file is
    // closed in this function on the way out, while the array still exists.
    std::setvbuf(file, buffer, _IOFBF, sizeof(buffer));
    const SolverSettings& s = solverSettings;
    // Widening a float to double is exact and "%a" prints that value without rounding, which is
    // why strtof() gets the same float back. The seven settings are followed by a blank line, so
    // the counts stand on the third line.
    std::fprintf(file, "%a %a %a %d %u %a %a\n\n", double(s.errorBound), double(s.relErrorThreshold),
                 double(s.maxDeltaThreshold), s.innerLoops ? 1 : 0, s.maxNumIterations, double(s.initRegularization),
                 double(s.timeOut));
    // The third count is taken from the active measurements before the loop below leaves some out.
    // It is therefore an upper bound for the observation lines: three measurements, one of them
    // without a pose index, give the count 3 and two lines.
    std::fprintf(file, "%u %u %u\n", unsigned(addedPoses.size()), unsigned(addedPoints.size()),
                 unsigned(activeMeasurements.size()));

    PairVector pairs;
    sortedPairs(addedPoses, pairs);
    for (unsigned i = 0; i < pairs.size(); ++i) {
        const SourceKeyframe* kf = static_cast<const SourceKeyframe*>(pairs[i].pointer);
        const Pose& pose = kf->getPose();
        // Each pose takes four lines: three rows of rotation and translation, [R | t], and then
        // the constant flag on a line of its own.
        for (int r = 0; r < 3; ++r) {
            std::fprintf(file, "%a %a %a %a\n", double(pose.rotation().getItem(r, 0)),
                         double(pose.rotation().getItem(r, 1)), double(pose.rotation().getItem(r, 2)),
                         double(pose.translation().getItem(r)));
        }
        std::fprintf(file, "%d\n", constantPoses.find(pairs[i].pointer) != constantPoses.end() ? 1 : 0);
    }
    sortedPairs(addedPoints, pairs);
    for (unsigned i = 0; i < pairs.size(); ++i) {
        const SourceMapPoint* point = static_cast<const SourceMapPoint*>(pairs[i].pointer);
        const AR::Math::Vec3F& p = point->getPosition();
        // The set is keyed by non-const pointers. The cast serves the lookup alone; the point is
        // not modified.
        SourceMapPoint* key = const_cast<SourceMapPoint*>(point);
        std::fprintf(file, "%a %a %a %d\n", double(p.getItem(0)), double(p.getItem(1)), double(p.getItem(2)),
                     semiConstantMapPoints.find(key) != semiConstantMapPoints.end() ? 1 : 0);
    }
    for (unsigned i = 0; i < activeMeasurements.size(); ++i) {
        const ActiveMeasurement& m = activeMeasurements[i];
        // Measurements hold addresses, the file holds indices. The two maps translate one into the
        // other, so an observation line refers to the pose and point blocks written above.
        AR::Common::FlatMap<const void*, int>::const_iterator poseIt = addedPoses.find(m.keyframe);
        AR::Common::FlatMap<const void*, int>::const_iterator pointIt = addedPoints.find(m.mapPoint);
        AR_ASSERT(poseIt != addedPoses.end());
        AR_ASSERT(pointIt != addedPoints.end());
        // A measurement that got no term has no indices: its line is left out.
        if (poseIt == addedPoses.end() || pointIt == addedPoints.end()) continue;
        std::fprintf(file, "%d %d %a %a\n", poseIt->second, pointIt->second,
                     double(m.observation->posCam.getItem(0)), double(m.observation->posCam.getItem(1)));
    }
    // The error state has to be read while the stream is still open. fclose() flushes the rest of
    // the buffer and can fail by itself, so both results count; it stands first in the condition
    // so that the file is closed even after an earlier write error.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) {
        AR_LOG_ERROR("BA::exportInputToFile(): Cannot write %s", fileName);
        return false;
    }
    return true;
}

// Collects the whole text in report and opens the file afterwards. There is no settings line here,
// and a pose takes one line of six numbers and a flag instead of four lines.
bool BA::exportBuilderForm(const char* fileName) {
    report.clear();
    // The third count is the number of projection terms, not of active measurements as in the
    // streamed form.
    report.appendFormated("%d %d %d\n", int(addedPoses.size()), int(addedPoints.size()),
                          int(derivedProjectionCosts.size()));
    PairVector pairs;
    sortedPairs(addedPoses, pairs);
    for (unsigned i = 0; i < pairs.size(); ++i) {
        const SourceKeyframe* kf = static_cast<const SourceKeyframe*>(pairs[i].pointer);
        float u[3];
        float w[3];
        poseLogarithm(kf->getPose(), u, w);
        // "%f" keeps six decimals, so values are rounded: 0.0000001 is written as 0.000000. This
        // form does not restore the floats exactly.
        for (int k = 0; k < 3; ++k) report.appendFormated("%f ", double(u[k]));
        for (int k = 0; k < 3; ++k) report.appendFormated("%f ", double(w[k]));
        report.appendFormated("%d\n", constantPoses.find(pairs[i].pointer) != constantPoses.end() ? 1 : 0);
    }
    sortedPairs(addedPoints, pairs);
    for (unsigned i = 0; i < pairs.size(); ++i) {
        const SourceMapPoint* point = static_cast<const SourceMapPoint*>(pairs[i].pointer);
        const AR::Math::Vec3F& p = point->getPosition();
        for (int k = 0; k < 3; ++k) report.appendFormated("%f ", double(p.getItem(k)));
        SourceMapPoint* key = const_cast<SourceMapPoint*>(point);
        report.appendFormated("%d\n", semiConstantMapPoints.find(key) != semiConstantMapPoints.end() ? 1 : 0);
    }
    for (unsigned i = 0; i < activeMeasurements.size(); ++i) {
        const ActiveMeasurement& m = activeMeasurements[i];
        AR::Common::FlatMap<const void*, int>::const_iterator poseIt = addedPoses.find(m.keyframe);
        AR::Common::FlatMap<const void*, int>::const_iterator pointIt = addedPoints.find(m.mapPoint);
        AR_ASSERT(poseIt!=addedPoses.end());
        AR_ASSERT(pointIt!=addedPoints.end());
        // As in the streamed form, a measurement whose keyframe or point has no index is skipped,
        // since there is nothing to print for it.
        if (poseIt == addedPoses.end() || pointIt == addedPoints.end()) continue;
        report.appendFormated("%d %d %f %f\n", poseIt->second, pointIt->second,
                              double(m.observation->posCam.getItem(0)), double(m.observation->posCam.getItem(1)));
    }
    const ARFilePath path = {fileName, nullptr};
    FILE* file = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
    if (!file) {
        AR_LOG_ERROR("BA::exportInputToFile(): Cannot open %s for writing", fileName);
        return false;
    }
    const size_t length = std::strlen(report.getText());
    const size_t written = std::fwrite(report.getText(), 1, length, file);
    // fclose() comes first so that the file is closed even when fwrite() wrote less than the full
    // length.
    if (std::fclose(file) != 0 || written != length) {
        AR_LOG_ERROR("BA::exportInputToFile(): Cannot write %s", fileName);
        return false;
    }
    return true;
}

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
