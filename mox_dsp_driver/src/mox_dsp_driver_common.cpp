// The per-process common record, the ring mappings and their index words, and the
// forward-block release. The application side describes each ring once; the IMU
// thread and the remote methods read the slots without a lock afterwards.
#include "mox_dsp_driver/mox_dsp_driver_common.h"

#include "mox_dsp_driver/mox_dsp_driver.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include "apps_mem.h"
#include "kal.h"
#include "zorb.h"
#include "zorb_cache.h"
#include "zorb_sync.h"

#include <climits>
#include <cstring>

namespace {

const char* const kSource = "mox_dsp_driver_common";

ring_buffer_layout g_layouts[MOX_NUM_RING_IDS];
uint32_t g_trackerFds[16];
uintptr_t g_statsAddress;

uint8_t g_commonDeinitDone;
uint8_t g_commonDeinitRunning;
uint32_t g_forwardBlockWord;
uint64_t g_sampleCounters[2];

uint8_t loadFlag(const uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE); }
void storeFlag(uint8_t& flag, uint8_t value) { __atomic_store_n(&flag, value, __ATOMIC_RELEASE); }

int commonCtor(void*, void*) { return 0; }

void commonDtor(void*) {
    while (loadFlag(g_commonDeinitRunning)) zorb_timer_sleep(100);
    if (!loadFlag(g_commonDeinitDone)) {
        mox_dsp_driver_common_deinit();
    } else {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_dtor: nothing to do in dtor, already done in deinit");
    }
}

uintptr_t commonKey() { return reinterpret_cast<uintptr_t>(&mox_dsp_driver_common_init); }

ring_buffer_layout readLayout(const uint32_t* words) {
    ring_buffer_layout l;
    std::memcpy(&l, words, sizeof l);
    return l;
}

// Slot and smallest element of the rings whose elements the driver addresses by index.
struct RingNeed {
    int ringId;
    uint32_t elementSize;
    bool indexWord;
};
const RingNeed kIndexedRings[] = {
    {MOX_RING_POSE, MOX_POSE_ELEMENT_SIZE, true},
    {MOX_RING_PREDICTED_POSE, MOX_PREDICTION_SLOT_SIZE, false},
    {MOX_RING_CAMERA_POSE, MOX_CAMERA_POSE_ELEMENT_SIZE, true},
};

bool indexedRingFits(const ring_buffer_layout& l, uint32_t elementSize, bool indexWord) {
    if (indexWord && uint64_t(l.index_offset) + 4 > l.size) return false;
    if (l.num_elements == 0 || l.element_size < elementSize) return false;
    return uint64_t(l.ring_offset) + uint64_t(l.element_size) * l.num_elements <= l.size;
}

// The layout words the driver will address memory with must stay inside the buffer.
bool layoutFits(int ringId, const ring_buffer_layout& l) {
    for (const RingNeed& need : kIndexedRings)
        if (need.ringId == ringId) return indexedRingFits(l, need.elementSize, need.indexWord);
    if (ringId == MOX_RING_DEBUG_DUMP) return uint64_t(l.ring_offset) + l.element_size <= l.size;
    if (ringId == MOX_RING_DEBUG)
        return uint64_t(g_layouts[MOX_RING_POSE].ring_offset) + MOX_STATS_OFFSET + MOX_STATS_SIZE <= l.size;
    return true;
}

int slotOfRing(int ringId) {
    switch (ringId) {
    case MOX_RING_GYRO:
        return MOX_SENSOR_GYRO_IDX;
    case MOX_RING_POSE:
        return MOX_POSE_IDX;
    case MOX_RING_DEBUG_DUMP:
        return MOX_DEBUG_DUMP_IDX;
    case MOX_RING_ACCEL:
        return MOX_SENSOR_ACCEL_IDX;
    case MOX_RING_DEBUG:
        return MOX_DEBUG_IDX;
    case MOX_RING_PREDICTED_POSE:
        return MOX_PREDICTED_POSE_IDX;
    case MOX_RING_CAMERA_POSE:
        return MOX_CAMERA_POSE_IDX;
    default:
        return -1;
    }
}

