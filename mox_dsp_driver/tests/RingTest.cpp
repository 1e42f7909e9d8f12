#include "DriverTestSupport.h"

#include "mox_dsp_driver/mox_dsp_driver_common.h"

#include "apps_mem.h"
#include "zorb_cache.h"

namespace {

using moxtest::setLayout;
using moxtest::SharedBuffer;

void writeSequence(uint8_t* ring, int index, uint32_t sequence) {
    std::memcpy(ring + index * MOX_SENSOR_EVENT_SIZE + offsetof(sensor_event_element, sequence), &sequence, 4);
}

TEST(MoxDspDriverRings, LayoutsNeedTheCommonRecordAndSevenWords) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        SharedBuffer gyro(4096);
        EXPECT_EQ(-1, setLayout(0, gyro.layout(0, 0, 104, 39)));
        EXPECT_EQ(1, capture.count("Error getting shared mem handle"));
        ASSERT_EQ(0, mox_dsp_driver_common_init());
        std::vector<uint32_t> six = gyro.layout(0, 0, 104, 39);
        six.pop_back();
        EXPECT_EQ(-1, setLayout(0, six));
        EXPECT_EQ(1, capture.count("layout size missmatch: 6"));
        EXPECT_EQ(0, apps_mem_host_live_mappings());
        EXPECT_EQ(0u, mox_common_pls->vaxpu[MOX_SENSOR_GYRO_IDX]);
    });
}

TEST(MoxDspDriverRings, EachRingMapsOnceIntoItsSlot) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        ASSERT_EQ(0, mox_dsp_driver_common_init());
        SharedBuffer pose(4096), pose2(4096), debug(8192), gyro(1040);
        ASSERT_EQ(0, setLayout(1, pose.layout(0, 64, 192, 4, 9)));
        mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
        const uint64_t first = me->vaxpu[MOX_POSE_IDX];
        EXPECT_NE(0u, first);
        EXPECT_EQ(4096u, me->map_sizes[MOX_POSE_IDX]);
        EXPECT_EQ(pose.fd(), me->map_fds[MOX_POSE_IDX]);
        EXPECT_EQ(9u, mox_dsp_driver_ring_layout(1)->struct_id);
        EXPECT_EQ(1, capture.count("setting up ring buffer: which_buffer = 1"));

        EXPECT_EQ(-1, setLayout(1, pose2.layout(0, 0, 192, 4)));
        EXPECT_EQ(1, capture.count("0 == me->vaxpu[which_shared_mem]"));
        EXPECT_EQ(first, me->vaxpu[MOX_POSE_IDX]);
        EXPECT_EQ(64u, mox_dsp_driver_ring_layout(1)->ring_offset);

        // Ring 7 once, with its statistics place behind the pose ring's offset.
        ASSERT_EQ(0, setLayout(7, debug.layout(0, 0, 0, 0)));
        EXPECT_EQ(me->vaxpu[MOX_DEBUG_IDX] + 64 + 3176, mox_dsp_driver_stats_address());
        capture.clear();
        EXPECT_EQ(-1, setLayout(7, debug.layout(0, 0, 0, 0)));
        EXPECT_TRUE(capture.texts().empty());

        ASSERT_EQ(0, setLayout(0, gyro.layout(0, 0, 104, 10)));
        EXPECT_EQ(3, apps_mem_host_live_mappings());

        EXPECT_EQ(-1, setLayout(3, gyro.layout(0, 0, 104, 10)));
        EXPECT_EQ(1, capture.count("Unsupported ring buffer id: 3"));

        capture.clear();
        EXPECT_EQ(-1, setLayout(8, std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(1, capture.count("going to set predicted pose ring buffer sestup"));

        EXPECT_EQ(0, mox_dsp_driver_common_deinit());
        EXPECT_EQ(0, apps_mem_host_live_mappings());
        EXPECT_EQ(0u, me->vaxpu[MOX_POSE_IDX]);
    });
}

TEST(MoxDspDriverRings, TrackerFdEntriesTakeTwoWordsAndMapNothing) {
    MOX_IN_FRESH_PROCESS({
        ASSERT_EQ(0, mox_dsp_driver_common_init());
        EXPECT_EQ(0, setLayout(9, std::vector<uint32_t>{12, 4096}));
        EXPECT_EQ(0, setLayout(16, std::vector<uint32_t>{13, 100, 5, 5, 5, 5, 5}));
        EXPECT_EQ(-1, setLayout(10, std::vector<uint32_t>{14}));
        const uint32_t* fds = mox_dsp_driver_tracker_fds();
        EXPECT_EQ(12u, fds[0]);
        EXPECT_EQ(4096u, fds[1]);
        EXPECT_EQ(0u, fds[2]);
        EXPECT_EQ(13u, fds[14]);
        EXPECT_EQ(100u, fds[15]);
        EXPECT_EQ(0, apps_mem_host_live_mappings());
    });
}

