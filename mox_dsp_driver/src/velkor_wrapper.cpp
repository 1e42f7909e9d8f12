// The binding record is process-global and has no lock: load runs in the driver's
// one-time initialisation and unload in deinit; forwarders read a slot with one load.
#include "mox_dsp_driver/velkor_wrapper.h"

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include <dlfcn.h>

namespace {

const char* const kSource = "velkor_wrapper";

// Each value indexes both kEntries and Binding::slots, so the enumerators and the table rows must
// keep the same order: kDeinit is 4, and kEntries[4] names velkor_deinit. A new function needs an
// enumerator, a row at the same position and a forwarder of matching type.
enum Slot {
    kEnableFasttrace,
    kDeviceInit,
    kDeviceInitWithWarmStart,
    kSetFds,
    kDeinit,
    kCameraUpdate,
    kMultiCameraUpdate,
    kImuUpdate,
    kReadWarmStartParams,
    kGetDebugData,
    kGetVersion,
    kDumpBex,
    kSetDebugData,
    kInterpretFpBuffer,
    kSetKveFds,
    kGetMaxPointCloudPoints,
    kGetPointCloud,
    kAddAnchor,
    kRemoveAnchor,
    kGetAnchors,
    kGetDeviceCalibration,
    // Stays last: its value, 21, sizes the table and the slot array and ends the loops. An
    // enumerator without a row would still compile and leave a zero-filled entry with a null
    // symbol and a null stub.
    kSlotCount
};

// Each stub takes its slot's arguments, ignores them and fails.
template <class... Args>
int stub(Args...) {
    // The output arguments are not written, so a caller's successful flag keeps the value it had
    // before the call and the -1 alone reports the failure.
    return -1;
}

// The message is handed to mox_log as the format, with the dlerror text as its one argument, so it
// must hold exactly one %s. The stub is what the slot holds while no library is bound.
struct Entry {
    const char* symbol;
    const char* message;
    void* stub;
};

// Instantiates the stub with the slot's own parameter list, so a forwarder's call through its cast
// pointer has the right type whether the slot holds the stub or the library's function. Rows with
// equal lists, such as velkor_get_debug_data and velkor_set_debug_data, share one instance.
#define VELKOR_STUB(...) reinterpret_cast<void*>(&stub<__VA_ARGS__>)
// Must stand above g_binding, whose constructor copies the stubs out of this table: objects in one
// source file are initialised in the order of their definitions.
const Entry kEntries[kSlotCount] = {
    {"velkor_enable_fasttrace", "Error getting Tracker Enable Fasttrace function: %s\n", VELKOR_STUB(uint64_t)},
    {"velkor_device_init", "Error getting Tracker DeviceInit function: %s\n",
     VELKOR_STUB(int*, const char*, int, const char*, int)},
    {"velkor_device_init_with_warmstart", "Error getting Tracker Device Init with Warm Start function: %s\n",
     VELKOR_STUB(int*, const char*, int, const char*, int, const velkor_warm_start_params*)},
    {"velkor_set_fds", "Error getting Tracker Set FDs function: %s\n", VELKOR_STUB(int*, const velkor_fd_list*)},
    {"velkor_deinit", "Error getting Tracker Deinit function: %s\n", VELKOR_STUB(int*)},
    {"velkor_cameraupdate", "Error getting Tracker Camera Update function: %s\n",
     VELKOR_STUB(int*, int64_t, const velkor_gray_image*, velkor_pose*)},
    {"velkor_multi_cameraupdate", "Error getting Tracker Multi Camera Update function: %s\n",
     VELKOR_STUB(int*, int64_t, const velkor_gray_image*, int, velkor_pose*)},
    {"velkor_imuupdate", "Error getting Tracker IMU Update function: %s\n",
     VELKOR_STUB(int*, const velkor_sensor_data*, int, velkor_pose*)},
    {"velkor_read_warm_start_params", "Error getting Tracker Read Warm Start Params function: %s\n",
     VELKOR_STUB(int*, velkor_warm_start_params*)},
    {"velkor_get_debug_data", "Error getting Tracker Get Debug Data function: %s\n",
     VELKOR_STUB(int*, uint64_t, char*, int)},
    {"velkor_get_version", "Error getting Tracker Get Version function: %s\n", VELKOR_STUB(int*, char*, int)},
    {"velkor_dumpBex", "Error getting Tracker Dump BEX function: %s\n", VELKOR_STUB(char*, int)},
    {"velkor_set_debug_data", "Error getting Tracker Set Debug Data function: %s\n",
     VELKOR_STUB(int*, uint64_t, char*, int)},
    {"velkor_interpretFPBuffer", "Error getting Tracker Interpret FP Buffer function: %s\n",
     VELKOR_STUB(const uint8_t*, int, char*, int, int, int*)},
    {"velkor_set_kve_fds", "Error getting Tracker Set KVE FDs function: %s\n",
     VELKOR_STUB(int*, const velkor_camera_buf*, int)},
    {"velkor_get_max_point_cloud_points", "Error getting Tracker get max point cloud points function: %s\n",
     VELKOR_STUB(int*)},
    {"velkor_get_point_cloud", "Error getting Tracker get point cloud function: %s\n",
     VELKOR_STUB(int*, int*, int*, velkor_mappoint*, int)},
    {"velkor_add_anchor", "Error getting Tracker add anchor function: %s\n", VELKOR_STUB(int*, int*, const float*)},
    {"velkor_remove_anchor", "Error getting Tracker remove anchor function: %s\n", VELKOR_STUB(int*, int)},
    {"velkor_get_anchors", "Error getting Tracker get anchors function: %s\n", VELKOR_STUB(int*, velkor_anchordata*)},
    {"velkor_get_device_calibration", "Error getting Tracker get device calibration function: %s\n",
     VELKOR_STUB(int*, DeviceCalibrationZNV*)},
};
#undef VELKOR_STUB

// A null library means nothing is bound. After construction a slot holds either its stub or a
// resolved symbol, not null, which is why the forwarders call it without a test and return -1
// before the first load.
struct Binding {
    void* library = nullptr;
    void* slots[kSlotCount];
    Binding() {
        for (int i = 0; i < kSlotCount; ++i) slots[i] = kEntries[i].stub;
    }
};
Binding g_binding;

// The release store pairs with the acquire load in slotFn, so a thread that sees a new pointer
// also sees what was written before it. This orders one slot, not the set of them.
void setSlot(int slot, void* fn) { __atomic_store_n(&g_binding.slots[slot], fn, __ATOMIC_RELEASE); }

template <class Fn>
Fn slotFn(Slot slot) {
    return reinterpret_cast<Fn>(__atomic_load_n(&g_binding.slots[slot], __ATOMIC_ACQUIRE));
}

// Brings the record back to the unbound state for unload, before a new load and after a failed
// one. With no library it skips dlclose and just writes the stubs again, so it can be called
// repeatedly. The point cloud state outside this record is reset along with it.
void reset() {
    if (g_binding.library) dlclose(g_binding.library);
    g_binding.library = nullptr;
    for (int i = 0; i < kSlotCount; ++i) setSlot(i, kEntries[i].stub);
    mox_dsp_driver_reset_point_cloud();
}

}  // namespace

