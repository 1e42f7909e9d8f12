/*
 * Checks the table that describes the driver's interface against expected names, argument counts
 * and wire sizes. The table is indexed by method number. Each method owns a run of string entries:
 * its own name, then each parameter followed by the names of that parameter's members. Entries are
 * offsets into one shared string pool, so the tests verify run lengths, spot-check names inside
 * the runs and confirm that the pool repeats no text.
 */
#include "mox_dsp_driver/mox_dsp_driver.h"

#include "kelrpc_slim.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The position is the method number used on the wire, so the order matters as much as the
// spelling.
const char* const kMethodNames[35] = {
    "open", "close", "init", "start", "stop", "deinit", "forward_block", "camera_frame_update",
    "enable_tracking_mode", "get_current_ptimer", "external_sensor_data_ready_notification", "set_sensor_bias_info",
    "set_ring_buffer_layout", "get_6dof_ws_info", "set_sensor_mag_data", "set_sensor_orientation", "config_tracing",
    "debug_set_operating_point", "debug_force_fixed_pose", "get_6dof_version", "trigger_6dof_debug_data_dump",
    "get_dsp_clock", "get_version", "set_transformation_matrix", "set_debug_data", "debug_set_6dof_disabled",
    "set_camera_buffers", "set_magnetometer_orientation", "set_mag_bias_info", "get_point_cloud_max_points",
    "get_point_cloud", "get_device_calibration", "set_external_sensor_data_format",
    "set_external_sensor_orientation", "set_external_magnetometer_orientation"};

// args, primary input and output sizes of the method table.
struct Shape {
    // Counts buffers and handles together: open has 3, namely two input buffers and one output
    // handle.
    int args;
    int primaryIn;
    int primaryOut;
};
// Rows 31 to 34 include the word that repeats the method number: get_device_calibration has 8
// bytes, 4 for the number and 4 for the record count.
const Shape kShapes[35] = {{3, 4, 0},  {1, 0, 0},  {0, 0, 0},  {4, 16, 0}, {0, 0, 0},  {0, 0, 0},  {1, 4, 0},
                           {2, 20, 0}, {1, 4, 0},  {1, 0, 8},  {0, 0, 0},  {2, 8, 0},  {2, 8, 0},  {3, 4, 4},
                           {1, 12, 0}, {3, 8, 0},  {1, 4, 0},  {1, 8, 0},  {1, 28, 0}, {2, 4, 0},  {1, 8, 0},
                           {1, 0, 8},  {2, 4, 0},  {2, 8, 0},  {3, 16, 0}, {1, 4, 0},  {3, 8, 0},  {3, 8, 0},
                           {2, 4, 0},  {1, 0, 4},  {3, 4, 4},  {2, 8, 0},  {1, 28, 0}, {3, 12, 0}, {3, 12, 0}};

// Two lookups: the entry gives an offset, and the offset leads to NUL-terminated text in the pool.
std::string name(const kelrpc_slim_interface& s, uint32_t entry) { return s.strings + s.method_strings[entry]; }