uint32_t readSequence(uintptr_t base, int32_t index) {
    const uint8_t* element = reinterpret_cast<const uint8_t*>(base) + uint64_t(index) * MOX_SENSOR_EVENT_SIZE;
    zorb_mem_cache_clean(element, MOX_SENSOR_EVENT_SIZE, ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA);
    uint32_t sequence;
    std::memcpy(&sequence, element + offsetof(sensor_event_element, sequence), sizeof sequence);
    return sequence;
}

}  // namespace

extern "C" {

mox_dsp_driver_common* mox_common_pls = nullptr;

mox_dsp_driver_common* get_mox_dsp_driver_buffer(void) {
    void* record = nullptr;
    if (KAL_pls_lookup(commonKey(), 0, &record) != 0) return nullptr;
    return static_cast<mox_dsp_driver_common*>(record);
}

int mox_dsp_driver_common_init(void) {
    void* record = nullptr;
    if (KAL_pls_add_lookup(commonKey(), 0, sizeof(mox_dsp_driver_common), commonCtor, nullptr, commonDtor,
                           &record) != 0)
        return -1;
    mox_dsp_driver_common* me = static_cast<mox_dsp_driver_common*>(record);
    std::memset(me->vaxpu, 0, sizeof me->vaxpu);
    __atomic_store_n(&mox_common_pls, me, __ATOMIC_RELEASE);
    storeFlag(g_commonDeinitDone, 0);
    return 0;
}

int mox_dsp_driver_common_deinit(void) {
    if (loadFlag(g_commonDeinitDone) || loadFlag(g_commonDeinitRunning)) return 0;
    storeFlag(g_commonDeinitRunning, 1);
    int result = 0;
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    if (!me) {
        mox_log_failed(kSource, __LINE__, 0, "0 != (me = get_mox_dsp_driver_buffer())");
        result = -1;
    } else {
        for (int slot = 0; slot < MOX_NUM_SHARED_MEM; ++slot) {
            if (me->vaxpu[slot] == 0) continue;
            apps_mem_share_unmap(me->vaxpu[slot], static_cast<int>(me->map_sizes[slot]));
            me->vaxpu[slot] = 0;
        }
    }
    storeFlag(g_commonDeinitDone, 1);
    storeFlag(g_commonDeinitRunning, 0);
    // Every parked forward block goes, not only the oldest; later ones see the word and return.
    __atomic_store_n(&g_forwardBlockWord, 1u, __ATOMIC_SEQ_CST);
    zorb_futex_wake(&g_forwardBlockWord, INT_MAX);
    return result;
}

int mox_dsp_driver_common_forward_block(int32_t sleep_in_ms) {
    if (sleep_in_ms != -1) return 0;
    while (__atomic_load_n(&g_forwardBlockWord, __ATOMIC_SEQ_CST) == 0) zorb_futex_wait(&g_forwardBlockWord, 0);
    return 0;
}

int mox_dsp_driver_common_stat(int which) {
    if (which == 0 || which == 1) __atomic_add_fetch(&g_sampleCounters[which], 1, __ATOMIC_RELAXED);
    return 0;
}

uint64_t get_sample_count(int which) {
    if (which != 0 && which != 1) return 0;
    return __atomic_load_n(&g_sampleCounters[which], __ATOMIC_RELAXED);
}

int mox_dsp_driver_common_start(void) { return -1; }

int mox_dsp_driver_common_stop(void) { return -1; }

ring_buffer_layout* mox_dsp_driver_ring_layout(int ring_buf_id) {
    if (ring_buf_id < 0 || ring_buf_id >= MOX_NUM_RING_IDS) return nullptr;
    return &g_layouts[ring_buf_id];
}

void mox_dsp_driver_reset_ring_layouts(void) {
    for (int ringId : {MOX_RING_GYRO, MOX_RING_ACCEL, MOX_RING_POSE, MOX_RING_DEBUG_DUMP, MOX_RING_PREDICTED_POSE,
                       MOX_RING_DEBUG}) {
        g_layouts[ringId].fd = MOX_NO_LAYOUT;
        g_layouts[ringId].size = 0;
    }
}

const uint32_t* mox_dsp_driver_tracker_fds(void) { return g_trackerFds; }

uintptr_t mox_dsp_driver_stats_address(void) { return __atomic_load_n(&g_statsAddress, __ATOMIC_ACQUIRE); }

int mox_dsp_driver_set_shared_mem_ring_buffer(ring_buffer_layout* layout_copy, const uint32_t* layout,
                                              int layout_count, int slot) {
    if (layout_count < MOX_LAYOUT_WORDS) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "layout size missmatch: %d", layout_count);
        return -1;
    }
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    if (!me) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Error getting shared mem handle");
        return -1;
    }
    if (slot < 0 || slot >= MOX_NUM_SHARED_MEM) return -1;
    if (me->vaxpu[slot] != 0) {
        mox_log_failed(kSource, __LINE__, 0, "0 == me->vaxpu[which_shared_mem]");
        return -1;
    }
    const ring_buffer_layout l = readLayout(layout);
    uint64_t vapps = 0;
    uint64_t vaxpu = 0;
    const int rc = apps_mem_share_map(static_cast<int>(l.fd), static_cast<int>(l.size), &vapps, &vaxpu);
    if (rc != 0) {
        mox_log_failed(kSource, __LINE__, rc,
                       "0 == apps_mem_share_map(fd, size, &me->vapps[which_shared_mem], &me->vaxpu[which_shared_mem])");
        return -1;
    }
    me->vapps[slot] = vapps;
    me->map_sizes[slot] = l.size;
    me->map_fds[slot] = static_cast<int32_t>(l.fd);
    me->vaxpu[slot] = vaxpu;
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "setting up ring buffer: which_buffer = %d fd=%d size=%d vapps=%p vaxpu=%p",
            slot, static_cast<int>(l.fd), static_cast<int>(l.size), reinterpret_cast<void*>(vapps),
            reinterpret_cast<void*>(vaxpu));
    *layout_copy = l;
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
            "layout: fd=%d size=%u index_offset=%u ring_offset=%u element_size=%u num_elements=%u struct_id=%u",
            static_cast<int>(l.fd), l.size, l.index_offset, l.ring_offset, l.element_size, l.num_elements,
            l.struct_id);
    return 0;
}

