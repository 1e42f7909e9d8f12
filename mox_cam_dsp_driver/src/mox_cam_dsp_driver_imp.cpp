// The module as a whole: the per-process state and its life cycle (init, deinit,
// the platform's constructor and destructor), forward_block, tracing, the timer
// and the version, and the helpers every part of the driver shares.
#include "mox_cam_dsp_driver_internal.h"

#include "mox_dsp_driver/mox_dsp_atomic.h"

#include "apps_mem.h"
#include "kal.h"
#include "zorb_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MOX_CAM_BUILDER
#define MOX_CAM_BUILDER "host"
#endif
#ifndef MOX_CAM_REVISION
#define MOX_CAM_REVISION "0"
#endif

namespace {

const char* const kSource = MOX_CAM_IMP_SOURCE;
const char* const kPlsLookup =
    "0 == KAL_pls_add_lookup((uint32)mox_cam_dsp_driver_pls_ctor, 0, sizeof(*moxCamDrvPls), "
    "mox_cam_dsp_driver_pls_ctor, 0, mox_cam_dsp_driver_pls_dtor, (void**)&moxCamDrvPls)";
const uint32_t kForwardBlockForever = 0xFFFFFFFFu;
const uint64_t kDtorPollMicroseconds = 100;

void constructCamera(CameraRecord* cam) {
    zorb_mutex_init(&cam->recordLock);
    zorb_mutex_init(&cam->frameLock);
    zorb_cond_init(&cam->frameCond);
    zorb_mutex_init(&cam->buffersLock);
    zorb_cond_init(&cam->buffersCond);
    cam->ringBufferId = -1;
    cam->frameNumber = -1;
    cam->listenerPid = -1;
    for (int i = 0; i < MOX_MAX_CAMERA_CLIENTS; ++i) {
        cam->bcstPid[i] = -1;
        cam->controlProtected[i] = 1;
    }
}

void destroyCameraLocks(CameraRecord* cam) {
    zorb_cond_destroy(&cam->buffersCond);
    zorb_mutex_destroy(&cam->buffersLock);
    zorb_cond_destroy(&cam->frameCond);
    zorb_mutex_destroy(&cam->frameLock);
    zorb_mutex_destroy(&cam->recordLock);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) MoxCamDrvPls* moxCamDrvPls = nullptr;

uint8_t mox_cam_initDone = 0;
uint8_t mox_cam_deinitRunning = 0;
uint8_t mox_cam_deinitDone = 0;
uint32_t mox_cam_forwardBlockWord = 0;
zorb_mutex_t mox_cam_stateLock = ZORB_MUTEX_INITIALIZER;
zorb_mutex_t mox_cam_cameraTeardownLock = ZORB_MUTEX_INITIALIZER;

int mox_cam_dsp_driver_pls_ctor(void* /*context*/, void* record) {
    MoxCamDrvPls* pls = static_cast<MoxCamDrvPls*>(record);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_pls_ctor:Enter");
    pls->teardownFlag = 0;
    zorb_mutex_lock(&mox_cam_stateLock);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "got lock for running mox_cam_dsp_driver_pls_ctor");
    for (CameraClientRecord& client : pls->clients) {
        std::memset(&client, 0, sizeof client);
        client.client_id = -1;
    }
    for (CameraRecord& cam : pls->cameras) constructCamera(&cam);
    for (RingBufferEntry& ring : pls->rings) mox_cam_reset_ring(&ring);
    zorb_mutex_init(&pls->clientsLock);
    pls->tracingEnabled = 0;
    pls->health_ptr = nullptr;
    zorb_mutex_unlock(&mox_cam_stateLock);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_pls_ctor:Exit");
    pls->constructedMarker = 1;
    return 0;
}

void mox_cam_dsp_driver_pls_dtor(void* record) {
    MoxCamDrvPls* pls = static_cast<MoxCamDrvPls*>(record);
    while (mox_cam_load(mox_cam_deinitRunning)) zorb_timer_sleep(kDtorPollMicroseconds);
    if (!mox_cam_load(mox_cam_deinitDone)) {
        atomic_CompareAndExchange(&pls->teardownFlag, 1, 0);
        mox_cam_dsp_driver_deinit();
    } else {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_pls_dtor: nothing to do in dtor, already done in deinit");
    }
}