TEST(MoxDspDriverSlim, DescribesThe35MethodsAsTheSkeletonTakesThem) {
    const kelrpc_slim_interface& s = mox_dsp_driver_slim;
    ASSERT_EQ(35, s.method_count);
    EXPECT_EQ(0, s.interface_id_count);
    EXPECT_EQ(nullptr, s.interface_ids);
    for (int m = 0; m < 35; ++m) {
        const kelrpc_slim_method& method = *s.methods[m];
        EXPECT_EQ(kShapes[m].args, method.max_args) << m;
        EXPECT_EQ(kShapes[m].primaryIn, method.primary_in_size) << m;
        EXPECT_EQ(kShapes[m].primaryOut, method.primary_out_size) << m;
        // Four counts are packed in one word, two of 8 bits and two of 4. The shifts bind tighter
        // than the masks. A word of 0x010200 would give 1 + 2 + 0 + 0 = 3.
        const uint32_t buffers = (method.buffer_counts >> 16 & 0xFF) + (method.buffer_counts >> 8 & 0xFF) +
                                 (method.buffer_counts >> 4 & 0xF) + (method.buffer_counts & 0xF);
        EXPECT_EQ(static_cast<uint32_t>(method.max_args), buffers) << m;
        EXPECT_EQ(kMethodNames[m], name(s, s.method_string_index[m])) << m;
        // Starts with the method name and one name per parameter; the loop adds the names nested
        // inside each type.
        uint32_t names = 1 + static_cast<uint32_t>(method.num_params);
        for (int p = 0; p < method.num_params; ++p) {
            EXPECT_TRUE(kelrpc_slim_walk::naturallyLaidOut(method.params[p].type)) << m << " " << p;
            names += kelrpc_slim_walk::memberNames(method.params[p].type);
        }
        // A run's length is the distance to the next method's start, which the last method does
        // not have.
        if (m < 34) {
            EXPECT_EQ(names, s.method_string_index[m + 1] - s.method_string_index[m]) << m;
        }
    }
    EXPECT_EQ("set_ring_buffer_layout", name(s, s.method_string_index[12]));
    EXPECT_EQ("layout", name(s, s.method_string_index[12] + 2));
}

TEST(MoxDspDriverSlim, RecordsKeepTheirWireSizes) {
    const kelrpc_slim_interface& s = mox_dsp_driver_slim;
    const kelrpc_slim_type& calibrations = s.methods[31]->params[0].type;
    ASSERT_EQ(KELRPC_SLIM_SEQUENCE, calibrations.code);
    EXPECT_EQ(2248u, calibrations.ref->native_size);
    EXPECT_EQ(8u, calibrations.ref->native_alignment);
    // Members: description, serial_num, num_imus, imus, num_cameras, cameras.
    ASSERT_EQ(6u, calibrations.ref->word);
    // The two arrays take 528 + 1632 = 2160 of the 2248 bytes, leaving 88 for the other four
    // members and any padding.
    EXPECT_EQ(528u, calibrations.ref->ref[3].native_size);
    EXPECT_EQ(1632u, calibrations.ref->ref[5].native_size);
    const kelrpc_slim_type& points = s.methods[30]->params[0].type;
    EXPECT_EQ(16u, points.ref->native_size);
    EXPECT_EQ(KELRPC_SLIM_OUT, s.methods[30]->params[0].mode);
    // This parameter travels both ways, which matches the skeleton copying the input into the
    // output buffer.
    EXPECT_EQ(KELRPC_SLIM_INOUT, s.methods[24]->params[1].mode);
    EXPECT_EQ(KELRPC_SLIM_HANDLE, s.methods[0]->params[1].type.code);
    // The names of the calibration tree follow the record: after "imus" come the IMU entry's members.
    const uint16_t first = s.method_string_index[31];
    EXPECT_EQ("imus", name(s, first + 5));
    EXPECT_EQ("description", name(s, first + 6));
    EXPECT_EQ("intrinsics", name(s, first + 7));
    EXPECT_EQ("accelerometer", name(s, first + 8));
    EXPECT_EQ("scale", name(s, first + 9));
}

TEST(MoxDspDriverSlim, TheStringPoolHoldsEachNameOnce) {
    const kelrpc_slim_interface& s = mox_dsp_driver_slim;
    std::set<uint16_t> offsets;
    std::set<std::string> texts;
    // The last run has no successor to mark its end; it is taken as 3 entries, so a change to that
    // method's parameters must be reflected here.
    const uint16_t total = s.method_string_index[34] + 3;
    for (uint16_t i = 0; i < total; ++i) {
        offsets.insert(s.method_strings[i]);
        texts.insert(name(s, i));
    }
    // One offset always yields one text, so equal set sizes mean that no text is stored at two
    // offsets.
    EXPECT_EQ(offsets.size(), texts.size());
    EXPECT_EQ(1u, texts.count("set_external_magnetometer_orientation"));
    EXPECT_EQ(1u, texts.count("axis_idx_sign"));
}

}  // namespace
