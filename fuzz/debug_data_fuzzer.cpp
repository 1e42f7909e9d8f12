// Debug-data buffers as the consuming side reads them: the header, then each
// field the mask names in bit order, with the readers of VIO::DebugData (KPI
// statistics, pose states, scores, the three render lists, the warm-start
// record) in the version the header gives, or as bare version-1 fields.
#include "FuzzSupport.h"
#include "VIO/trackers/DebugData.h"
#include "VIO/common/KPI.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

namespace {

// Reads the fields of mask from p on, as a consumer does, until one fails.
void readFields(unsigned version, uint64_t mask, const uint8_t* p, unsigned bytes) {
    unsigned at = 0;
    unsigned consumed = 0;
    bool skipped = false, complete = false;
    VIO::KPI kpi;
    VIO::DebugData::PoseStates pose;
    VIO::DebugData::Scores scores;
    AR::Common::Vector<VIO::InStateFeatureRenderInfo> inState;
    AR::Common::Vector<VIO::OutStateFeatureRenderInfo> outState;
    AR::Common::Vector<VIO::MapFeatureRenderInfo> map;
    VIO::WarmStartParams warm;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(mask & (uint64_t(1) << bit)) || at > bytes) continue;
        const uint8_t* field = p + at;
        const unsigned left = bytes - at;
        bool ok = false;
        switch (bit) {
            case 0: ok = VIO::DebugData::toKPIs(version, field, left, kpi, consumed); break;
            case 1: ok = VIO::DebugData::toPoseStates(version, field, left, pose, consumed); break;
            case 2: ok = VIO::DebugData::toScores(version, field, left, scores, consumed); break;
            case 4: ok = VIO::DebugData::toRenderInfo(version, field, left, skipped, inState, consumed, complete); break;
            case 5: ok = VIO::DebugData::toRenderInfo(version, field, left, skipped, outState, consumed, complete); break;
            case 6: ok = VIO::DebugData::toRenderInfo(version, field, left, skipped, map, consumed, complete); break;
            case 7: ok = VIO::DebugData::toWarmStart(version, field, left, warm, consumed); break;
            default: continue;
        }
        if (!ok) return;
        at += consumed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // Mode byte: bit 0 reads bare version-1 fields with the mask of the next
    // byte, bit 1 shifts the buffer off 4-byte alignment.
    const uint8_t mode = data[0];
    std::vector<uint8_t> storage(size + 4);
    uint8_t* buffer = storage.data() + ((mode & 2) ? 1 : 0);
    std::memcpy(buffer, data + 1, size - 1);
    const unsigned bytes = unsigned(size - 1);
    if (mode & 1) {
        if (bytes < 1) return 0;
        readFields(1, buffer[0], buffer + 1, bytes - 1);
        return 0;
    }
    unsigned version = 0, consumed = 0;
    uint64_t mask = 0;
    if (!VIO::DebugData::toHeader(buffer, bytes, version, mask, consumed)) return 0;
    readFields(version, mask, buffer + consumed, bytes - consumed);
    return 0;
}