int mox_cam_dsp_driver_init(void) {
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_init: Enter");
    int result = 0;
    if (mox_cam_load(mox_cam_initDone)) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "nothing to do in nox_cam_dsp_driver_init, already done before");
    } else {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_init");
        void* record = nullptr;
        const bool found = mox_cam_step(kSource, __LINE__, kPlsLookup, [&] {
            return KAL_pls_add_lookup(reinterpret_cast<uintptr_t>(&mox_cam_dsp_driver_pls_ctor), 0,
                                      static_cast<int32_t>(sizeof(MoxCamDrvPls)), mox_cam_dsp_driver_pls_ctor,
                                      nullptr, mox_cam_dsp_driver_pls_dtor, &record) == 0;
        });
        if (!found) {
            result = -1;
        } else {
            MoxCamDrvPls* pls = static_cast<MoxCamDrvPls*>(record);
            if (pls->constructedMarker != 1) {
                // The platform kept the record of an earlier init through deinit.
                mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                        "mox_cam_dsp_driver_init: internal error, pls is not initialized, manually doing it.");
                std::memset(static_cast<void*>(pls), 0, sizeof *pls);
                mox_cam_dsp_driver_pls_ctor(nullptr, pls);
            }
            pls->constructedMarker = 0;
            mox_cam_store(moxCamDrvPls, pls);
            mox_cam_store(mox_cam_initDone, 1);
        }
    }
    mox_cam_store(mox_cam_deinitDone, 0);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_init: Exit");
    return result;
}

int mox_cam_dsp_driver_deinit(void) {
    mox_cam_store(mox_cam_deinitRunning, 1);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_deinit: Enter");
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_pls_dtor: Enter");
    zorb_mutex_lock(&mox_cam_stateLock);
    // Without a state (never initialised, or deinit twice) only the module-wide
    // flags and the forward_block release below apply.
    if (MoxCamDrvPls* pls = mox_cam_state()) {
        for (CameraRecord& cam : pls->cameras) {
            // Unconditional: a camera that still has a user would otherwise keep its
            // listeners running on the locks destroyed next.
            mox_cam_dsp_driver_cameraDevice_teardown(&cam, 1);
            destroyCameraLocks(&cam);
            mox_cam_dsp_driver_cameraDevice_release_trace(&cam);
        }
        for (CameraClientRecord& client : pls->clients) {
            if (!client.szPrivilegeKey) continue;
            std::free(client.szPrivilegeKey);
            client.szPrivilegeKey = nullptr;
            client.clientNotifyFn = nullptr;
            client.clientNotifyCtx = nullptr;
        }
        for (int id = 0; id < _RING_BUFFER_MAX; ++id) {
            RingBufferEntry& ring = pls->rings[id];
            if (ring.vaxpu == 0) continue;
            if (apps_mem_share_unmap(ring.vaxpu, static_cast<int>(ring.layout.size)) != 0)
                mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                        "mox_cam_dsp_driver_pls_dtor [error] failed unmapping ringBuffer %d", id);
            mox_cam_reset_ring(&ring);
        }
        zorb_mutex_destroy(&pls->clientsLock);
    }
    mox_cam_store(mox_cam_initDone, 0);
    mox_cam_store(moxCamDrvPls, nullptr);
    zorb_mutex_unlock(&mox_cam_stateLock);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_pls_dtor: Exit");
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_deinit: Exit");
    mox_cam_store(mox_cam_forwardBlockWord, 1);
    zorb_futex_wake(&mox_cam_forwardBlockWord, 1);
    mox_cam_store(mox_cam_deinitDone, 1);
    mox_cam_store(mox_cam_deinitRunning, 0);
    return 0;
}

int mox_cam_dsp_driver_forward_block(uint32_t sleep_in_ms) {
    if (sleep_in_ms == kForwardBlockForever)
        while (mox_cam_load(mox_cam_forwardBlockWord) == 0) zorb_futex_wait(&mox_cam_forwardBlockWord, 0);
    return 0;
}

int mox_cam_dsp_driver_config_tracing(int32_t level) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_config_tracing failed: moxCamDrvPls not valid");
        return -1;
    }
    const bool enable = level >= 1;
    mox_cam_store(pls->tracingEnabled, enable ? 1 : 0);
    for (CameraRecord& cam : pls->cameras) {
        zorb_mutex_lock(&cam.recordLock);
        if (!enable) {
            mox_cam_dsp_driver_cameraDevice_release_trace(&cam);
        } else if (!cam.piTrace && mox_cam_dsp_driver_cameraDevice_trace(&cam) != 0) {
            zorb_mutex_unlock(&cam.recordLock);
            return -1;
        }
        zorb_mutex_unlock(&cam.recordLock);
    }
    return 0;
}

int mox_cam_dsp_driver_cameraDevice_trace(CameraRecord* cam) {
    const bool made = mox_cam_step(kSource, __LINE__, "0==DTrace_CreateInstance(2048,1,&cam->piTrace)",
                                   [&] { return DTrace_CreateInstance(MOX_CAM_TRACE_CAPACITY, 1, &cam->piTrace) == 0; });
    if (!made) return -1;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DTrace_CreateInstance %p", static_cast<void*>(cam->piTrace));
    return 0;
}