extern "C" {

// Returns 0 once the library is open and all 21 symbols are bound. A null name is refused before
// the reset, so an earlier binding stays in place; a name that cannot be opened, or a missing
// symbol, ends with that earlier binding gone and the stubs installed.
int TrackerWrapperLoad(const char* name) {
    if (!name) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Error: Tracker file name is null");
        return -1;
    }
    // A library still bound would lose its only handle here.
    reset();
    // RTLD_NOW resolves the library's own undefined symbols here, so a missing dependency fails
    // the load instead of a later tracker call.
    g_binding.library = dlopen(name, RTLD_NOW);
    if (!g_binding.library) {
        // dlerror clears its text when read, so it is called once and kept. The empty string
        // replaces null because the format prints it with %s.
        const char* why = dlerror();
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Error opening %s: %s\n", name, why ? why : "");
        reset();
        return -1;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        void* fn = dlsym(g_binding.library, kEntries[i].symbol);
        if (!fn) {
            const char* why = dlerror();
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, kEntries[i].message, why ? why : "");
            // Undoes a partial binding. If velkor_get_device_calibration, the last row, is
            // missing, slots 0 to 19 already point into the library; they get their stubs back and
            // the library is closed.
            reset();
            return -1;
        }
        setSlot(i, fn);
    }
    return 0;
}

void TrackerWrapperUnload(void) { reset(); }

// This and the forwarders below pass their arguments and the result through unchanged. The
// function type in the cast must equal the parameter list of the slot's row in kEntries: the slots
// are void pointers, so the compiler cannot report a mismatch.
int TrackerWrapperEnableFasttrace(uint64_t pif) { return slotFn<int (*)(uint64_t)>(kEnableFasttrace)(pif); }

int TrackerWrapperDeviceInit(int* successful, const char* vio_config, int vio_configLen, const char* device_config,
                             int device_configLen) {
    return slotFn<int (*)(int*, const char*, int, const char*, int)>(kDeviceInit)(successful, vio_config, vio_configLen,
                                                                                   device_config, device_configLen);
}

int TrackerWrapperDeviceInitWithWarmStart(int* successful, const char* xml_config, int xml_configLen,
                                          const char* device_config, int device_configLen,
                                          const velkor_warm_start_params* warm_start) {
    return slotFn<int (*)(int*, const char*, int, const char*, int, const velkor_warm_start_params*)>(
        kDeviceInitWithWarmStart)(successful, xml_config, xml_configLen, device_config, device_configLen, warm_start);
}

