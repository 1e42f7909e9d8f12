// The per-frame key performance indicators of a tracker: 32 stage timings in
// milliseconds and 46 counts. The stages write the frame's record (Stats) while
// the frame runs; updateStatVectors snapshots it into the named value vectors
// the result log reads, writeStats logs one "SENSORS_KPI" line, and a fixed
// 33-float extract travels in the debug-data buffer. One KPI per tracker, used
// on the tracker's frame thread only.
#ifndef VIO_KPI_H
#define VIO_KPI_H

#include <cstdint>

#include "AR/Common/FlatSet.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"

namespace VIO {

class KPI {
public:
    static constexpr unsigned int NumBufferFloats = 33;
    static constexpr unsigned int NumTimings = 32;
    static constexpr unsigned int NumCounts = 46;

    // One field per statistic (the index in the name tables in the comment), in
    // the record's fixed order; the reserved words and the texts belong to the
    // stages that write them. A field added here is cleared in clearStats too.
    struct Stats {
        float imuPredict = 0.0f;     // timing 0
        float cameraPredict = 0.0f;  // timing 1
        AR::Common::String text;
        float trackFeaturesIS = 0.0f;       // timing 5
        float stereoMatchingIS = 0.0f;      // timing 17
        float stereoMatchingOS = 0.0f;      // timing 18
        float updateFeaturesIS = 0.0f;      // timing 6
        float updateEKFLeftFeatIS = 0.0f;   // timing 20
        float updateEKFRightFeatIS = 0.0f;  // timing 19
        float pyramidBuilding = 0.0f;       // timing 2
        float trackFeaturesOS = 0.0f;       // timing 7
        float predictFeaturesIS = 0.0f;     // timing 4
        float featAddition = 0.0f;          // timing 10
        float swUpdate = 0.0f;              // timing 11
        float keypointDetection = 0.0f;     // timing 12
        float sensorPropagate = 0.0f;       // timing 3
        uint32_t reserved0 = 0;
        float gn = 0.0f;                          // timing 9
        float reanchoring = 0.0f;                 // timing 13
        float selection1DEKF = 0.0f;              // timing 8
        float cleanup = 0.0f;                     // timing 14
        float logging = 0.0f;                     // timing 15
        float updateTotal = 0.0f;                 // timing 16
        float timePostTrack = 0.0f;               // printed in the line only
        float vioTotalTime = 0.0f;                // timing 22
        float mapperPretrack = 0.0f;              // timing 23
        float predictMapFeatureLocations = 0.0f;  // timing 21
        float selectMapFeatures = 0.0f;           // timing 24
        float updateSliceFeatures = 0.0f;         // timing 25
        float populateSliceFeatures = 0.0f;       // timing 26
        float trackMapFeatures = 0.0f;            // timing 27
        float irls = 0.0f;                        // timing 28
        float ekfPoseUpdate = 0.0f;               // timing 29
        float realignVIO = 0.0f;                  // timing 30
        float stereoMatchingNewKeypoints = 0.0f;  // timing 31
        int32_t stateFeaturesBeforeAddition = 0;  // count 1
        int32_t stateFeaturesAdded = 0;           // count 2
        int32_t keypointsDetected = 0;            // count 4
        int32_t swUpdateMeas = 0;                 // count 5
        int32_t imuMeasurements = 0;              // count 6
        int32_t osFeatAdded = 0;                  // count 8
        int32_t osFeatAddedWithStereo = 0;        // count 9
        int32_t totalOSFeatures = 0;              // count 11
        int32_t isFeaturesMatching = 0;           // count 12
        int32_t isFeatures = 0;                   // count 25
        int32_t keypointsMatching = 0;            // count 3
        int32_t isTriedTrackL = 0;                // count 26
        int32_t isTriedTrackR = 0;                // count 27
        int32_t isTriedStereoMatchL = 0;          // count 30
        int32_t reserved1 = 0;
        int32_t isTrackedL = 0;     // count 28
        int32_t isTrackedR = 0;     // count 29
        int32_t stereoMatchIS = 0;  // count 7
        int32_t reserved2 = 0;
        int32_t trackedImagePoints = 0;    // count 0
        int32_t osFeatTracked = 0;         // count 10
        int32_t oosTriedTrackL = 0;        // count 36
        int32_t oosTriedTrackR = 0;        // count 37
        int32_t oosTriedStereoMatchL = 0;  // count 40
        int32_t reserved3 = 0;
        int32_t oosTrackedL = 0;          // count 38
        int32_t oosTrackedR = 0;          // count 39
        int32_t osFeatStereoMatched = 0;  // count 24
        int32_t reserved4 = 0;
        int32_t mapFeatures = 0;           // count 13
        int32_t mapFeaturesMatching = 0;   // count 15
        int32_t mapTriedTrackL = 0;        // count 31
        int32_t mapTriedTrackR = 0;        // count 32
        int32_t mapTriedStereoMatchL = 0;  // count 35
        int32_t reserved5 = 0;
        int32_t mapTrackedL = 0;     // count 33
        int32_t mapTrackedR = 0;     // count 34
        int32_t stereoMatchMap = 0;  // count 19
        int32_t reserved6 = 0;
        int32_t allTrackedMapPoints = 0;         // count 41
        int32_t mapFeaturesInFrustrum = 0;       // count 14
        int32_t mapFeaturesRemovedBad = 0;       // count 16
        int32_t mapFeaturesRemovedBackFace = 0;  // count 17
        int32_t mapFeaturesRemovedFar = 0;       // count 18
        int32_t reserved7 = 0;
        AR::Common::String text2;
        int32_t triggeredRelocalization = 0;  // count 20
        int32_t isSuccessfullyRelocated = 0;  // count 21
        int32_t triggeredMapReset = 0;        // count 22
        int32_t testingRelocatedPose = 0;     // count 23
        AR::Common::FlatSet<int> ids;
        int32_t reserved8 = 0;
        int32_t inliersUsedForUpdateL = 0;      // count 42
        int32_t inliersUsedForUpdateR = 0;      // count 43
        int32_t mapFeatScoreRelativeLevel = 0;  // count 45
        bool mapFeatScoreZero = false;          // count 44
    };