int mox_dsp_driver_set_ring_buffer_layout(uint64_t, int32_t ring_buf_id, const uint32_t* layout, int layout_count) {
    if (ring_buf_id >= MOX_RING_TRACKER_FD_FIRST && ring_buf_id <= MOX_RING_TRACKER_FD_LAST) {
        if (layout_count < 2 || !layout) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "layout size missmatch: %d", layout_count);
            return -1;
        }
        std::memcpy(&g_trackerFds[2 * (ring_buf_id - MOX_RING_TRACKER_FD_FIRST)], layout, 2 * sizeof(uint32_t));
        return 0;
    }
    const int slot = slotOfRing(ring_buf_id);
    if (slot < 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Unsupported ring buffer id: %d", ring_buf_id);
        return -1;
    }
    if (ring_buf_id == MOX_RING_DEBUG && mox_dsp_driver_stats_address() != 0) return -1;
    if (ring_buf_id == MOX_RING_PREDICTED_POSE)
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "going to set predicted pose ring buffer sestup");
    if (layout_count >= MOX_LAYOUT_WORDS && layout) {
        const ring_buffer_layout l = readLayout(layout);
        if (!layoutFits(ring_buf_id, l)) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                    "ERROR: ring buffer layout %d does not fit its buffer: size=%u index_offset=%u ring_offset=%u "
                    "element_size=%u num_elements=%u",
                    ring_buf_id, l.size, l.index_offset, l.ring_offset, l.element_size, l.num_elements);
            return -1;
        }
    }
    if (mox_dsp_driver_set_shared_mem_ring_buffer(&g_layouts[ring_buf_id], layout, layout_count, slot) != 0)
        return -1;
    if (ring_buf_id == MOX_RING_DEBUG) {
        mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
        if (!me) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Error getting shared mem handle");
            return -1;
        }
        const uintptr_t address =
            static_cast<uintptr_t>(me->vaxpu[MOX_DEBUG_IDX]) + g_layouts[MOX_RING_POSE].ring_offset + MOX_STATS_OFFSET;
        __atomic_store_n(&g_statsAddress, address, __ATOMIC_RELEASE);
    }
    return 0;
}