// A layout whose words would address memory outside its buffer is refused with one line.
TEST(MoxDspDriverRings, LayoutsOutsideTheirBufferAreRefused) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        ASSERT_EQ(0, mox_dsp_driver_common_init());
        SharedBuffer buffer(4096);
        struct Case {
            int ring;
            std::vector<uint32_t> layout;
        };
        const Case refused[] = {
            {1, buffer.layout(4093, 0, 192, 4)},   // index word past the end
            {1, buffer.layout(0, 64, 192, 0)},     // no elements
            {1, buffer.layout(0, 64, 191, 4)},     // pose elements are 192 bytes
            {8, buffer.layout(0, 0, 100, 4)},      // prediction slots are 192 bytes
            {17, buffer.layout(0, 0, 51, 4)},      // camera poses are 52 bytes
            {1, buffer.layout(0, 3329, 192, 4)},   // 3329 + 768 > 4096
            {17, buffer.layout(0, 8, 0x40000000, 4)},  // the product passes 32 bits
            {4, buffer.layout(0, 4000, 100, 1)},   // dump area past the end
        };
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
            capture.clear();
            EXPECT_EQ(-1, setLayout(refused[i].ring, refused[i].layout)) << i;
            EXPECT_EQ(1, capture.count("ERROR: ring buffer layout")) << i;
            EXPECT_EQ(1, capture.count("does not fit its buffer")) << i;
            EXPECT_EQ(0, capture.count("setting up ring buffer")) << i;
        }
        EXPECT_EQ(0, apps_mem_host_live_mappings());
        // The statistics place follows the pose ring's offset and must lie inside ring 7.
        SharedBuffer pose(8192);
        ASSERT_EQ(0, setLayout(1, pose.layout(0, 1000, 192, 4)));
        SharedBuffer small(4200), large(4232);
        EXPECT_EQ(-1, setLayout(7, small.layout(0, 0, 0, 0)));
        EXPECT_EQ(0u, mox_dsp_driver_stats_address());
        EXPECT_EQ(0, setLayout(7, large.layout(0, 0, 0, 0)));
        // The edge cases that fit.
        SharedBuffer exact(4 + 192 * 4);
        EXPECT_EQ(0, setLayout(17, exact.layout(0, 4, 192, 4)));
    });
}

TEST(MoxDspDriverRings, PublishingStoresTheIndexAndReturnsTheNext) {
    MOX_IN_FRESH_PROCESS({
        ASSERT_EQ(0, mox_dsp_driver_common_init());
        SharedBuffer pose(4096);
        ASSERT_EQ(0, setLayout(1, pose.layout(8, 64, 200, 4)));
        mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
        const ring_buffer_layout* layout = mox_dsp_driver_ring_layout(1);
        zorb_host_cache_clear();
        EXPECT_EQ(0u, ring_buffer_write_index(me, MOX_POSE_IDX, 3, layout));
        uint32_t word;
        std::memcpy(&word, pose.view() + 8, 4);
        EXPECT_EQ(3u, word);
        ASSERT_EQ(2u, zorb_host_cache_record_count());
        zorb_host_cache_record_t element, index;
        zorb_host_cache_record_at(0, &element);
        zorb_host_cache_record_at(1, &index);
        const uintptr_t base = static_cast<uintptr_t>(me->vaxpu[MOX_POSE_IDX]);
        EXPECT_EQ(ZORB_CACHE_OP_FLUSH, element.operation);
        EXPECT_EQ((base + 64 + 600) & ~uintptr_t(31), element.first_line);
        EXPECT_EQ(ZORB_CACHE_OP_FLUSH, index.operation);
        EXPECT_EQ(base + 0, index.first_line);
        EXPECT_EQ(3u, index.lines);
        EXPECT_EQ(2u, ring_buffer_write_index(me, MOX_POSE_IDX, 1, layout));
        EXPECT_EQ(2, ring_buffer_read_index(me, MOX_POSE_IDX, layout) + 1);
        // An index word at or past the ring's end names no sample.
        word = 4;
        std::memcpy(pose.view() + 8, &word, 4);
        EXPECT_EQ(-1, ring_buffer_read_index(me, MOX_POSE_IDX, layout));
        word = 0xFFFFFFFF;
        std::memcpy(pose.view() + 8, &word, 4);
        EXPECT_EQ(-1, ring_buffer_read_index(me, MOX_POSE_IDX, layout));
        // Unmapped slot: nothing written.
        EXPECT_EQ(0u, ring_buffer_write_index(me, MOX_CAMERA_POSE_IDX, 1, layout));
        EXPECT_EQ(-1, ring_buffer_read_index(me, MOX_CAMERA_POSE_IDX, layout));
    });
}

