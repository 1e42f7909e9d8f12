/*
 * Describes application memory to the driver as numbered rings and checks what gets mapped,
 * counted, flushed and released. A test usually describes the static rings first, then binds a
 * camera to one of the rings 17 to 21, then hands over frame buffers, and deleting the camera
 * undoes the last two. Application buffers and driver mappings share the same memory, so a write
 * on one side is checked on the other. The number of live mappings is compared before and after to
 * find anything left mapped. For the blocking get_bex_frame a second thread waits while the test
 * thread keeps triggering wake-ups.
 */
#include "CamTestSupport.h"

#include "apps_mem.h"
#include "zorb_cache.h"

#include <atomic>

namespace {

using namespace camtest;

class CamRings : public CamDriverTest {};

TEST_F(CamRings, LayoutsOfSevenWordsOrMoreMapTheRing) {
    AppsMemBuffer ring(4096);
    struct Case {
        int32_t id;
        size_t words;
        int result;
    };
    // A layout has seven words: fewer are refused, and more are accepted with the rest ignored.
    // The ids -1 and 22 lie directly outside the valid range of 0 to 21.
    const Case cases[] = {{2, 6, -1}, {2, 7, 0}, {3, 9, 0}, {-1, 7, -1}, {22, 7, -1}};
    for (const Case& c : cases) {
        log.clear();
        // The values all differ, so two fields stored in each other's place would show in the
        // checks below.
        std::vector<uint32_t> layout = ring.layout(16, 32, 64, 8, 5);
        // Six words cut off the last field, struct_id. Nine add two filler words that must not end
        // up in any field.
        layout.resize(c.words, 0xAAAAAAAAu);
        EXPECT_EQ(c.result, setLayout(c.id, layout)) << c.id << " " << c.words;
        if (c.words < 7) {
            EXPECT_EQ(1, log.countExactly("layout size mismatch: 6"));
        }
        if (c.id < 0 || c.id > 21) {
            EXPECT_EQ(1, log.countExactly(":error: -1: (ring_buf_id >= 0)&&(ring_buf_id < _RING_BUFFER_MAX)"));
        }
        if (c.result != 0) continue;
        const RingBufferEntry& e = state()->rings[c.id];
        EXPECT_NE(0u, e.vaxpu);
        EXPECT_EQ(static_cast<uint32_t>(ring.fd()), e.layout.fd);
        EXPECT_EQ(4096u, e.layout.size);
        EXPECT_EQ(16u, e.layout.index_offset);
        EXPECT_EQ(32u, e.layout.ring_offset);
        EXPECT_EQ(64u, e.layout.element_size);
        EXPECT_EQ(8u, e.layout.num_elements);
        EXPECT_EQ(5u, e.layout.struct_id);
        EXPECT_EQ(1, log.countExactly("layout: fd=" + std::to_string(ring.fd()) +
                                      " size=4096 index_offset=16 ring_offset=32 element_size=64 num_elements=8 "
                                      "struct_id=5"));
    }
    // A ring is described once until it is reset.
    log.clear();
    // Ring 2 is still mapped from the loop above, so even a well-formed layout is refused.
    EXPECT_EQ(-1, setLayout(2, ring.layout(0, 0, 0, 0)));
    EXPECT_EQ(1, log.countExactly(":error: -1: 0 == buf->vaxpu"));
    // A descriptor that cannot be mapped.
    EXPECT_EQ(-1, setLayout(4, {0xFFFFFFFFu, 4096, 0, 0, 0, 0, 0}));
    // A failed mapping leaves the entry in the same undescribed form that a reset gives it.
    EXPECT_EQ(MOX_NO_LAYOUT, state()->rings[4].layout.fd);
}

TEST_F(CamRings, StaticRingsAreReadyWhenOneSixAndSevenAreDescribed) {
    AppMemory app;
    // 9 is neither of the two answers, so a 0 afterwards was really written by the driver.
    uint8_t ready = 9;
    ASSERT_EQ(0, invoke(kCheckStaticRingBuffers, {}, {buf(&ready, 1)}));
    EXPECT_EQ(0, ready);
    ASSERT_EQ(0, setLayout(1, app.staticRing.layout(0, 0, 0, 0)));
    ASSERT_EQ(0, setLayout(7, app.health.layout(0, 0, 0, 0)));
    ASSERT_EQ(0, invoke(kCheckStaticRingBuffers, {}, {buf(&ready, 1)}));
    // Rings 1 and 7 are described but 6 is not, and two out of three are not enough.
    EXPECT_EQ(0, ready);
    ASSERT_EQ(0, setLayout(6, app.result2.layout(0, 64, 640, 4)));
    ASSERT_EQ(0, invoke(kCheckStaticRingBuffers, {}, {buf(&ready, 1)}));
    EXPECT_EQ(1, ready);
    EXPECT_EQ(-1, mox_cam_dsp_driver_check_static_ring_buffers(nullptr));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_check_ring_buffers ready parameter shall not be NULL"));
}

TEST_F(CamRings, TheHealthRecordStartsAtItsRingOffsetAndMustFit) {
    // One byte too small: a record of 3176 bytes at offset 64 needs 3240, and this buffer has
    // 3239.
    AppsMemBuffer small(3176 + 63);
    log.clear();
    EXPECT_EQ(-1, setLayout(7, small.layout(0, 64, 0, 0)));
    EXPECT_EQ(nullptr, state()->health_ptr);
    // The check comes after the buffer was mapped or prevents it; either way no mapping may
    // remain.
    EXPECT_EQ(0, apps_mem_host_live_mappings());

    AppMemory app;
    ASSERT_EQ(0, app.describeStatic(64));
    ASSERT_EQ(0, notifyFrame(18, 5));
    EXPECT_EQ(1u, read32(app.health.view() + 64 + MOX_CAM_HEALTH_FRAME_COUNTER));
    // The same field without the offset stays 0, so the driver really writes relative to the ring
    // offset.
    EXPECT_EQ(0u, read32(app.health.view() + MOX_CAM_HEALTH_FRAME_COUNTER));
    // The counter's 16 bytes from 332 are flushed.
    const size_t n = zorb_host_cache_record_count();
    ASSERT_GT(n, 0u);
    zorb_host_cache_record_t last;
    // The newest entry is taken as the counter's flush, so no other cache operation may come
    // between notifyFrame and this read.
    ASSERT_EQ(0, zorb_host_cache_record_at(n - 1, &last));
    EXPECT_EQ(ZORB_CACHE_OP_FLUSH, last.operation);
    const uintptr_t counter = reinterpret_cast<uintptr_t>(state()->health_ptr) + MOX_CAM_HEALTH_FRAME_COUNTER_FLUSH;
    EXPECT_EQ(counter / 32 * 32, last.first_line);
    // Counts the 32-byte lines touched by 16 bytes. If the record starts on a line boundary, the
    // bytes run from 332 to 347; both ends divided by 32 give 10, so 10 - 10 + 1 is one line,
    // starting at 320. A range that crosses a boundary would give two.
    EXPECT_EQ((counter + 15) / 32 - counter / 32 + 1, last.lines);

    ASSERT_EQ(0, createCamera(18, "left", 40, 2));
    EXPECT_STREQ("left", reinterpret_cast<const char*>(app.section(18, 64)));
    EXPECT_EQ(18u, read32(app.section(18, 64) + MOX_CAM_SECTION_RING_ID));
    EXPECT_EQ(0, deleteCamera(18, 2));
}

TEST_F(CamRings, FrameBuffersAreHandedOverOnceForABoundCamera) {
    AppMemory app;
    EXPECT_EQ(-1, app.handOverFrames(18, 2));
    EXPECT_EQ(1, log.countExactly(":error: -1: 0 != cam->szCameraName"));
    ASSERT_EQ(0, createCamera(18, "left", 40, 2));
    // Taken after the camera is bound, so the differences below come from frame buffers alone.
    const int before = apps_mem_host_live_mappings();
    log.clear();
    EXPECT_EQ(-1, app.handOverFrames(18, 33));
    EXPECT_EQ(1,
              log.countExactly("mox_cam_dsp_driver_set_frame_buffer_fd warning: frame_buffer_fds_len (33) > max (32)"));
    EXPECT_EQ(-1, setFrameBuffers(18, 4096, {}));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_set_frame_buffer_fd warning: frame_buffer_fds_len (0) <= 0"));
    // Both refused lengths, 33 and 0, are turned away without leaving a mapping behind.
    EXPECT_EQ(before, apps_mem_host_live_mappings());
    // Starts from an empty list, so that index 31 below is the last buffer of the accepted
    // hand-over and not one from a refused attempt.
    app.frames.clear();
    ASSERT_EQ(0, app.handOverFrames(18, 32));
    EXPECT_EQ(before + 32, apps_mem_host_live_mappings());
    EXPECT_EQ(32, camera(18)->numFrameBuffers);
    EXPECT_EQ(1, camera(18)->framesAvailable);
    // The DSP side sees what the application side wrote.
    app.frames[31]->view()[100] = 0x5A;
    EXPECT_EQ(0x5A, camera(18)->frameBufferAddr[31][100]);
    log.clear();
    EXPECT_EQ(-1, setFrameBuffers(18, 4096, {app.frames[0]->fd()}));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_set_frame_buffer_fd warning: frame buffers already available"));
    EXPECT_EQ(0, deleteCamera(18, 2));
    EXPECT_EQ(before, apps_mem_host_live_mappings());
}

TEST_F(CamRings, APartlyFailedMappingUnmapsWhatItMapped) {
    AppMemory app;
    ASSERT_EQ(0, createCamera(18, "left", 40, 2));
    const int before = apps_mem_host_live_mappings();
    AppsMemBuffer a(4096), b(4096), d(4096);
    log.clear();
    // The third descriptor is invalid, so the failure comes after two buffers are mapped. Both
    // have to be unmapped again, and the valid fourth one must not stay mapped either.
    EXPECT_EQ(-1, setFrameBuffers(18, 4096, {a.fd(), b.fd(), -1, d.fd()}));
    EXPECT_EQ(1, log.countExactly("bex_moxcam_map [error] mmap failed for frame buffer[2]"));
    EXPECT_EQ(before, apps_mem_host_live_mappings());
    EXPECT_EQ(0, camera(18)->numFrameBuffers);
    EXPECT_EQ(0, camera(18)->framesAvailable);
    // Goes through the whole array, since a stale address would point into memory that is no
    // longer mapped.
    for (uint8_t* address : camera(18)->frameBufferAddr) EXPECT_EQ(nullptr, address);
    // Nothing is left half handed over: the next hand-over is taken.
    EXPECT_EQ(0, setFrameBuffers(18, 4096, {a.fd(), b.fd(), d.fd()}));
    EXPECT_EQ(3, camera(18)->numFrameBuffers);
    EXPECT_EQ(0, deleteCamera(18, 2));
}

TEST_F(CamRings, ACameraRingIsDescribedAgainAfterItsCameraIsTornDown) {
    AppMemory app;
    ASSERT_EQ(0, createCamera(21, "c", 40, 2));
    ASSERT_EQ(0, app.describeCamera(21));
    EXPECT_EQ(-1, app.describeCamera(21));
    ASSERT_EQ(0, deleteCamera(21, 2));
    // Deleting the camera also resets the entry of its ring; without that the second description
    // would be refused like the one above.
    EXPECT_EQ(0u, state()->rings[21].vaxpu);
    EXPECT_EQ(MOX_NO_LAYOUT, state()->rings[21].layout.fd);
    EXPECT_EQ(0, app.describeCamera(21));
}

// Runs get_bex_frame on another thread and triggers wake-ups until it returns
// (the waiter must be on the condition when one comes): its result and number.
template <class Trigger>
std::pair<int, int32_t> bexFrameAfter(int32_t ring, Trigger trigger) {
    // -7 means the call has not returned. This is atomic because the test thread polls it, while
    // frame is read only after the join.
    std::atomic<int> rc{-7};
    int32_t frame = -5;
    std::thread waiter([&] {
        std::vector<uint8_t> primary = words({static_cast<uint32_t>(ring)});
        rc = invoke(kGetBexFrame, {buf(primary)}, {buf(&frame, 4)});
    });
    // The trigger runs again on each round, because a wake-up sent before the waiter is on the
    // condition is lost.
    const bool returned = eventually([&] {
        trigger();
        return rc.load() != -7;
    });
    if (!returned) ADD_FAILURE() << "get_bex_frame never returned";
    waiter.join();
    return {rc.load(), frame};
}

void drain(uint64_t mailbox) {
    // Receives only while something is queued, since a receive on an empty mailbox would block.
    uint64_t value = 0;
    while (zorb_host_mailbox_queued(mailbox) > 0) zorb_mailbox_receive(mailbox, &value);
}

TEST_F(CamRings, GetBexFrameReturnsTheCurrentNumberAfterAFrameOrAStateChange) {
    AppMemory app;
    ASSERT_EQ(0, app.describeStatic());
    ASSERT_EQ(0, createCamera(17, "cam", 100, -1));

    // However many rounds it takes, each one stores 42 again, so the expected number does not
    // depend on timing.
    const auto afterFrame = bexFrameAfter(17, [] { notifyFrame(17, 42); });
    EXPECT_EQ(0, afterFrame.first);
    EXPECT_EQ(42, afterFrame.second);
    // Counts the calls to get_bex_frame that returned a frame, not the triggers.
    EXPECT_EQ(1u, read32(app.health.view() + MOX_CAM_HEALTH_BEX_COUNTER));

    // After a state change it forwards the current number to registered clients
    // once more.
    ASSERT_EQ(0, addClient(17, 7));
    // The client was added only after the first half, so none of those frames are in its mailbox.
    // The single message found at the end can only come from get_bex_frame.
    const uint64_t frameBox = camera(17)->bcstFrameMailbox[0];
    const uint64_t stateBox = camera(17)->bcstStateMailbox[0];
    // A repeated state changes nothing and would wake nobody, so the rounds alternate between
    // STARTING and READY.
    int flip = 0;
    const auto afterState = bexFrameAfter(17, [&] {
        notifyState(17, flip++ % 2 ? MOXCAMERA_CAMERA_READY : MOXCAMERA_CAMERA_STARTING);
        // Each change also sends to the registered client. Nobody receives here, so the mailbox is
        // emptied in every round to keep the messages from piling up.
        drain(stateBox);
    });
    EXPECT_EQ(0, afterState.first);
    EXPECT_EQ(42, afterState.second);
    EXPECT_EQ(2u, read32(app.health.view() + MOX_CAM_HEALTH_BEX_COUNTER));
    ASSERT_EQ(1, zorb_host_mailbox_queued(frameBox));
    uint64_t sent = 0;
    ASSERT_EQ(ZORB_EOK, zorb_mailbox_receive(frameBox, &sent));
    EXPECT_EQ(42u, sent);
    EXPECT_EQ(0, deleteCamera(17, -1));
}

TEST_F(CamRings, GetBexFrameOfAnotherRingIsRefused) {
    std::vector<uint8_t> ring = words({16});
    int32_t frame = 0;
    EXPECT_EQ(-1, invoke(kGetBexFrame, {buf(ring)}, {buf(&frame, 4)}));
    ring = words({18});
    EXPECT_EQ(-1, invoke(kGetBexFrame, {buf(ring)}, {buf(&frame, 4)}));
    // Only ring 18 gets as far as this check: it is a camera ring, but unbound, so its stored id
    // is -1 and differs from 18. Ring 16 is no camera ring and is refused without this line.
    EXPECT_EQ(1, log.countExactly(":error: -1: cam->ringBufferId==ring_buffer_id"));
}

}  // namespace