uint32_t ring_buffer_write_index(mox_dsp_driver_common* me, int slot, uint32_t index,
                                 const ring_buffer_layout* layout) {
    if (!me || !layout || slot < 0 || slot >= MOX_NUM_SHARED_MEM || me->vaxpu[slot] == 0) return 0;
    uint8_t* base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(me->vaxpu[slot]));
    uint8_t* element = base + layout->ring_offset + uint64_t(layout->element_size) * index;
    if (!element) return 0;
    zorb_mem_cache_clean(element, layout->element_size, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    uint8_t* indexWord = base + layout->index_offset;
    std::memcpy(indexWord, &index, sizeof index);
    zorb_mem_cache_clean(indexWord, 64, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    const uint32_t next = index + 1;
    return next >= layout->num_elements ? 0 : next;
}

int32_t ring_buffer_read_index(mox_dsp_driver_common* me, int slot, const ring_buffer_layout* layout) {
    if (!me || !layout || slot < 0 || slot >= MOX_NUM_SHARED_MEM || me->vaxpu[slot] == 0) return -1;
    const uint8_t* indexWord =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(me->vaxpu[slot])) + layout->index_offset;
    zorb_mem_cache_clean(indexWord, sizeof(uint32_t), ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA);
    uint32_t index;
    std::memcpy(&index, indexWord, sizeof index);
    // The word comes from the other processor: an index past the ring names no element.
    if (index >= layout->num_elements || index > INT32_MAX) return -1;
    return static_cast<int32_t>(index);
}

int32_t find_latest_sample_index(mox_dsp_driver_common* me, int slot, int32_t start) {
    if (!me || slot < 0 || slot >= MOX_NUM_SHARED_MEM || me->vaxpu[slot] == 0) return -1;
    const int32_t n = static_cast<int32_t>(me->map_sizes[slot] / MOX_SENSOR_EVENT_SIZE);
    if (start < 0 || start >= n) return -1;
    const uintptr_t base = static_cast<uintptr_t>(me->vaxpu[slot]);
    uint32_t s = readSequence(base, start);
    if (s == 0) return -1;
    int32_t i = start;
    for (;;) {
        i = i + 1 == n ? 0 : i + 1;
        const uint32_t expected = s == 0xFFFFFFFFu ? 1u : s + 1;
        if (readSequence(base, i) != expected) return i == 0 ? n - 1 : i - 1;
        if (i == start) return start;
        s = expected;
    }
}

int ring_layout_fits_external(const ring_buffer_layout* layout) {
    if (!layout || layout->fd == MOX_NO_LAYOUT) return 0;
    const ring_buffer_layout& l = *layout;
    if (l.num_elements == 0 || l.element_size < MOX_EXTERNAL_SAMPLE_SIZE) return 0;
    // The raw samples use the same offsets from the middle of the buffer (size halved as a signed value).
    const int64_t half = static_cast<int32_t>(l.size) / 2;
    if (half < 0) return 0;
    const uint64_t upperHalf = l.size - static_cast<uint64_t>(half);
    if (uint64_t(l.index_offset) + 4 > upperHalf) return 0;
    if (uint64_t(l.ring_offset) + uint64_t(l.element_size) * l.num_elements > l.size) return 0;
    return uint64_t(l.ring_offset) + uint64_t(MOX_EXTERNAL_SAMPLE_SIZE) * l.num_elements <= upperHalf;
}

}  // extern "C"
