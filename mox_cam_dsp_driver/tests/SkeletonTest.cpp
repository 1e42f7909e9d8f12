#include "CamTestSupport.h"

namespace {

using namespace camtest;

class CamSkeleton : public CamDriverTest {};

TEST_F(CamSkeleton, MethodIdsAbove17AreUnknown) {
    EXPECT_EQ(KELRPC_EUNKNOWNMETHOD, mox_cam_dsp_driver_skel_invoke(KELRPC_SCALARS(18, 0, 0), nullptr));
    EXPECT_EQ(KELRPC_EUNKNOWNMETHOD, mox_cam_dsp_driver_skel_invoke(KELRPC_SCALARS(31, 0, 0), nullptr));
}

TEST_F(CamSkeleton, MalformedArgumentBuffersAreRefusedBeforeTheMethod) {
    std::vector<uint8_t> p24(24, 0);
    std::vector<uint8_t> p25(25, 0);
    std::vector<char> name = {'c', 'a', 'm'};
    std::vector<uint8_t> layoutCount8 = words({20, 8});
    std::vector<uint8_t> layout28(28, 0);
    // 0x40000001 four-byte words would be 4 bytes if the product wrapped.
    std::vector<uint8_t> layoutWrap = words({20, 0x40000001u});
    std::vector<uint8_t> fdsWrap = words({18, 4096, 0x40000001u});
    std::vector<uint8_t> keyTooLong = words({4, 0});
    std::vector<char> key3 = {'1', 'a', 'F'};
    // A length of -1 is a huge unsigned length, not a small signed one.
    std::vector<uint8_t> keyNegative = words({0xFFFFFFFFu, 0});
    std::vector<uint8_t> capacity8 = words({8});
    std::vector<uint8_t> capacityNegative = words({0xFFFFFFFFu});
    std::vector<char> out7(7);
    std::vector<char> out8(8);
    std::vector<uint8_t> p4 = words({0});
    std::vector<uint8_t> empty;
    struct Case {
        const char* what;
        uint32_t method;
        std::vector<kelrpc_buf> in;
        std::vector<kelrpc_buf> out;
    };
    const Case cases[] = {
        {"create_camera with a 24-byte primary input", kCreateCamera, {buf(p24), buf(name)}, {}},
        {"create_camera without its name buffer", kCreateCamera, {buf(p25)}, {}},
        {"set_ring_buffer_layout count 8 in 28 bytes", kSetRingBufferLayout, {buf(layoutCount8), buf(layout28)}, {}},
        {"set_ring_buffer_layout count wrapping its product", kSetRingBufferLayout, {buf(layoutWrap), buf(layout28)}, {}},
        {"set_frame_buffer_fd count wrapping its product", kSetFrameBufferFd, {buf(fdsWrap), buf(layout28)}, {}},
        {"create_camera_client key longer than its buffer", kCreateCameraClient, {buf(keyTooLong), buf(key3)}, {}},
        {"create_camera_client key length -1", kCreateCameraClient, {buf(keyNegative), buf(key3)}, {}},
        {"get_version capacity beyond the output", kGetVersion, {buf(capacity8)}, {buf(out7)}},
        {"get_version capacity -1", kGetVersion, {buf(capacityNegative)}, {buf(out8)}},
        {"get_current_ptimer output of 7 bytes", kGetCurrentPtimer, {}, {buf(out7)}},
        {"get_current_ptimer with an input in place of its output", kGetCurrentPtimer, {buf(out8)}, {}},
        {"get_bex_frame without an output", kGetBexFrame, {buf(p4), buf(p4)}, {}},
        {"check_static_ring_buffers with an empty output", kCheckStaticRingBuffers, {}, {buf(empty)}},
        {"forward_block without a buffer", kForwardBlock, {}, {}},
        {"config_tracing with 3 bytes", kConfigTracing, {kelrpc_buf{p4.data(), 3}}, {}},
    };
    for (const Case& c : cases) {
        log.clear();
        std::vector<kelrpc_buf> in = c.in;
        EXPECT_EQ(KELRPC_EBADPARM, invoke(c.method, in, c.out)) << c.what;
        // Nothing ran: the methods log as they start.
        EXPECT_TRUE(log.texts().empty()) << c.what;
    }
    // Init and deinit take any buffers.
    std::vector<kelrpc_buf> junk = {buf(p4), buf(out7)};
    EXPECT_EQ(0, mox_cam_dsp_driver_skel_invoke(KELRPC_SCALARS(kInit, 1, 1), junk.data()));
}

TEST_F(CamSkeleton, ScalarOutputsAreWrittenOnlyOnSuccess) {
    uint64_t ticks = 0;
    const uint64_t before = zorb_sysclock_get_hw_ticks();
    ASSERT_EQ(0, invoke(kGetCurrentPtimer, {}, {buf(&ticks, 8)}));
    EXPECT_GE(ticks, before);
    EXPECT_LE(ticks, zorb_sysclock_get_hw_ticks());
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_get_current_ptimer return = " + std::to_string(ticks)));

    // get_bex_frame of an unbound camera fails and leaves the output alone.
    std::vector<uint8_t> ring = words({18});
    int32_t frame = 12345;
    EXPECT_EQ(-1, invoke(kGetBexFrame, {buf(ring)}, {buf(&frame, 4)}));
    EXPECT_EQ(12345, frame);

    uint8_t ready = 7;
    ASSERT_EQ(0, invoke(kCheckStaticRingBuffers, {}, {buf(&ready, 1)}));
    EXPECT_EQ(0, ready);
}

TEST_F(CamSkeleton, StringsAreTakenWithTheirLengthOnly) {
    // The key's buffer holds more bytes than its length: only the length counts,
    // and nothing past the buffer is read.
    std::vector<uint8_t> p = words({3, 5});
    std::vector<char> key = {'1', 'a', 'F', 'z', 'z'};
    ASSERT_EQ(0, invoke(kCreateCameraClient, {buf(p), buf(key)}));
    EXPECT_STREQ("1aF", state()->clients[5].szPrivilegeKey);
    EXPECT_EQ(0x1AFu, state()->clients[5].keyValue);

    std::vector<uint8_t> cp = words({18, 4, 77, 5, 640, 480});
    cp.push_back(1);
    std::vector<char> name = {'l', 'e', 'f', 't'};  // no terminator
    ASSERT_EQ(0, invoke(kCreateCamera, {buf(cp), buf(name)}));
    EXPECT_STREQ("left", camera(18)->szCameraName);
    EXPECT_EQ(1, camera(18)->controlProtected[5]);
    EXPECT_EQ(0, deleteCamera(18, 5));
}

}  // namespace