int TrackerWrapperSetFDs(int* successful, const velkor_fd_list* fds) {
    return slotFn<int (*)(int*, const velkor_fd_list*)>(kSetFds)(successful, fds);
}

int TrackerWrapperDeinit(int* successful) { return slotFn<int (*)(int*)>(kDeinit)(successful); }

int TrackerWrapperCameraUpdate(int* successful, int64_t timestamp, const velkor_gray_image* img, velkor_pose* p) {
    return slotFn<int (*)(int*, int64_t, const velkor_gray_image*, velkor_pose*)>(kCameraUpdate)(successful, timestamp,
                                                                                                 img, p);
}

int TrackerWrapperMultiCameraUpdate(int* successful, int64_t timestamp, const velkor_gray_image* imgs, int imgsLen,
                                    velkor_pose* p) {
    return slotFn<int (*)(int*, int64_t, const velkor_gray_image*, int, velkor_pose*)>(kMultiCameraUpdate)(
        successful, timestamp, imgs, imgsLen, p);
}

int TrackerWrapperIMUUpdate(int* successful, const velkor_sensor_data* sens, int sensLen, velkor_pose* p) {
    return slotFn<int (*)(int*, const velkor_sensor_data*, int, velkor_pose*)>(kImuUpdate)(successful, sens, sensLen,
                                                                                           p);
}

int TrackerWrapperReadWarmStartParams(int* successful, velkor_warm_start_params* warm_start) {
    return slotFn<int (*)(int*, velkor_warm_start_params*)>(kReadWarmStartParams)(successful, warm_start);
}

// Has the same function type as TrackerWrapperSetDebugData, so naming the wrong slot in either
// would compile and call the other function.
int TrackerWrapperGetDebugData(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen) {
    return slotFn<int (*)(int*, uint64_t, char*, int)>(kGetDebugData)(successful, debug_mask, debug_data,
                                                                      debug_dataLen);
}

int TrackerWrapperGetVersion(int* successful, char* version_string, int version_stringLen) {
    return slotFn<int (*)(int*, char*, int)>(kGetVersion)(successful, version_string, version_stringLen);
}

int TrackerWrapperDumpBEX(char* bexStats, int bexStatsLen) {
    return slotFn<int (*)(char*, int)>(kDumpBex)(bexStats, bexStatsLen);
}

int TrackerWrapperSetDebugData(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen) {
    return slotFn<int (*)(int*, uint64_t, char*, int)>(kSetDebugData)(successful, debug_mask, debug_data,
                                                                      debug_dataLen);
}

int TrackerWrapperInterpretFPBuffer(const uint8_t* rawFPBuffer, int rawFPBufferLen, char* FPStringBuffer,
                                    int FPStringBufferLen, int reason, int* r) {
    return slotFn<int (*)(const uint8_t*, int, char*, int, int, int*)>(kInterpretFpBuffer)(
        rawFPBuffer, rawFPBufferLen, FPStringBuffer, FPStringBufferLen, reason, r);
}

int TrackerWrapperSetKveFds(int* successful, const velkor_camera_buf* bufs, int bufsLen) {
    return slotFn<int (*)(int*, const velkor_camera_buf*, int)>(kSetKveFds)(successful, bufs, bufsLen);
}

// The single pointer receives the count here, whereas TrackerWrapperDeinit passes its success flag
// through the same function type.
int TrackerWrapperGetMaxPointCloudPoints(int* num_points) {
    return slotFn<int (*)(int*)>(kGetMaxPointCloudPoints)(num_points);
}

int TrackerWrapperGetPointCloud(int* successful, int* revision, int* num_points, velkor_mappoint* points,
                                int pointsLen) {
    return slotFn<int (*)(int*, int*, int*, velkor_mappoint*, int)>(kGetPointCloud)(successful, revision, num_points,
                                                                                    points, pointsLen);
}

int TrackerWrapperAddAnchor(int* successful, int* anchor_id, const float* loc) {
    return slotFn<int (*)(int*, int*, const float*)>(kAddAnchor)(successful, anchor_id, loc);
}

int TrackerWrapperRemoveAnchor(int* successful, int anchor_id) {
    return slotFn<int (*)(int*, int)>(kRemoveAnchor)(successful, anchor_id);
}

int TrackerWrapperGetAnchors(int* successful, velkor_anchordata* anchors) {
    return slotFn<int (*)(int*, velkor_anchordata*)>(kGetAnchors)(successful, anchors);
}

int TrackerWrapperGetDeviceCalibration(int* successful, DeviceCalibrationZNV* calibration) {
    return slotFn<int (*)(int*, DeviceCalibrationZNV*)>(kGetDeviceCalibration)(successful, calibration);
}

}  // extern "C"