    KPI();
    ~KPI();
    KPI(const KPI&) = delete;
    KPI& operator=(const KPI&) = delete;

    // Every field of the record back to its start, the texts and the id set
    // emptied: what a fresh record holds, without the allocations a fresh one
    // costs (its set's buckets), so that a frame's start allocates nothing.
    void clearStats();
    // Copies the record into the two value vectors (the latest frame only).
    void updateStatVectors();
    // Composes the "SENSORS_KPI" line and logs it at DEBUG; the column header
    // once per process.
    void writeStats();
    // The 33-float extract; 33 when it fit, else 0 with the positions that fit written.
    unsigned int writeStatsToBuffer(float* buffer, unsigned int sizeBytes) const;
    // The inverse; false at the first position that does not fit or at a count
    // that no int holds (NaN, out of range).
    bool readStatsFromBuffer(const float* buffer, unsigned int sizeBytes);
    // "mm:ss.mmm" since the library's start-up into the time-stamp buffer; the
    // formatting result.
    int getTimeStamp();

    Stats& getStats() { return stats; }
    const Stats& getStats() const { return stats; }
    const AR::Common::Vector<float>& getTimingValues() const { return timingValues; }
    const AR::Common::Vector<int>& getCountingValues() const { return countingValues; }
    const AR::Common::Vector<AR::Common::String>& getTimingNames() const { return timingNames; }
    const AR::Common::Vector<AR::Common::String>& getCountingNames() const { return countingNames; }
    const AR::Common::String& getLine() const { return line; }
    const char* getTimeStampText() const { return timeStampBuffer; }

    // The statistic of a table index, read from the record.
    static float timingOf(const Stats& stats, unsigned int index);
    static int countOf(const Stats& stats, unsigned int index);
    // The column header is logged once per process; tests see it again.
    static void resetHeaderForTesting();

private:
    AR::Common::Vector<float> timingValues;
    AR::Common::Vector<int> countingValues;
    AR::Common::Vector<AR::Common::String> timingNames;
    AR::Common::Vector<AR::Common::String> countingNames;
    Stats stats;
    char* lineBuffer;
    uint32_t lineBufferSize;
    char* timeStampBuffer;
    uint32_t timeStampBufferSize;
    AR::Common::String line;
};

}  // namespace VIO

#endif