TEST(MoxDspDriverRings, NewestSampleFollowsConsecutiveSequenceNumbers) {
    MOX_IN_FRESH_PROCESS({
        ASSERT_EQ(0, mox_dsp_driver_common_init());
        SharedBuffer gyro(5 * 104 + 50);  // five whole elements
        ASSERT_EQ(0, setLayout(0, gyro.layout(0, 0, 104, 5)));
        mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
        struct Case {
            std::array<uint32_t, 5> sequences;
            int32_t start;
            int32_t expected;
        };
        const Case cases[] = {
            {{0, 1, 2, 3, 4}, 0, -1},
            {{7, 8, 9, 5, 6}, 0, 2},
            {{7, 8, 9, 5, 6}, 3, 2},
            {{0xFFFFFFFF, 1, 2, 0, 0}, 0, 2},
            {{0xFFFFFFFE, 0xFFFFFFFF, 0, 0, 0}, 0, 1},
            {{1, 2, 3, 4, 5}, 0, 4},
            {{1, 2, 3, 4, 5}, 2, 4},
            {{6, 2, 3, 4, 5}, 1, 0},
            {{3, 4, 5, 6, 7}, 4, 4},
        };
        for (const Case& c : cases) {
            for (int i = 0; i < 5; ++i) writeSequence(gyro.view(), i, c.sequences[i]);
            EXPECT_EQ(c.expected, find_latest_sample_index(me, MOX_SENSOR_GYRO_IDX, c.start))
                << c.sequences[0] << " " << c.start;
        }
        // The newest element may lie before the start.
        const uint32_t cycle[5] = {10, 11, 12, 13, 14};
        for (int i = 0; i < 5; ++i) writeSequence(gyro.view(), i, cycle[i]);
        writeSequence(gyro.view(), 0, 15);
        EXPECT_EQ(0, find_latest_sample_index(me, MOX_SENSOR_GYRO_IDX, 1));
        EXPECT_EQ(-1, find_latest_sample_index(me, MOX_SENSOR_ACCEL_IDX, 0));
        EXPECT_EQ(-1, find_latest_sample_index(me, MOX_SENSOR_GYRO_IDX, 5));
    });
}

TEST(MoxDspDriverRings, ElementsAndRecordsSitAtTheirOffsets) {
    ring_pose_element pose{};
    pose.quat[3] = 1.0f;
    pose.timestamp = 0x0102030405060708ull;
    pose.tracking_state = 0x1122;
    pose.mag_flags = 3;
    pose.velocity[2] = 2.5f;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&pose);
    float f;
    std::memcpy(&f, bytes + 12, 4);
    EXPECT_EQ(1.0f, f);
    uint64_t t;
    std::memcpy(&t, bytes + 32, 8);
    EXPECT_EQ(0x0102030405060708ull, t);
    EXPECT_EQ(0x22, bytes[108]);
    EXPECT_EQ(3, bytes[112]);
    std::memcpy(&f, bytes + 152, 4);
    EXPECT_EQ(2.5f, f);

    camera_pose_element camera{};
    camera.timestamp = 42;
    camera.camera_quality = 0.5f;
    const uint8_t* c = reinterpret_cast<const uint8_t*>(&camera);
    std::memcpy(&t, c + 32, 8);
    EXPECT_EQ(42u, t);
    std::memcpy(&f, c + 48, 4);
    EXPECT_EQ(0.5f, f);

    external_combined_sample combined{};
    combined.mag_time = 9;
    combined.accel[0] = 1.5f;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&combined);
    std::memcpy(&t, s + 40, 8);
    EXPECT_EQ(9u, t);
    std::memcpy(&f, s + 28, 4);
    EXPECT_EQ(1.5f, f);
}

TEST(MoxDspDriverRings, ExternalRoadNeedsBothHalvesOfTheGyroBuffer) {
    auto layout = [](uint32_t size, uint32_t index, uint32_t ring, uint32_t element, uint32_t count) {
        return ring_buffer_layout{3, size, index, ring, element, count, 0};
    };
    struct Case {
        ring_buffer_layout l;
        int fits;
    };
    const Case cases[] = {
        {layout(1024, 0, 64, 64, 7), 1},   // 64 + 448 = 512: the upper half holds the raw samples
        {layout(1024, 0, 64, 64, 8), 0},   // 576 > 512
        {layout(1024, 509, 64, 64, 1), 0}, // raw index word past the end
        {layout(1024, 508, 64, 64, 1), 1},
        {layout(1024, 0, 64, 63, 1), 0},
        {layout(1024, 0, 64, 64, 0), 0},
        {ring_buffer_layout{MOX_NO_LAYOUT, 1024, 0, 0, 64, 1, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fits, ring_layout_fits_external(&c.l)) << c.l.index_offset;
}

}  // namespace
