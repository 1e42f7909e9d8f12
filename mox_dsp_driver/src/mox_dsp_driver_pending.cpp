// The sample road, the 3-DoF and 6-DoF trackers, the prediction and the settings
// methods are not built yet. Until they are, each remote method here refuses with
// -1, each tracker start reports that it is missing, and a wake-up of the IMU
// thread does no sample work.
#include "mox_dsp_driver.h"

#include "mox_dsp_driver_internal.h"
#include "mox_dsp_driver_log.h"

namespace {

// Source name given with each log line here, the same text the sample road uses, so both appear
// under one name.
const char* const kSource = "mox_dsp_driver_imp";

// The caller passes its own __LINE__, so the log points at the tracker function that was called
// and not at this helper. The constant -1 lets each caller log and refuse in a single return
// statement.
int missing(int line, const char* what) {
    mox_log(MOX_LOG_NORMAL, kSource, line, "ERROR: %s is not available in this build", what);
    return -1;
}

}  // namespace

extern "C" {

// The locals stay untouched, so the remembered indices keep the values the thread gave them.
// mox_dsp_driver_sample_road.cpp defines the same C symbol, as it does for the camera frame and
// external sensor methods below, so one program can link just one of the two definitions.
void mox_dsp_driver_imu_iteration(mox_thread_state*, mox_dsp_driver_common*, mox_imu_locals*) {}

int tracker_helper_3dof_init(void) { return missing(__LINE__, "the 3-DoF tracker"); }
// Teardown fails like the start does: a caller that checks this result sees -1 even though nothing
// was running.
int tracker_helper_3dof_deinit(void) { return missing(__LINE__, "the 3-DoF tracker"); }
int tracker_helper_prediction_init(void) { return missing(__LINE__, "pose prediction"); }
int tracker_helper_prediction_deinit(void) { return missing(__LINE__, "pose prediction"); }
int tracker_helper_6dof_set_fds(const velkor_fd_list*) { return missing(__LINE__, "the 6-DoF tracker binding"); }
int tracker_helper_6dof_set_kve_fds(const velkor_camera_buf*, int) {
    return missing(__LINE__, "the 6-DoF tracker binding");
}
// None of the buffers is read, so null pointers and zero lengths give the same answer as real
// configuration data.
int tracker_helper_6dof_init(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int) {
    return missing(__LINE__, "the 6-DoF tracker binding");
}
int tracker_helper_6dof_deinit(void) { return missing(__LINE__, "the 6-DoF tracker binding"); }

// From here on the methods return -1 without a log line, unlike the tracker functions above, so
// the return value is the one sign of the refusal.
int mox_dsp_driver_camera_frame_update(uint64_t, uint32_t, uint32_t, uint64_t, const uint8_t*, int) { return -1; }
int mox_dsp_driver_external_sensor_data_ready_notification(uint64_t) { return -1; }
int mox_dsp_driver_set_sensor_bias_info(uint64_t, int32_t, const float*, int) { return -1; }
// Output arguments are left unwritten here and in the other getters below. After -1 a caller still
// holds whatever its buffer or counter contained before the call.
int mox_dsp_driver_get_6dof_ws_info(uint64_t, uint8_t*, int, int32_t*) { return -1; }
int mox_dsp_driver_set_sensor_mag_data(uint64_t, float, float, float) { return -1; }
int mox_dsp_driver_set_sensor_orientation(uint64_t, const int32_t*, int, const int32_t*, int) { return -1; }
int mox_dsp_driver_config_tracing(uint64_t, int32_t) { return -1; }
int mox_dsp_driver_debug_set_operating_point(uint64_t, int32_t, int32_t) { return -1; }
int mox_dsp_driver_debug_force_fixed_pose(uint64_t, float, float, float, float, float, float, float) { return -1; }
int mox_dsp_driver_get_6dof_version(uint64_t, char*, int) { return -1; }
int mox_dsp_driver_trigger_6dof_debug_data_dump(uint64_t, uint64_t) { return -1; }
int mox_dsp_driver_get_dsp_clock(uint64_t, uint64_t*) { return -1; }
int mox_dsp_driver_get_version(uint64_t, char*, int) { return -1; }
// Input arrays and their lengths are ignored in the setters too: nothing is stored, and
// g_transformation_matrix keeps its contents.
int mox_dsp_driver_set_transformation_matrix(uint64_t, int32_t, const float*, int) { return -1; }
int mox_dsp_driver_set_debug_data(uint64_t, uint64_t, uint8_t*, int) { return -1; }
int mox_dsp_driver_debug_set_6dof_disabled(uint64_t, int32_t) { return -1; }
int mox_dsp_driver_set_camera_buffers(uint64_t, const int32_t*, int, const uint32_t*, int) { return -1; }
int mox_dsp_driver_set_magnetometer_orientation(uint64_t, const int32_t*, int, const int32_t*, int) { return -1; }
int mox_dsp_driver_set_mag_bias_info(uint64_t, const float*, int) { return -1; }
int mox_dsp_driver_get_point_cloud_max_points(uint64_t, uint32_t*) { return -1; }
int mox_dsp_driver_get_point_cloud(uint64_t, velkor_mappoint*, int, int32_t*) { return -1; }
int mox_dsp_driver_get_device_calibration(uint64_t, DeviceCalibrationZNV*, int) { return -1; }
int mox_dsp_driver_set_external_sensor_data_format(uint64_t, int32_t, float, int32_t, float, int32_t, float) {
    return -1;
}
int mox_dsp_driver_set_external_sensor_orientation(uint64_t, const int32_t*, int, const int32_t*, int) { return -1; }
int mox_dsp_driver_set_external_magnetometer_orientation(uint64_t, const int32_t*, int, const int32_t*, int) {
    return -1;
}

}  // extern "C"
