#include "mox_cam_dsp_driver/mox_cam_dsp_driver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kMethodNames[18] = {
    "init",          "deinit",         "forward_block",       "config_tracing",
    "get_current_ptimer", "notify_camera_frame", "notify_camera_state", "add_notified_dsp_client",
    "remove_notified_dsp_client", "get_bex_frame", "create_camera_client", "delete_camera_client",
    "create_camera", "delete_camera", "set_frame_buffer_fd", "check_static_ring_buffers",
    "set_ring_buffer_layout", "get_version"};

// args, primary input and output sizes, parameters: the skeleton's table.
struct Shape {
    int args;
    int primaryIn;
    int primaryOut;
    int params;
};
const Shape kShapes[18] = {{0, 0, 0, 0},  {0, 0, 0, 0}, {1, 4, 0, 1},  {1, 4, 0, 1}, {1, 0, 8, 1}, {1, 8, 0, 2},
                           {1, 8, 0, 2},  {1, 8, 0, 2}, {1, 8, 0, 2},  {2, 4, 4, 2}, {2, 8, 0, 2}, {1, 4, 0, 1},
                           {2, 25, 0, 7}, {1, 8, 0, 2}, {2, 12, 0, 3}, {1, 0, 1, 1}, {2, 8, 0, 2}, {2, 4, 0, 1}};

std::string name(const kelrpc_slim_interface& s, uint32_t entry) { return s.strings + s.method_strings[entry]; }

TEST(MoxCamDspDriverSlim, DescribesThe18MethodsAsTheSkeletonTakesThem) {
    const kelrpc_slim_interface& s = mox_cam_dsp_driver_slim;
    ASSERT_EQ(18, s.method_count);
    for (int m = 0; m < 18; ++m) {
        const kelrpc_slim_method& method = *s.methods[m];
        EXPECT_EQ(kShapes[m].args, method.max_args) << m;
        EXPECT_EQ(kShapes[m].primaryIn, method.primary_in_size) << m;
        EXPECT_EQ(kShapes[m].primaryOut, method.primary_out_size) << m;
        EXPECT_EQ(kShapes[m].params, method.num_params) << m;
        const uint32_t buffers = (method.buffer_counts >> 16 & 0xFF) + (method.buffer_counts >> 8 & 0xFF);
        EXPECT_EQ(static_cast<uint32_t>(method.max_args), buffers) << m;
        EXPECT_EQ(kMethodNames[m], name(s, s.method_string_index[m])) << m;
        if (m < 17) {
            EXPECT_EQ(1 + method.num_params, s.method_string_index[m + 1] - s.method_string_index[m]) << m;
        }
    }
    const uint16_t camera = s.method_string_index[12];
    EXPECT_EQ("camera_name", name(s, camera + 2));
    EXPECT_EQ("camera_client_control_protected", name(s, camera + 7));
    EXPECT_EQ(KELRPC_SLIM_STRING, s.methods[12]->params[1].type.code);
    EXPECT_EQ(1u, s.methods[12]->params[6].type.native_size);
    EXPECT_EQ(KELRPC_SLIM_SEQUENCE, s.methods[14]->params[2].type.code);
    EXPECT_EQ(KELRPC_SLIM_SIGNED, s.methods[14]->params[2].type.ref->word);
    EXPECT_EQ(KELRPC_SLIM_OUT, s.methods[9]->params[1].mode);
    EXPECT_EQ(KELRPC_SLIM_OUT, s.methods[17]->params[0].mode);
    // Pointer-sized where the device has 32-bit pointers.
    EXPECT_EQ(sizeof(void*) + 4, s.methods[10]->params[0].type.native_size);
}

}  // namespace
