/*
 * Packs a frame's tracker state into a byte buffer and parses such buffers back. A request without
 * the VERSION_2 bit gives bare values in a fixed order with no header; with it, each field carries
 * its byte count and a header in front says which fields are there. The lists of render records
 * and their cursors outlive a call in version 2, so that a list too long for one buffer goes on in
 * the next when the request has the continue bit; version 1 does this for map features only. The
 * readers work one field at a time and give back the bytes consumed, by which the caller steps to
 * the next field, so every size and order here must agree between writer and reader.
 */
#include "VIO/trackers/DebugData.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/KPI.h"
#include "VIO/filter/ResetState.h"
#include "VIO/features/Results.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"
#include "VIO/trackers/Visualization.h"

namespace VIO {

namespace {

typedef unsigned char Byte;

// The writer puts the magic at byte 0, the version at 4 and the 64-bit mask at 8, so Header must
// span at least 16 bytes.
constexpr size_t kHeaderBytes = sizeof(DebugData::Header);
constexpr size_t kKPIBytes = 4 * KPI::NumBufferFloats;
constexpr size_t kWarmStartBytes = sizeof(WarmStartParams);

// The caller's buffer may have any alignment: every store and load is a copy.
void storeU32(Byte* p, uint32_t v) { std::memcpy(p, &v, 4); }
void storeF32(Byte* p, float v) { std::memcpy(p, &v, 4); }
uint32_t loadU32(const Byte* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float loadF32(const Byte* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Null passes this test, so the readers that use it still need a null check of their own.
bool isAligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// A float of the buffer that must hold a count: refused when NaN, negative or
// beyond limit.
bool countFromFloat(float f, double limit, uint32_t& out) {
    // The comparison is negated so that NaN, which compares false with everything, is refused too.
    // The limit is compared as a double: as a float, the largest uint32_t would round up to
    // 4294967296 and let that value through to a cast that cannot hold it. A fraction is cut off,
    // so 2.7 counts as 2.
    if (!(f >= 0.0f) || double(f) > limit) return false;
    out = uint32_t(f);
    return true;
}

// The write cursor of version 2: where the next field's byte count goes, the
// bytes left after it and the header's mask of fields written.
struct WriteState {
    Byte* fieldStart;
    size_t bytesLeft;
    uint64_t mask;

    // Unsigned, so it wraps to a huge number when fewer than 4 bytes are left; callers test
    // bytesLeft first.
    size_t getFieldBytesAvailable() const { return bytesLeft - 4; }
    Byte* payload() const { return fieldStart + 4; }
    // Called once the payload is in place. Until then neither the cursor nor the mask has moved,
    // so a field given up halfway leaves no trace: the next one is written over it. n must not
    // exceed getFieldBytesAvailable().
    void endField(unsigned bit, size_t n) {
        storeU32(fieldStart, uint32_t(n));
        fieldStart += 4 + n;
        bytesLeft -= 4 + n;
        mask |= uint64_t(1) << bit;
    }
};

// Version 2: the payload of a field and its length, with the count word's 4
// bytes; version 1: everything from p.
bool fieldPayload(unsigned version, const void* p, unsigned bytes, const Byte*& payload, uint64_t& n,
                  unsigned& countBytes) {
    // On success n is the field's own length in version 2 but all the remaining bytes in version
    // 1, so callers may only test that n is large enough, not that it matches.
    if (!p) return false;
    const Byte* b = static_cast<const Byte*>(p);
    if (version <= DebugData::LAST_VERSION_1) {
        payload = b;
        n = bytes;
        countBytes = 0;
        return true;
    }
    if (bytes < 4) return false;
    n = loadU32(b);
    // n is 64 bits wide, so the sum cannot wrap: a count word of 0xFFFFFFFF gives 4294967299, more
    // than bytes can be, and is refused.
    if (4 + n > bytes) return false;
    payload = b + 4;
    countBytes = 4;
    return true;
}

template <class R>
void copyRecords(Byte* to, const AR::Common::Vector<R>& list, uint32_t first, uint32_t k) {
    // With k at 0 the list may be empty or first may be its size, so no element is addressed then.
    if (k > 0) std::memcpy(to, &list[first], size_t(k) * sizeof(R));
}

// Records [cursor, cursor + k) of a list as a version-2 field: the list size,
// then as many records as fit.
template <class R>
void writeListV2(WriteState& ws, unsigned bit, const AR::Common::Vector<R>& list, uint32_t& cursor) {
    // The count word and the list size need 8 bytes. With less, the cursor stays and the mask bit
    // remains clear, so the records can still go out in a later buffer.
    if (ws.bytesLeft < 8) return;
    const uint32_t remaining = cursor < list.size() ? list.size() - cursor : 0;
    // Whole records only: with 108 bytes left and records of 24 bytes, room is 100 / 24 = 4, and
    // the last 4 bytes stay free for later fields.
    const size_t room = (ws.bytesLeft - 8) / sizeof(R);
    const uint32_t k = room < remaining ? uint32_t(room) : remaining;
    // The size of the whole list, not k: the reader compares it with what it has gathered so far
    // to know whether more is to come.
    storeU32(ws.payload(), list.size());
    copyRecords(ws.payload() + 4, list, cursor, k);
    cursor += k;
    ws.endField(bit, 4 + size_t(k) * sizeof(R));
}

// A whole list as a version-1 field: the count as a float and the records, or
// -1.0 alone when they do not fit.
template <class R>
void writeListV1(Byte*& at, size_t& left, const AR::Common::Vector<R>& list, const char* noSpace) {
    if (left < 4) {
        AR_LOG_ERROR("%s", noSpace);
        return;
    }
    const size_t bytes = 4 + size_t(list.size()) * sizeof(R);
    if (bytes > left) {
        // A list is not split here. The negative count stands where the number of records would,
        // and the reader takes it as a field of 4 bytes without records.
        storeF32(at, -1.0f);
        at += 4;
        left -= 4;
        return;
    }
    storeF32(at, float(list.size()));
    copyRecords(at + 4, list, 0, list.size());
    at += bytes;
    left -= bytes;
}

// The 232-byte warm-start record as it would be saved now.
void fillWarmStart(const DebugData::Source& source, Byte* to) {
    WarmStartParams record;
    // Zeroed first, so that padding and whatever updateParams leaves alone do not carry stack
    // contents into the buffer.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    WarmStartParameters wrapper(&record);
    const Mnxn& P = source.state.getCovariance();
    SFTypeVector diagonal;
    diagonal.resize(MAX_STATE_SIZE);
    // Only the variances are handed over, not the covariances between states.
    for (size_t i = 0; i < size_t(MAX_STATE_SIZE); ++i) diagonal.getItem(i) = P[i][i];
    wrapper.updateParams(source.parameters, source.state, diagonal, true);
    std::memcpy(to, &record, sizeof record);
}

// 12 bytes in the order in which toScores copies them straight into Scores.
void writeScores(Byte* to, const Results& results) {
    storeF32(to, results.trackingStatus.pose_quality);
    storeF32(to + 4, results.trackingStatus.sensor_quality);
    storeF32(to + 8, results.trackingStatus.camera_quality);
}

template <class R>
bool readListV2(unsigned version, const Byte* payload, uint64_t n, unsigned countBytes, bool& skipped,
                AR::Common::Vector<R>& list, unsigned& consumed, bool& complete) {
    // A version newer than version 1 but not this one may lay its records out differently. The
    // field is stepped over by its byte count and reported as skipped; list and complete are not
    // touched.
    if (version != DebugData::VERSION) {
        skipped = true;
        consumed = unsigned(countBytes + n);
        return true;
    }
    if (n < 4) return false;
    const uint32_t total = loadU32(payload);
    // The number of records comes from the field's length, since total counts the whole list and
    // may exceed what this buffer holds.
    const uint32_t k = uint32_t((n - 4) / sizeof(R));
    const uint32_t start = list.size();
    // Records are appended, so the caller passes the same list for each continued buffer and an
    // empty one for a new list. With a total of 10, a first buffer of 6 leaves complete false and
    // a second of 4 makes it true.
    list.resize(start + k);
    if (k > 0) std::memcpy(static_cast<void*>(&list[start]), payload + 4, size_t(k) * sizeof(R));
    complete = list.size() == total;
    consumed = 8 + k * unsigned(sizeof(R));
    return true;
}

template <class R>
bool readWholeListV1(const void* p, unsigned bytes, AR::Common::Vector<R>& list, unsigned& consumed,
                     bool& complete) {
    // Unlike the version 2 reader, this one starts the list afresh, as a version 1 field holds all
    // of it or nothing.
    list.clear();
    if (!p || bytes < 4 || !isAligned4(p)) return false;
    const Byte* b = static_cast<const Byte*>(p);
    const float count = loadF32(b);
    // The writer's -1.0 for a list that did not fit, or NaN: the list stays empty and complete is
    // not set.
    if (!(count >= 0.0f)) {
        consumed = 4;
        return true;
    }
    uint32_t n = 0;
    // The count is checked against the bytes at hand before the resize, so a false one can neither
    // cause a huge allocation nor a read past the field. With 100 bytes and records of 24, the
    // limit is 96 / 24 = 4 and a count of 5 is refused.
    if (!countFromFloat(count, double(bytes - 4) / double(sizeof(R)), n)) return false;
    list.resize(n);
    if (n > 0) std::memcpy(static_cast<void*>(&list[0]), b + 4, size_t(n) * sizeof(R));
    complete = true;
    consumed = 4 + n * unsigned(sizeof(R));
    return true;
}

template <class R>
bool readRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped, AR::Common::Vector<R>& list,
                    unsigned& consumed, bool& complete) {
    skipped = false;
    if (version <= DebugData::LAST_VERSION_1) return readWholeListV1(p, bytes, list, consumed, complete);
    const Byte* payload = nullptr;
    uint64_t n = 0;
    unsigned countBytes = 0;
    if (!fieldPayload(version, p, bytes, payload, n, countBytes)) return false;
    return readListV2(version, payload, n, countBytes, skipped, list, consumed, complete);
}

}  // namespace

// Both versions share this list and cursor. Refilling projects the features with the current
// camera pose; a continued list keeps the projections of the frame it was filled in.
void DebugData::refillMapList(const Source& source) {
    Visualization::getMapFeatures(source.mapFeatures, 0, source.camera0, source.results.cameraPose, mapList);
    mapNext = 0;
}

size_t DebugData::write(const Source& source, uint64_t mask, void* buffer, size_t size) {
    if (!(mask & VERSION_2)) return writeV1(source, mask, buffer, size);
    // The buffer comes from the remote caller: without one nothing is written.
    if (size < kHeaderBytes || !buffer) return 0;
    // Field lengths are stored in 32 bits, so no more of the buffer than that is used.
    if (size > std::numeric_limits<uint32_t>::max()) size = std::numeric_limits<uint32_t>::max();
    Byte* const start = static_cast<Byte*>(buffer);
    // The mask starts with the version bit and the request's top byte; a field's bit is added only
    // when the field is written, so the reader sees what was left out.
    WriteState ws = {start + kHeaderBytes, size - kHeaderBytes, VERSION_2 | (mask & TOP_BYTE)};

    // The test for 4 bytes must come before getFieldBytesAvailable(), which would wrap otherwise.
    if ((mask & KPI_STATS) && ws.bytesLeft >= 4 && ws.getFieldBytesAvailable() >= kKPIBytes) {
        float stats[KPI::NumBufferFloats];
        const unsigned c = source.kpi.writeStatsToBuffer(stats, unsigned(sizeof stats));
        if (c != 0) {
            std::memcpy(ws.payload(), stats, 4 * size_t(c));
            ws.endField(0, 4 * size_t(c));
        }
    }
    if ((mask & POSE_STATES) && ws.bytesLeft >= 4) {
        // Returns 0 when the field does not fit, even if some words were already stored; as the
        // field is then not ended, the next one overwrites them.
        const unsigned c = toBuffer(source.results, source.inStateFeatures, source.state.numFeatures(),
                                    source.resetState, ws.payload(), ws.getFieldBytesAvailable());
        if (c != 0) ws.endField(1, 4 * size_t(c));
    }
    if ((mask & SCORES) && ws.bytesLeft >= 16) {
        writeScores(ws.payload(), source.results);
        ws.endField(2, 12);
    }
    if (mask & IN_STATE_FEATURES) {
        // With the continue bit the list kept from an earlier call goes on at its cursor, and this
        // frame's features are not looked at.
        if (!(mask & CONTINUE_IN_STATE)) {
            Visualization::getInStateFeatures(source.featureInfos, 0, inStateList);
            inStateNext = 0;
        }
        writeListV2(ws, 4, inStateList, inStateNext);
    }
    if (mask & OUT_STATE_FEATURES) {
        if (!(mask & CONTINUE_OUT_STATE)) {
            Visualization::getOutStateFeatures(source.outStateFeatures, 0, outStateList);
            outStateNext = 0;
        }
        writeListV2(ws, 5, outStateList, outStateNext);
    }
    if (mask & MAP_FEATURES) {
        // Either continue bit will do here, while version 1 heeds only CONTINUE_MAP_ANY_VERSION.
        if (!(mask & (CONTINUE_MAP | CONTINUE_MAP_ANY_VERSION))) refillMapList(source);
        writeListV2(ws, 6, mapList, mapNext);
    }
    if ((mask & WARM_START) && ws.bytesLeft >= 4 + kWarmStartBytes) {
        fillWarmStart(source, ws.payload());
        ws.endField(7, kWarmStartBytes);
    }
    // The header comes last because the mask is complete only now.
    storeU32(start, MAGIC);
    storeU32(start + 4, VERSION);
    std::memcpy(start + 8, &ws.mask, 8);
    return size_t(ws.fieldStart - start);
}

size_t DebugData::writeV1(const Source& source, uint64_t mask, void* buffer, size_t size) {
    if (!buffer) return 0;
    Byte* at = static_cast<Byte*>(buffer);
    size_t left = size;
    if (mask & KPI_STATS) {
        float stats[KPI::NumBufferFloats];
        // With too little room c is 0, so the copy moves nothing and stats is not read.
        const unsigned c = left >= kKPIBytes ? source.kpi.writeStatsToBuffer(stats, unsigned(sizeof stats)) : 0;
        std::memcpy(at, stats, 4 * size_t(c));
        at += 4 * size_t(c);
        left -= 4 * size_t(c);
    }
    if (mask & POSE_STATES) {
        const unsigned c = toBuffer(source.results, source.inStateFeatures, source.state.numFeatures(),
                                    source.resetState, at, left);
        at += 4 * size_t(c);
        left -= 4 * size_t(c);
    }
    if ((mask & SCORES) && left >= 12) {
        writeScores(at, source.results);
        at += 12;
        left -= 12;
    }
    if (mask & IN_STATE_FEATURES) {
        // A local list, so that a version 1 request does not disturb the in-state list and cursor
        // that a version 2 reader may be continuing.
        AR::Common::Vector<InStateFeatureRenderInfo> list;
        Visualization::getInStateFeatures(source.featureInfos, 0, list);
        writeListV1(at, left, list, "No space for InStateFeatures - binary data invalid");
    }
    if (mask & OUT_STATE_FEATURES) {
        AR::Common::Vector<OutStateFeatureRenderInfo> list;
        Visualization::getOutStateFeatures(source.outStateFeatures, 0, list);
        writeListV1(at, left, list, "No space for OutStateFeatures - binary data invalid");
    }
    if (mask & MAP_FEATURES) {
        if (!(mask & CONTINUE_MAP_ANY_VERSION)) refillMapList(source);
        // Map features alone carry two counts in version 1, the whole list's size and the records
        // in this buffer, because they can be continued over several buffers.
        if (left > 8) {
            const uint32_t remaining = mapNext < mapList.size() ? mapList.size() - mapNext : 0;
            const size_t room = (left - 8) / sizeof(MapFeatureRenderInfo);
            const uint32_t k = room < remaining ? uint32_t(room) : remaining;
            storeF32(at, float(mapList.size()));
            storeF32(at + 4, float(k));
            copyRecords(at + 8, mapList, mapNext, k);
            mapNext += k;
            at += 8 + size_t(k) * sizeof(MapFeatureRenderInfo);
            left -= 8 + size_t(k) * sizeof(MapFeatureRenderInfo);
        } else if (left >= 4) {
            storeF32(at, -1.0f);
            at += 4;
            left -= 4;
        } else {
            AR_LOG_ERROR("No space for MapFeatures - binary data invalid");
        }
    }
    if (mask & WARM_START) {
        if (left >= kWarmStartBytes) {
            fillWarmStart(source, at);
            at += kWarmStartBytes;
            left -= kWarmStartBytes;
        } else {
            AR_LOG_ERROR("Not enough memory to save WarmStartParams.");
        }
    }
    return size - left;
}

unsigned DebugData::toBuffer(const Results& results, const InStateFeatureVector& features, int n,
                             const ResetState& resetState, void* out, size_t bytes) {
    if (!out || n < 0) return 0;
    Byte* const to = static_cast<Byte*>(out);
    unsigned words = 0;
    bool fits = true;
    auto put = [&](float v) {
        // The first value that does not fit clears fits and stops all later ones, so no smaller
        // remainder is written after a gap, and the end returns 0.
        if (!fits || 4 * (size_t(words) + 1) > bytes) {
            fits = false;
            return;
        }
        storeF32(to + 4 * size_t(words), v);
        ++words;
    };
    const M3x3 Rsb(results.bodyPose.rotation());
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) put(Rsb.getItem(i, j));
    for (size_t i = 0; i < 3; ++i) put(results.bodyPose.translation().getItem(i));
    put(results.delta);
    // The camera pose is world-to-camera; its inverse is sent, the camera's orientation and
    // position in the world. With no rotation and a translation of (1, 0, 0), Tsc is (-1, 0, 0).
    const M3x3 Rsc = M3x3(results.cameraPose.rotation()).T();
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) put(Rsc.getItem(i, j));
    const V3 Tsc = -(Rsc * results.cameraPose.translation());
    for (size_t i = 0; i < 3; ++i) put(Tsc.getItem(i));
    for (size_t i = 0; i < 3; ++i) put(results.wBias.getItem(i));
    for (size_t i = 0; i < 3; ++i) put(results.aBias.getItem(i));
    for (size_t i = 0; i < 3; ++i) put(results.gravity.getItem(i));
    // Diagonal entries 3 to 5 of the body pose covariance are the position's, which toPoseStates
    // reads into positionStd; the square root turns variances into standard deviations.
    for (size_t i = 3; i < 6; ++i) put(std::sqrt(results.bodyPoseCov.getItem(i, i)));
    for (size_t i = 0; i < 3; ++i) put(std::sqrt(results.velocityCov.getItem(i, i)));
    // 40 floats precede this one, so the feature count lies at byte 160, the reset count at 164
    // and the ids from 168 on, the offsets toPoseStates relies on.
    put(float(n));
    put(float(resetState.numResets));
    for (int i = 0; i < n && fits; ++i) {
        if (uint32_t(i) >= features.size()) {
            AR::Common::logError("i < features.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            // n comes from the filter state and may exceed the list; a placeholder keeps the
            // number of ids equal to the count already written.
            put(-1.0f);
        } else {
            put(float(features[uint32_t(i)].getId()));
        }
    }
    return fits ? words : 0;
}

bool DebugData::toHeader(const void* buffer, unsigned size, unsigned& version, uint64_t& mask, unsigned& consumed) {
    if (!buffer || size < kHeaderBytes) return false;
    const Byte* b = static_cast<const Byte*>(buffer);
    if (loadU32(b) != MAGIC) return false;
    // The version is passed on unjudged; each field reader decides by it how to read.
    version = loadU32(b + 4);
    std::memcpy(&mask, b + 8, 8);
    consumed = unsigned(kHeaderBytes);
    return true;
}

bool DebugData::toKPIs(unsigned version, const void* p, unsigned bytes, KPI& kpi, unsigned& consumed) {
    const Byte* payload = nullptr;
    uint64_t n = 0;
    unsigned countBytes = 0;
    if (!isAligned4(p) || !fieldPayload(version, p, bytes, payload, n, countBytes) || n < kKPIBytes) return false;
    float stats[KPI::NumBufferFloats];
    std::memcpy(stats, payload, sizeof stats);
    if (!kpi.readStatsFromBuffer(stats, unsigned(sizeof stats))) return false;
    // The fixed size rather than n, which in version 1 covers all the fields that follow as well.
    consumed = unsigned(kKPIBytes) + countBytes;
    return true;
}

bool DebugData::toPoseStates(unsigned version, const void* p, unsigned bytes, PoseStates& out, unsigned& consumed) {
    const Byte* payload = nullptr;
    uint64_t n = 0;
    unsigned countBytes = 0;
    if (!isAligned4(p) || !fieldPayload(version, p, bytes, payload, n, countBytes) || n < 168) return false;
    uint32_t numFeatures = 0;
    uint32_t numResets = 0;
    // Counts that are no counts (NaN, negative, beyond the field) are refused.
    if (!countFromFloat(loadF32(payload + 160), double(n - 168) / 4.0, numFeatures)) return false;
    if (!countFromFloat(loadF32(payload + 164), double(std::numeric_limits<uint32_t>::max()), numResets))
        return false;
    const Byte* ids = payload + 168;
    // Every id is checked before anything is stored, so a refused field leaves out as it was.
    // 2147483648 is the first float above the int32_t range, and NaN fails the test too.
    for (uint32_t i = 0; i < numFeatures; ++i) {
        const float id = loadF32(ids + 4 * size_t(i));
        if (!(id >= float(std::numeric_limits<int32_t>::min()) && id < 2147483648.0f)) return false;
    }
    const Byte* from = payload;
    auto take = [&from](float* to, size_t count) {
        std::memcpy(to, from, 4 * count);
        from += 4 * count;
    };
    // The order and lengths must mirror the put calls in toBuffer, as nothing in the data names
    // the values.
    take(out.Rsb, 9);
    take(out.Tsb, 3);
    take(&out.delta, 1);
    take(out.Rsc, 9);
    take(out.Tsc, 3);
    take(out.GyroBias, 3);
    take(out.AccelBias, 3);
    take(out.Gravity, 3);
    take(out.positionStd, 3);
    take(out.velocityStd, 3);
    out.numInStateFeatures = numFeatures;
    out.numResets = numResets;
    // Ids are appended after whatever the vector already holds.
    for (uint32_t i = 0; i < numFeatures; ++i) out.inStateFeatureIds.push_back(int32_t(loadF32(ids + 4 * size_t(i))));
    // Three features in version 2 give 168 + 12 + 4 = 184 bytes.
    consumed = 168 + 4 * numFeatures + countBytes;
    return true;
}

bool DebugData::toScores(unsigned version, const void* p, unsigned bytes, Scores& out, unsigned& consumed) {
    const Byte* payload = nullptr;
    uint64_t n = 0;
    unsigned countBytes = 0;
    if (!isAligned4(p) || !fieldPayload(version, p, bytes, payload, n, countBytes) || n < sizeof(Scores)) return false;
    std::memcpy(&out, payload, sizeof(Scores));
    consumed = unsigned(sizeof(Scores)) + countBytes;
    return true;
}

bool DebugData::toWarmStart(unsigned version, const void* p, unsigned bytes, WarmStartParams& out,
                            unsigned& consumed) {
    const Byte* payload = nullptr;
    uint64_t n = 0;
    unsigned countBytes = 0;
    if (!fieldPayload(version, p, bytes, payload, n, countBytes) || n < kWarmStartBytes) return false;
    std::memcpy(static_cast<void*>(&out), payload, kWarmStartBytes);
    consumed = unsigned(kWarmStartBytes) + countBytes;
    return true;
}

bool DebugData::toRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped,
                             AR::Common::Vector<InStateFeatureRenderInfo>& list, unsigned& consumed, bool& complete) {
    return readRenderInfo(version, p, bytes, skipped, list, consumed, complete);
}

