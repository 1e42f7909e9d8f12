/*
 * Holds the timings and counts of a frame in one record, stats, and gives them out in three forms:
 * vectors in index order, a comma-separated log line and a flat float extract. Tables of names and
 * member pointers share one numbering, through which timingOf and countOf feed the vectors and the
 * extract, and readStatsFromBuffer fills the record again. The log line reads its chosen fields
 * directly. The vectors are a copy that changes when updateStatVectors runs, so call it after
 * filling or reading stats. The text buffers belong to the object, but the header flag is shared
 * by the process.
 */
#include "VIO/common/KPI.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

namespace VIO {

namespace {

// Both sizes are in bytes and include the terminating zero, so a log line holds at most 2047
// characters.
constexpr uint32_t kLineBufferSize = 2048;
// A text such as "02:05.250" takes 9 characters and its terminator, which leaves room for long
// running times.
constexpr uint32_t kTimeStampBufferSize = 32;

// Opens the header as well as each line of values, so one search for the tag finds both in a log.
const char* const kTag = "SENSORS_KPI";
// These 15 names must stay in the order of the arguments in writeStats, nine times and then six
// counts, because nothing else ties a column to its value. The leading colon completes the tag, as
// the "%s:" format does for the values.
const char* const kHeaderColumns =
    ":timeSensorPropagate,timeKeypointMatching,timeCameraUpdate,timeTrackOutOfStateFeat,timeGN,timeSWupt,"
    "timeKeypointDetection,timePostTrack,timeUpdateTotal,numTrackedImagePoints,numStateFeaturesBeforeAddition,"
    "numKeypointsMatching,numKeypointsDetected,numSWUpdateMeas,numInertialMeasurements";

// Entry i names the quantity that kTimingFields[i] points to, so an insertion has to be made at
// the same place in both tables. A list longer than NumTimings does not compile, but a shorter one
// does and leaves null names at its end, which the constructor would then turn into strings.
const char* const kTimingNames[KPI::NumTimings] = {"IMU Predict",
                                                   "Camera Predict",
                                                   "Pyramid Building",
                                                   "Sensor Propagate",
                                                   "Predict Features IS",
                                                   "Track Features IS",
                                                   "Update Features IS",
                                                   "Track Features OS",
                                                   "Selection 1D EKF",
                                                   "GN",
                                                   "Feat Addition",
                                                   "SW Update",
                                                   "Keypoint Detection",
                                                   "Reanchoring",
                                                   "Cleanup",
                                                   "Logging",
                                                   "Update Total",
                                                   "Stereo Matching IS",
                                                   "Stereo Matching OS",
                                                   "Update EKF Right Feat IS",
                                                   "Update EKF Left Feat IS",
                                                   "Predict Map Feature Locations",
                                                   "VIO Total Time",
                                                   "Mapper Pretrack",
                                                   "Select Map Features",
                                                   "update slice features",
                                                   "populate slice features",
                                                   "track map features",
                                                   "IRLS",
                                                   "EKF Pose update",
                                                   "realign VIO",
                                                   "Stereo Matching new Keypoints"};

// Follows the numbering of kCountFields in the same way. Its entry 44 is the yes-or-no value,
// which has a name here but no integer field in the other table.
const char* const kCountNames[KPI::NumCounts] = {"Tracked Image Points",
                                                 "State Features Before Addition",
                                                 "State Features Added",
                                                 "Keypoints Matching",
                                                 "Keypoints Detected",
                                                 "SW Update Meas",
                                                 "IMU Measurements",
                                                 "Stereo Match IS",
                                                 "OS Feat Added",
                                                 "OS Feat Added With Stereo",
                                                 "OS Feat Tracked",
                                                 "Total OS Features",
                                                 "IS Features Matching",
                                                 "Map Features",
                                                 "Map Features In Frustrum",
                                                 "Map Features Matching",
                                                 "Map Features Removed Bad",
                                                 "Map Features Removed BackFace",
                                                 "Map Features Removed Far",
                                                 "Stereo Match Map",
                                                 "Triggered Relocalization",
                                                 "Is successfully relocated",
                                                 "Triggered Map Reset",
                                                 "Testing relocated pose",
                                                 "OS Feat Stereo Matched",
                                                 "IS Features",
                                                 "IS Tried Track L",
                                                 "IS Tried Track R",
                                                 "IS Tracked L",
                                                 "IS Tracked R",
                                                 "IS Tried Stereo Match L",
                                                 "Map Tried Track L",
                                                 "Map Tried Track R",
                                                 "Map Tracked L",
                                                 "Map Tracked R",
                                                 "Map Tried Stereo Match L",
                                                 "OOS Tried Track L",
                                                 "OOS Tried Track R",
                                                 "OOS Tracked L",
                                                 "OOS Tracked R",
                                                 "OOS Tried Stereo Match L",
                                                 "All tracked map points",
                                                 "Inliers used for update L",
                                                 "Inliers used for update R",
                                                 "mapFeatScoreZero",
                                                 "mapFeatScoreRelativeLevel"};

// A pointer to member picks a field without being tied to a record; written as s.*field, it works
// on any Stats. That is what lets the loops below replace one statement per field.
typedef float KPI::Stats::*TimingField;
typedef int32_t KPI::Stats::*CountField;

// The record's field of every timing index.
const TimingField kTimingFields[KPI::NumTimings] = {&KPI::Stats::imuPredict,
                                                    &KPI::Stats::cameraPredict,
                                                    &KPI::Stats::pyramidBuilding,
                                                    &KPI::Stats::sensorPropagate,
                                                    &KPI::Stats::predictFeaturesIS,
                                                    &KPI::Stats::trackFeaturesIS,
                                                    &KPI::Stats::updateFeaturesIS,
                                                    &KPI::Stats::trackFeaturesOS,
                                                    &KPI::Stats::selection1DEKF,
                                                    &KPI::Stats::gn,
                                                    &KPI::Stats::featAddition,
                                                    &KPI::Stats::swUpdate,
                                                    &KPI::Stats::keypointDetection,
                                                    &KPI::Stats::reanchoring,
                                                    &KPI::Stats::cleanup,
                                                    &KPI::Stats::logging,
                                                    &KPI::Stats::updateTotal,
                                                    &KPI::Stats::stereoMatchingIS,
                                                    &KPI::Stats::stereoMatchingOS,
                                                    &KPI::Stats::updateEKFRightFeatIS,
                                                    &KPI::Stats::updateEKFLeftFeatIS,
                                                    &KPI::Stats::predictMapFeatureLocations,
                                                    &KPI::Stats::vioTotalTime,
                                                    &KPI::Stats::mapperPretrack,
                                                    &KPI::Stats::selectMapFeatures,
                                                    &KPI::Stats::updateSliceFeatures,
                                                    &KPI::Stats::populateSliceFeatures,
                                                    &KPI::Stats::trackMapFeatures,
                                                    &KPI::Stats::irls,
                                                    &KPI::Stats::ekfPoseUpdate,
                                                    &KPI::Stats::realignVIO,
                                                    &KPI::Stats::stereoMatchingNewKeypoints};

// The record's field of every count index; 44 is the bool and has none.
const CountField kCountFields[KPI::NumCounts] = {&KPI::Stats::trackedImagePoints,
                                                 &KPI::Stats::stateFeaturesBeforeAddition,
                                                 &KPI::Stats::stateFeaturesAdded,
                                                 &KPI::Stats::keypointsMatching,
                                                 &KPI::Stats::keypointsDetected,
                                                 &KPI::Stats::swUpdateMeas,
                                                 &KPI::Stats::imuMeasurements,
                                                 &KPI::Stats::stereoMatchIS,
                                                 &KPI::Stats::osFeatAdded,
                                                 &KPI::Stats::osFeatAddedWithStereo,
                                                 &KPI::Stats::osFeatTracked,
                                                 &KPI::Stats::totalOSFeatures,
                                                 &KPI::Stats::isFeaturesMatching,
                                                 &KPI::Stats::mapFeatures,
                                                 &KPI::Stats::mapFeaturesInFrustrum,
                                                 &KPI::Stats::mapFeaturesMatching,
                                                 &KPI::Stats::mapFeaturesRemovedBad,
                                                 &KPI::Stats::mapFeaturesRemovedBackFace,
                                                 &KPI::Stats::mapFeaturesRemovedFar,
                                                 &KPI::Stats::stereoMatchMap,
                                                 &KPI::Stats::triggeredRelocalization,
                                                 &KPI::Stats::isSuccessfullyRelocated,
                                                 &KPI::Stats::triggeredMapReset,
                                                 &KPI::Stats::testingRelocatedPose,
                                                 &KPI::Stats::osFeatStereoMatched,
                                                 &KPI::Stats::isFeatures,
                                                 &KPI::Stats::isTriedTrackL,
                                                 &KPI::Stats::isTriedTrackR,
                                                 &KPI::Stats::isTrackedL,
                                                 &KPI::Stats::isTrackedR,
                                                 &KPI::Stats::isTriedStereoMatchL,
                                                 &KPI::Stats::mapTriedTrackL,
                                                 &KPI::Stats::mapTriedTrackR,
                                                 &KPI::Stats::mapTrackedL,
                                                 &KPI::Stats::mapTrackedR,
                                                 &KPI::Stats::mapTriedStereoMatchL,
                                                 &KPI::Stats::oosTriedTrackL,
                                                 &KPI::Stats::oosTriedTrackR,
                                                 &KPI::Stats::oosTrackedL,
                                                 &KPI::Stats::oosTrackedR,
                                                 &KPI::Stats::oosTriedStereoMatchL,
                                                 &KPI::Stats::allTrackedMapPoints,
                                                 &KPI::Stats::inliersUsedForUpdateL,
                                                 &KPI::Stats::inliersUsedForUpdateR,
                                                 nullptr,
                                                 &KPI::Stats::mapFeatScoreRelativeLevel};

// Must stay the position of the nullptr in kCountFields. countOf tests for this index before it
// uses the table; if the two drifted apart, a null member pointer would be applied to the record.
constexpr unsigned int kMapFeatScoreZero = 44;

// One position of the float extract: a timing or a count and its index.
struct ExtractEntry {
    // Tells which table index refers to: the counts when true, the timings when false.
    bool isCount;
    unsigned int index;
};

// Position k of the extract: timings 0-16, counts 0-6, timings 17-20, counts 7-10, timing 21.
ExtractEntry extractEntry(unsigned int k) {
    // Each range subtracts its own start and adds the first index of its block. Position 20 is
    // count 3, position 25 is timing 25 - 24 + 17 = 18, position 30 is count 30 - 28 + 7 = 9, and
    // position 32 is timing 21. writeStatsToBuffer and readStatsFromBuffer both depend on this
    // order, so a change makes extracts stored earlier land in the wrong fields.
    if (k < 17) return {false, k};
    if (k < 24) return {true, k - 17};
    if (k < 28) return {false, k - 24 + 17};
    if (k < 32) return {true, k - 28 + 7};
    return {false, 21};
}

// The header of the line is written once per process.
bool g_headerWritten = false;

}  // namespace

KPI::KPI()
    : lineBuffer(new char[kLineBufferSize]),
      lineBufferSize(kLineBufferSize),
      timeStampBuffer(new char[kTimeStampBufferSize]),
      timeStampBufferSize(kTimeStampBufferSize) {
    // Both buffers start as empty strings, so they can be read as text before the first writeStats
    // or getTimeStamp.
    lineBuffer[0] = '\0';
    timeStampBuffer[0] = '\0';
    // The value vectors get their full size here, and updateStatVectors later writes by index
    // without resizing. The name vectors grow by push_back in the same loops, so entry i of a name
    // vector belongs to entry i of its values.
    timingValues.resize(NumTimings);
    countingValues.resize(NumCounts);
    for (uint32_t i = 0; i < NumTimings; ++i) {
        timingValues[i] = 0.0f;
        timingNames.push_back(AR::Common::String(kTimingNames[i]));
    }
    for (uint32_t i = 0; i < NumCounts; ++i) {
        countingValues[i] = 0;
        countingNames.push_back(AR::Common::String(kCountNames[i]));
    }
}

KPI::~KPI() {
    // The buffers came from new[] in the constructor and need the array form of delete.
    delete[] lineBuffer;
    delete[] timeStampBuffer;
}

float KPI::timingOf(const Stats& s, unsigned int index) {
    AR_ASSERT(index < NumTimings);
    // Where the assertion lets the program go on, an index out of range reads as 0 instead of
    // reaching past the table.
    if (index >= NumTimings) return 0.0f;
    return s.*kTimingFields[index];
}

int KPI::countOf(const Stats& s, unsigned int index) {
    AR_ASSERT(index < NumCounts);
    if (index >= NumCounts) return 0;
    // Has to come before the table access, because the table has no field for this index. The bool
    // is reported as 1 or 0 to fit in with the counts.
    if (index == kMapFeatScoreZero) return s.mapFeatScoreZero ? 1 : 0;
    return s.*kCountFields[index];
}

// The flag is not part of an object, so the next writeStats of any KPI writes the header again.
void KPI::resetHeaderForTesting() { g_headerWritten = false; }

// Copies the record as it is now; later changes to stats do not show in the vectors until the next
// call.
void KPI::updateStatVectors() {
    for (uint32_t i = 0; i < NumTimings; ++i) timingValues[i] = timingOf(stats, i);
    for (uint32_t i = 0; i < NumCounts; ++i) countingValues[i] = countOf(stats, i);
}

// Clears the record but not timingValues and countingValues, which keep the last copy. The loops
// reach just the fields listed in the tables, so a field added to Stats outside them needs its own
// line here.
void KPI::clearStats() {
    Stats& s = stats;
    for (const TimingField field : kTimingFields) s.*field = 0.0f;
    for (const CountField field : kCountFields) {
        // Skips the empty entry of the bool, which is cleared by name below.
        if (field) s.*field = 0;
    }
    s.mapFeatScoreZero = false;
    s.timePostTrack = 0.0f;
    s.reserved0 = 0;
    int32_t* const reserved[] = {&s.reserved1, &s.reserved2, &s.reserved3, &s.reserved4,
                                 &s.reserved5, &s.reserved6, &s.reserved7, &s.reserved8};
    for (int32_t* word : reserved) *word = 0;
    // A text that is already empty is left alone, which saves an assignment per frame in the usual
    // case of unused texts.
    if (!s.text.empty()) s.text = AR::Common::String();
    if (!s.text2.empty()) s.text2 = AR::Common::String();
    s.ids.clear();
}

void KPI::writeStats() {
    // The tag and the values go into the line buffer one after the other and
    // then into the line, whose storage a line of about the same length reuses.
    int used = std::snprintf(lineBuffer, lineBufferSize, "%s:", kTag);
    // snprintf returns a negative number on an encoding error; counting it as nothing written
    // keeps the offset below from pointing before the buffer.
    if (used < 0) used = 0;
    // snprintf returns the length it needed, not the length it wrote. The cut keeps used on a
    // valid index, so the remaining size passed to the next call is at least 1.
    if (size_t(used) >= lineBufferSize) used = int(lineBufferSize) - 1;
    // Writing starts on the terminator of the tag, which joins the two texts. "SENSORS_KPI:" has
    // 12 characters, so the values begin at offset 12 with 2036 bytes left. Times get two decimals
    // and counts are plain integers, in the column order of kHeaderColumns.
    int values = std::snprintf(lineBuffer + used, lineBufferSize - size_t(used),
                               "%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,%d",
                               double(stats.sensorPropagate), double(stats.trackFeaturesIS),
                               double(stats.updateFeaturesIS), double(stats.trackFeaturesOS), double(stats.gn),
                               double(stats.swUpdate), double(stats.keypointDetection), double(stats.timePostTrack),
                               double(stats.updateTotal), stats.trackedImagePoints, stats.stateFeaturesBeforeAddition,
                               stats.keypointsMatching, stats.keypointsDetected, stats.swUpdateMeas,
                               stats.imuMeasurements);
    if (values < 0) values = 0;
    // values may also exceed what was written, so the sum is limited to the 2047 characters the
    // buffer can hold before its terminator. With 12 for the tag and 90 for the values, the line
    // takes 102 characters.
    const size_t length = std::min(size_t(used) + size_t(values), size_t(lineBufferSize) - 1);
    line.assign(lineBuffer, AR::Common::String::size_type(length));
    // The header goes out just ahead of the first line of values, whichever object writes it.
    if (!g_headerWritten) {
        g_headerWritten = true;
        const AR::Common::String header = AR::Common::String(kTag) + kHeaderColumns;
        AR_LOG_DEBUG("%s", header.c_str());
    }
    AR_LOG_DEBUG("%s", line.c_str());
}

// Returns the number of floats written, or 0 when sizeBytes is too small for the full extract. The
// size is tested before each float, so a short buffer is filled as far as it goes: with 10 bytes
// two floats are written, then 10 < 12 ends the call with 0. A result of 0 therefore does not mean
// that the buffer is unchanged.
unsigned int KPI::writeStatsToBuffer(float* buffer, unsigned int sizeBytes) const {
    for (unsigned int k = 0; k < NumBufferFloats; ++k) {
        if (sizeBytes < 4 * (k + 1)) return 0;
        const ExtractEntry e = extractEntry(k);
        // Counts travel as floats, which hold whole numbers exactly up to 16777216; larger ones
        // may come back rounded.
        buffer[k] = e.isCount ? float(countOf(stats, e.index)) : timingOf(stats, e.index);
    }
    return NumBufferFloats;
}

// Reads the layout that writeStatsToBuffer writes. Fields are stored one by one, so after a false
// result those before the failing position already hold new values and the later ones still hold
// the old.
bool KPI::readStatsFromBuffer(const float* buffer, unsigned int sizeBytes) {
    for (unsigned int k = 0; k < NumBufferFloats; ++k) {
        if (sizeBytes < 4 * (k + 1)) return false;
        const ExtractEntry e = extractEntry(k);
        if (e.isCount) {
            // Counts 0 to 10 are plain integers; a value no int can hold is refused.
            if (!(buffer[k] >= -2147483648.0f && buffer[k] < 2147483648.0f)) return false;
            // The range test above also refuses NaN, since every comparison with it is false. Its
            // upper limit is exclusive because 2147483648 is the first float past the largest int.
            // The cast drops a fraction, so 3.7 becomes 3. The extract uses counts 0 to 10, so the
            // table's null entry at 44 is not met here.
            stats.*kCountFields[e.index] = static_cast<int32_t>(buffer[k]);
        } else {
            stats.*kTimingFields[e.index] = buffer[k];
        }
    }
    // The record is complete now, but the vectors still hold their earlier copy.
    return true;
}

// Writes the time since the start of the app into timeStampBuffer as minutes, seconds and
// milliseconds, and returns the length that snprintf reports. For t = 125.25 the whole part is 125
// and the rest 0.25, which gives "02:05.250" and 9.
int KPI::getTimeStamp() {
    const double t = AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup();
    const double whole = std::floor(t);
    const long long s = static_cast<long long>(whole);
    const double r = t - whole;
    // Minutes are not carried into hours, so 3725 s shows as "62:05.000". Rounding the
    // milliseconds down keeps them at three digits: 0.9996 s gives 999, where rounding to nearest
    // would give 1000.
    return std::snprintf(timeStampBuffer, timeStampBufferSize, "%02d:%02d.%03d", int(s / 60), int(s % 60),
                         int(std::floor(r * 1000.0)));
}

}  // namespace VIO
