// The default tracker's answer to a debug-data request: a selection of its
// per-frame diagnostics (KPI statistics, pose states, scores, render records of
// its features, the warm-start record it would save now) copied into the
// caller's buffer, in layout version 2 (a header and length-prefixed fields) or
// version 1 (bare fields), and the readers that turn such a buffer back into
// records for the consuming side. All numbers are little-endian, 32 bits wide,
// floats IEEE single precision.
//
// The render lists persist between requests, so that a list too long for one
// buffer is delivered over several. One object per tracker, used on the
// tracker's command thread only.
#ifndef VIO_DEBUGDATA_H
#define VIO_DEBUGDATA_H

#include <cstddef>
#include <cstdint>

#include "AR/Common/Vector.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/features/FeatureInfo.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/common/WarmStartParameters.h"

namespace VIO {

class FullCamera;
class KPI;
class ResetState;
class SensorFusionParameters;
class State;
struct Results;

class DebugData {
public:
    // Request mask bits.
    static constexpr uint64_t KPI_STATS = 0x1;
    static constexpr uint64_t POSE_STATES = 0x2;
    static constexpr uint64_t SCORES = 0x4;
    static constexpr uint64_t IN_STATE_FEATURES = 0x10;
    static constexpr uint64_t OUT_STATE_FEATURES = 0x20;
    static constexpr uint64_t MAP_FEATURES = 0x40;
    static constexpr uint64_t WARM_START = 0x80;
    static constexpr uint64_t CONTINUE_IN_STATE = 0x100;
    static constexpr uint64_t CONTINUE_OUT_STATE = 0x200;
    static constexpr uint64_t CONTINUE_MAP = 0x400;
    static constexpr uint64_t CONTINUE_MAP_ANY_VERSION = 0x10000000;
    static constexpr uint64_t VERSION_2 = 0x80000000;
    static constexpr uint64_t TOP_BYTE = 0xFF00000000000000ull;

    static constexpr uint32_t MAGIC = 0xA5A5A5A5u;
    static constexpr uint32_t VERSION = 201;
    // Readers take versions up to this one as the version-1 layout.
    static constexpr uint32_t LAST_VERSION_1 = 199;

    struct Header {
        uint32_t magic;
        uint32_t version;
        uint64_t mask;
    };

    // The pose states of the last frame: 42 + n words in the buffer.
    struct PoseStates {
        static constexpr unsigned FIXED_WORDS = 42;

        float Rsb[9];
        float Tsb[3];
        float delta;
        float Rsc[9];
        float Tsc[3];
        float GyroBias[3];
        float AccelBias[3];
        float Gravity[3];
        float positionStd[3];
        float velocityStd[3];
        uint32_t numInStateFeatures;
        uint32_t numResets;
        AR::Common::Vector<int32_t> inStateFeatureIds;
    };

    struct Scores {
        float poseQuality;
        float sensorQuality;
        float cameraQuality;
    };

    // What a request reads of the tracker.
    struct Source {
        const Results& results;
        const State& state;
        const InStateFeatureVector& inStateFeatures;
        const ResetState& resetState;
        const KPI& kpi;
        const FeatureInfoVector& featureInfos;
        const OutStateFeaturePtrVector& outStateFeatures;
        const FeatureBasePtrVector& mapFeatures;
        const FullCamera& camera0;
        const SensorFusionParameters& parameters;
    };

    DebugData() : inStateNext(0), outStateNext(0), mapNext(0) {}

    // Bytes written: version 2 when bit 31 of mask is set (0 when size is below
    // the header), else version 1. A null buffer gets nothing.
    size_t write(const Source& source, uint64_t mask, void* buffer, size_t size);
    size_t writeV1(const Source& source, uint64_t mask, void* buffer, size_t size);

    // The pose-states record of n in-state features into out; the number of
    // words (42 + n), or 0 when the record does not fit into bytes.
    static unsigned toBuffer(const Results& results, const InStateFeatureVector& features, int n,
                             const ResetState& resetState, void* out, size_t bytes);

    // Readers. p points at a field (at its byte count in version 2) with bytes
    // left in the buffer from there; on success consumed is the distance to the
    // next field. False on any size, alignment, magic or value violation, with
    // consumed untouched.
    static bool toHeader(const void* buffer, unsigned size, unsigned& version, uint64_t& mask, unsigned& consumed);
    static bool toKPIs(unsigned version, const void* p, unsigned bytes, KPI& kpi, unsigned& consumed);
    static bool toPoseStates(unsigned version, const void* p, unsigned bytes, PoseStates& out, unsigned& consumed);
    static bool toScores(unsigned version, const void* p, unsigned bytes, Scores& out, unsigned& consumed);
    static bool toRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped,
                             AR::Common::Vector<InStateFeatureRenderInfo>& list, unsigned& consumed, bool& complete);
    static bool toRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped,
                             AR::Common::Vector<OutStateFeatureRenderInfo>& list, unsigned& consumed, bool& complete);
    static bool toRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped,
                             AR::Common::Vector<MapFeatureRenderInfo>& list, unsigned& consumed, bool& complete);
    static bool toWarmStart(unsigned version, const void* p, unsigned bytes, WarmStartParams& out,
                            unsigned& consumed);

    const AR::Common::Vector<InStateFeatureRenderInfo>& getInStateList() const { return inStateList; }
    const AR::Common::Vector<OutStateFeatureRenderInfo>& getOutStateList() const { return outStateList; }
    const AR::Common::Vector<MapFeatureRenderInfo>& getMapList() const { return mapList; }

private:
    void refillMapList(const Source& source);

    AR::Common::Vector<InStateFeatureRenderInfo> inStateList;
    uint32_t inStateNext;
    AR::Common::Vector<OutStateFeatureRenderInfo> outStateList;
    uint32_t outStateNext;
    AR::Common::Vector<MapFeatureRenderInfo> mapList;
    uint32_t mapNext;
};

static_assert(sizeof(DebugData::Header) == 16, "debug-data header");
static_assert(offsetof(DebugData::Header, version) == 4, "debug-data header");
static_assert(offsetof(DebugData::Header, mask) == 8, "debug-data header");
static_assert(sizeof(DebugData::Scores) == 12, "debug-data scores");
static_assert(offsetof(DebugData::PoseStates, numInStateFeatures) == 160, "pose states: 40 words before n");
static_assert(sizeof(WarmStartParams) == 232, "warm-start field");

}  // namespace VIO

#endif