void mox_cam_dsp_driver_cameraDevice_release_trace(CameraRecord* cam) {
    if (!cam->piTrace) return;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "IDTrace_Release %p", static_cast<void*>(cam->piTrace));
    cam->piTrace->interface->Release(cam->piTrace);
    cam->piTrace = nullptr;
}

int mox_cam_dsp_driver_get_current_ptimer(uint64_t* ticks) {
    if (!ticks) return -1;
    *ticks = zorb_sysclock_get_hw_ticks();
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_get_current_ptimer return = %llu",
            static_cast<unsigned long long>(*ticks));
    return 0;
}

int mox_cam_dsp_driver_get_version(char* ver, int32_t ver_len) {
    if (ver_len <= 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Invalid version string length %d <= 0", ver_len);
        return -2;
    }
    if (!ver) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "NULL pointer for getting version string");
        return -1;
    }
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%d.%d.%d-%s-%s", 1, 0, 0, MOX_CAM_BUILDER, MOX_CAM_REVISION);
    if (length >= ver_len)
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Version string will be truncated: %d < %d", ver_len, length);
    std::snprintf(ver, static_cast<size_t>(ver_len), "%s", text);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "module version: %s", ver);
    return 0;
}

int mox_cam_check_camera_call(MoxCamDrvPls* pls, int32_t ring_buffer_id) {
    return mox_cam_step(kSource, __LINE__, kMoxCamStateCheck, [&] { return pls != nullptr; }) &&
           mox_cam_step(kSource, __LINE__, kMoxCamRingCheck, [&] { return mox_cam_is_camera_ring(ring_buffer_id); });
}

int mox_cam_check_camera_client_call(MoxCamDrvPls* pls, int32_t camera_client_id, int32_t ring_buffer_id) {
    return mox_cam_step(kSource, __LINE__, kMoxCamStateCheck, [&] { return pls != nullptr; }) &&
           mox_cam_step(kSource, __LINE__, "(camera_client_id >= -1)&&(camera_client_id < MOX_MAX_CAMERA_CLIENTS)",
                        [&] { return camera_client_id >= -1 && camera_client_id < MOX_MAX_CAMERA_CLIENTS; }) &&
           mox_cam_step(kSource, __LINE__, kMoxCamRingCheck, [&] { return mox_cam_is_camera_ring(ring_buffer_id); });
}

uint8_t* mox_cam_health(MoxCamDrvPls* pls) { return mox_cam_load(pls->health_ptr); }

uint8_t* mox_cam_health_section(MoxCamDrvPls* pls, int32_t ring_buffer_id) {
    uint8_t* health = mox_cam_health(pls);
    if (!health || !mox_cam_is_camera_ring(ring_buffer_id)) return nullptr;
    return health + MOX_CAM_HEALTH_SECTIONS + MOX_CAM_HEALTH_SECTION_SIZE * (ring_buffer_id - _RING_BUFFER_STATIC_MAX);
}

void mox_cam_health_store32(uint8_t* at, uint32_t value) {
    // Fields of a section are written from the transport's and the listeners'
    // threads alike.
    __atomic_store_n(reinterpret_cast<uint32_t*>(at), value, __ATOMIC_SEQ_CST);
}

void mox_cam_health_count(uint8_t* health, uint32_t counter, uint32_t flush_from) {
    __atomic_add_fetch(reinterpret_cast<uint32_t*>(health + counter), 1u, __ATOMIC_SEQ_CST);
    mox_cam_flush(health + flush_from, MOX_CAM_HEALTH_COUNTER_FLUSH_SIZE);
}

void mox_cam_flush(const void* address, size_t size) {
    zorb_mem_cache_clean(address, size, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
}

void mox_cam_invalidate(const void* address, size_t size) {
    zorb_mem_cache_clean(address, size, ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA);
}

char* mox_cam_copy_text(const char* text, uint32_t length) {
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!copy) return nullptr;
    uint32_t n = 0;
    while (n < length && text[n] != '\0') {
        copy[n] = text[n];
        ++n;
    }
    copy[n] = '\0';
    return copy;
}

}  // extern "C"

const char* const kMoxCamStateCheck = "0 != moxCamDrvPls";
const char* const kMoxCamRingCheck = "(ring_buffer_id >= _RING_BUFFER_STATIC_MAX)&&(ring_buffer_id<_RING_BUFFER_MAX)";
const char* const kMoxCamClientCheck = "(camera_client_id >= 0)&&(camera_client_id < MOX_MAX_CAMERA_CLIENTS)";