bool DebugData::toRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped,
                             AR::Common::Vector<OutStateFeatureRenderInfo>& list, unsigned& consumed,
                             bool& complete) {
    return readRenderInfo(version, p, bytes, skipped, list, consumed, complete);
}

bool DebugData::toRenderInfo(unsigned version, const void* p, unsigned bytes, bool& skipped,
                             AR::Common::Vector<MapFeatureRenderInfo>& list, unsigned& consumed, bool& complete) {
    // Only version 1 needs its own path here, because of the second count in its map field.
    if (version > LAST_VERSION_1) return readRenderInfo(version, p, bytes, skipped, list, consumed, complete);
    skipped = false;
    if (!p || bytes < 4 || !isAligned4(p)) return false;
    const Byte* b = static_cast<const Byte*>(p);
    const float total = loadF32(b);
    // The writer had no room for the list: 4 bytes are consumed, and list and complete stay as
    // they were.
    if (!(total >= 0.0f)) {
        consumed = 4;
        return true;
    }
    if (bytes < 8) return false;
    uint32_t k = 0;
    if (!countFromFloat(loadF32(b + 4), double(bytes - 8) / double(sizeof(MapFeatureRenderInfo)), k)) return false;
    // Appends as the version 2 reader does, so the caller clears the list before a new one.
    const uint32_t start = list.size();
    list.resize(start + k);
    if (k > 0) std::memcpy(static_cast<void*>(&list[start]), b + 8, size_t(k) * sizeof(MapFeatureRenderInfo));
    complete = double(list.size()) == double(total);
    consumed = 8 + k * unsigned(sizeof(MapFeatureRenderInfo));
    return true;
}

}  // namespace VIO
