/*
 * Follows frame numbers and camera states in both directions. Direct calls to notifyFrame and
 * notifyState store the value, update the mapped health record and camera section, and send it to
 * the mailbox of each registered client slot. In the listener tests a NotifierProcess sends
 * through its mailboxes, and the driver's state and frame listener threads apply what arrives,
 * while a registered callback sees the state changes. These threads run on their own time, so the
 * tests poll with eventually and use receiver counts or log lines to know how far a listener has
 * come. Teardown is run under a time limit, so that a listener nobody wakes shows up as a failure
 * and not as a hang.
 */
#include "CamTestSupport.h"

#include <dirent.h>

#include <fstream>
#include <set>

namespace {

using namespace camtest;

class CamNotify : public CamDriverTest {};


// The names of this process's threads.
std::set<std::string> threadNames() {
    std::set<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return names;
    while (dirent* entry = readdir(tasks)) {
        // Skips the entries for the directory itself and its parent, which are not threads.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread can end between the directory read and the open of its file. No line is read
        // then, and the thread is left out.
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(tasks);
    return names;
}

TEST_F(CamNotify, ListenerThreadNamesKeepFifteenCharacters) {
    struct Case {
        const char* camera;
        const char* thread;
    };
    // The suffix _listen is added first and the whole is cut to 15 characters, the most a Linux
    // thread name holds beside its terminator. With abcdefghij, 10 characters plus 7 make 17, so
    // the last two are lost and abcdefghij_list remains. A camera name of 15 or more characters
    // leaves no room for the suffix, and an empty one leaves the suffix alone.
    const Case cases[] = {{"abc", "abc_listen"},
                          {"abcdefghij", "abcdefghij_list"},
                          {"abcdefghijklmno", "abcdefghijklmno"},
                          {"abcdefghijklmnopqrst", "abcdefghijklmno"},
                          {"", "_listen"}};
    for (const Case& c : cases) {
        char name[ZORB_THREAD_NAME_LEN];
        mox_cam_listener_name(c.camera, name);
        EXPECT_STREQ(c.thread, name) << c.camera;
    }
    ASSERT_EQ(0, createCamera(18, "abcdefghij", 40, 3));
    EXPECT_TRUE(eventually([] { return threadNames().count("abcdefghij_list") == 1; }));
    EXPECT_EQ(0, deleteCamera(18, 3));
    // Checked once, without polling: the listener has to be gone by the time deleteCamera returns.
    EXPECT_EQ(0, threadNames().count("abcdefghij_list"));
}

TEST_F(CamNotify, FrameAndStateMailboxesOfASlotHaveTheirOwnNames) {
    ASSERT_EQ(0, createCamera(17, "cam", 100, -1));
    ASSERT_EQ(0, addClient(17, 7));
    // The last argument of mailboxName picks the kind: 0 for frames, 1 for states.
    EXPECT_EQ(camera(17)->bcstFrameMailbox[0], zorb_mailbox_get_id(mailboxName(17, 100, 0).data()));
    EXPECT_EQ(camera(17)->bcstStateMailbox[0], zorb_mailbox_get_id(mailboxName(17, 100, 1).data()));
    // With one shared mailbox a client could take a state for a frame number.
    EXPECT_NE(camera(17)->bcstFrameMailbox[0], camera(17)->bcstStateMailbox[0]);
    EXPECT_EQ(0, deleteCamera(17, -1));
    // An id of 0 means that no mailbox has this name any more; deleting the camera removed it.
    EXPECT_EQ(0u, zorb_mailbox_get_id(mailboxName(17, 100, 0).data()));
}

TEST_F(CamNotify, ARepeatedStateChangesNothing) {
    ASSERT_EQ(0, createClient("c0ffee", 2));
    // The camera is created for client 2 and again with -1, so one process plays both sides: a
    // state change reaches the registered callback and the broadcast mailbox.
    ASSERT_EQ(0, createCamera(19, "eye", 100, 2));
    ASSERT_EQ(0, createCamera(19, "eye", 100, -1));
    ASSERT_EQ(0, addClient(19, 8));
    const camera_client_ops* client = getMoxCameraClientInstance()->ops;
    CameraClientRecord* c = client->CreateWithKey("c0ffee");
    CameraDeviceHandle* d = client->AttachCamera(c, "eye");
    ASSERT_NE(nullptr, d);
    PayloadRecorder seen;
    ASSERT_EQ(0, getMoxCameraDeviceInstance()->ops->RegisterForCameraNotification(d, 0, PayloadRecorder::callback, &seen));
    const uint64_t stateBox = camera(19)->bcstStateMailbox[0];
    EXPECT_EQ(0, notifyState(19, MOXCAMERA_CAMERA_READY));
    // A payload holds the new state and the one before it, which is 0 for a camera that has had
    // none.
    EXPECT_EQ((Payloads{{MOXCAMERA_CAMERA_READY, 0}}), seen.payloads());
    EXPECT_EQ(1, zorb_host_mailbox_queued(stateBox));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_notify_camera_state_priv:EXIT"));
    log.clear();
    EXPECT_EQ(0, notifyState(19, MOXCAMERA_CAMERA_READY));
    // The 1 after EXIT marks the early return for a state that is already set, which sends nothing
    // and calls nobody back.
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_notify_camera_state_priv:EXIT 1"));
    EXPECT_EQ(1u, seen.payloads().size());
    // Nothing has received from this mailbox yet, so a second send would have made the count 2.
    EXPECT_EQ(1, zorb_host_mailbox_queued(stateBox));
    uint64_t value = 0;
    ASSERT_EQ(ZORB_EOK, zorb_mailbox_receive(stateBox, &value));
    EXPECT_EQ(static_cast<uint64_t>(MOXCAMERA_CAMERA_READY), value);
    getMoxCameraDeviceInstance()->ops->DetachCamera(d);
    client->Destroy(c);
}

TEST_F(CamNotify, AFrameOfAnUnboundCameraIsStoredCountedAndBroadcast) {
    AppMemory app;
    ASSERT_EQ(0, app.describeStatic());
    // Ring 16 lies just below the camera rings, which start at 17.
    EXPECT_EQ(-1, notifyFrame(16, 3));
    EXPECT_EQ(0, notifyFrame(18, 77));
    EXPECT_EQ(77, camera(18)->frameNumber);
    EXPECT_EQ(1u, read32(app.health.view() + MOX_CAM_HEALTH_FRAME_COUNTER));
    // The health counter goes up even without a binding, but the section of an unbound camera
    // stays untouched.
    EXPECT_EQ(0u, read32(app.section(18) + MOX_CAM_SECTION_FRAME_NUMBER));
    // The same number again is stored and counted again.
    EXPECT_EQ(0, notifyFrame(18, 77));
    EXPECT_EQ(2u, read32(app.health.view() + MOX_CAM_HEALTH_FRAME_COUNTER));
    // A bound camera also shows it in its section.
    ASSERT_EQ(0, createCamera(18, "left", 100, -1));
    EXPECT_EQ(0, notifyFrame(18, 78));
    EXPECT_EQ(78u, read32(app.section(18) + MOX_CAM_SECTION_FRAME_NUMBER));
    EXPECT_EQ(0, deleteCamera(18, -1));
}

TEST_F(CamNotify, ASendFailureStopsAtTheFailingSlot) {
    ASSERT_EQ(0, createCamera(17, "cam", 100, -1));
    // Slots are filled in order, so pids 1 to 4 land in slots 0 to 3. Slot 2 therefore belongs to
    // pid 3, the one named in the log lines below.
    for (int pid = 1; pid <= 4; ++pid) ASSERT_EQ(0, addClient(17, pid));
    CameraRecord* cam = camera(17);
    // The process of slot 2 went away with its mailboxes.
    ASSERT_EQ(ZORB_EOK, zorb_mailbox_delete(cam->bcstFrameMailbox[2]));
    ASSERT_EQ(ZORB_EOK, zorb_mailbox_delete(cam->bcstStateMailbox[2]));
    log.clear();
    EXPECT_EQ(-1, notifyFrame(17, 9));
    EXPECT_EQ(1,
              log.countExactly("mox_cam_dsp_driver_notify_camera_frame for camera cam - client-pid 3 - frame_number 9: "
                               "zorb_mailbox_send failed"));
    EXPECT_EQ(1, zorb_host_mailbox_queued(cam->bcstFrameMailbox[0]));
    EXPECT_EQ(1, zorb_host_mailbox_queued(cam->bcstFrameMailbox[1]));
    // Slots 0 and 1 were served before the failure. The loop ends at slot 2, so slot 3 gets
    // nothing although its mailbox works.
    EXPECT_EQ(0, zorb_host_mailbox_queued(cam->bcstFrameMailbox[3]));
    // The number is stored even though the broadcast failed, and the same holds for the state
    // further down.
    EXPECT_EQ(9, cam->frameNumber);

    EXPECT_EQ(-1, notifyState(17, MOXCAMERA_CAMERA_READY));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_notify_camera_state for camera cam - client-pid 3 - state 2: "
                                  "zorb_mailbox_send failed"));
    // EXIT 2 marks the return after a failed send, in contrast to EXIT 1 for a repeated state.
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_notify_camera_state_priv:EXIT 2"));
    EXPECT_EQ(1, zorb_host_mailbox_queued(cam->bcstStateMailbox[1]));
    EXPECT_EQ(0, zorb_host_mailbox_queued(cam->bcstStateMailbox[3]));
    EXPECT_EQ(MOXCAMERA_CAMERA_READY, cam->cameraState);
    // The two mailboxes of slot 2 are gone already, and the delete must still succeed.
    EXPECT_EQ(0, deleteCamera(17, -1));
}

TEST_F(CamNotify, ListenersApplyWhatTheNotifierProcessSends) {
    AppMemory app;
    ASSERT_EQ(0, app.describeStatic());
    ASSERT_EQ(0, createClient("d00d", 3));
    ASSERT_EQ(0, createCamera(18, "left", 40, 3));
    ASSERT_EQ(0, app.handOverFrames(18, 4));
    CameraRecord* cam = camera(18);
    const camera_client_ops* client = getMoxCameraClientInstance()->ops;
    CameraClientRecord* c = client->CreateWithKey("d00d");
    CameraDeviceHandle* d = client->AttachCamera(c, "left");
    ASSERT_NE(nullptr, d);
    PayloadRecorder seen;
    ASSERT_EQ(0, getMoxCameraDeviceInstance()->ops->RegisterForCameraNotification(d, 0, PayloadRecorder::callback, &seen));
    // The state listener polls until the notifier's process creates the mailbox.
    EXPECT_TRUE(eventually([&] { return log.count("state mailbox is not up yet, sleeping 5 ms") > 0; }));
    // Created only after the polling line was seen. Had the mailboxes been there from the start,
    // the listener could have found them at its first look and never logged that it was waiting.
    NotifierProcess notifier(18, 40);
    const std::string stateName = mailboxName(18, 40, 1);
    EXPECT_TRUE(eventually([&] {
        // The section shows the name of the mailbox the listener has found, compared here over its
        // 8 bytes.
        return std::memcmp(app.section(18) + MOX_CAM_SECTION_STATE_MAILBOX, stateName.data(), 8) == 0;
    }));

    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_READY));
    // Read directly after the send and without polling, so this relies on sendState returning only
    // when the listener has applied the state.
    EXPECT_EQ(MOXCAMERA_CAMERA_READY, cam->cameraState);
    EXPECT_EQ(2u, read32(app.section(18) + MOX_CAM_SECTION_STATE));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STARTED));
    // The state listener starts the frame listener when STARTED arrives; until then its thread
    // field is 0.
    EXPECT_TRUE(eventually([&] { return mox_cam_load(cam->frameListener.thread) != 0; }));
    const std::string frameName = mailboxName(18, 40, 0);
    EXPECT_TRUE(eventually([&] {
        return std::memcmp(app.section(18) + MOX_CAM_SECTION_FRAME_MAILBOX, frameName.data(), 8) == 0;
    }));

    ASSERT_TRUE(notifier.sendFrame(5));
    EXPECT_EQ(5, mox_cam_load(cam->frameNumber));
    EXPECT_EQ(5u, read32(app.section(18) + MOX_CAM_SECTION_FRAME_NUMBER));
    EXPECT_EQ(1u, read32(app.health.view() + MOX_CAM_HEALTH_FRAME_COUNTER));
    // The same number through the mailbox changes nothing.
    ASSERT_TRUE(notifier.sendFrame(5));
    // Once the listener is back in its receive, it is done with the second 5 and the counter can
    // be read as final.
    EXPECT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier.frameBox()) == 1; }));
    // The listener drops a repeated number before it is counted, while a direct notifyFrame with
    // the same number counts it again.
    EXPECT_EQ(1u, read32(app.health.view() + MOX_CAM_HEALTH_FRAME_COUNTER));
    EXPECT_EQ(1, log.count("received frame number 5, kicking cond var now"));

    // Stopping: the frame listener goes, and back in READY the buffers are unmapped.
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STOPPING));
    EXPECT_TRUE(eventually([&] { return mox_cam_load(cam->frameListener.thread) == 0; }));
    // STOPPING ends the frame listener but leaves all four buffers mapped. They are released only
    // by the step back to READY.
    EXPECT_EQ(4, mox_cam_load(cam->numFrameBuffers));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_READY));
    EXPECT_TRUE(eventually([&] { return mox_cam_load(cam->numFrameBuffers) == 0; }));
    EXPECT_EQ(-1, mox_cam_load(cam->frameNumber));
    EXPECT_EQ(0, mox_cam_load(cam->framesAvailable));
    EXPECT_TRUE(eventually([&] { return seen.payloads().size() == 4; }));
    // Each pair is the new state and the one before it, so the second number repeats the first of
    // the previous pair: 0 to 2, 2 to 4, 4 to 5 and 5 to 2.
    EXPECT_EQ((Payloads{{2, 0}, {4, 2}, {5, 4}, {2, 5}}), seen.payloads());

    // A frame number of -1 ends the frame listener's receiving; it waits to be
    // stopped, and the stop finds it.
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STARTED));
    EXPECT_TRUE(eventually([&] { return mox_cam_load(cam->frameListener.thread) != 0; }));
    ASSERT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier.frameBox()) == 1; }));
    // All 64 bits set read as -1 once taken as a 32-bit frame number.
    ASSERT_EQ(ZORB_EOK, zorb_mailbox_send(notifier.frameBox(), 0, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_TRUE(eventually([&] { return log.count("producer exited - wait for client to exit too") > 0; }));
    EXPECT_EQ(1, log.count("frame_number == -1 / producer loop issue, thread exiting"));
    // ERROR stops the frame listener too. The thread has left its receive by now, so the stop has
    // to end a listener that no mailbox message would reach.
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_ERROR));
    EXPECT_TRUE(eventually([&] { return mox_cam_load(cam->frameListener.thread) == 0; }));

    getMoxCameraDeviceInstance()->ops->DetachCamera(d);
    client->Destroy(c);
    // The state listener is blocked in its receive: the delete wakes it.
    ASSERT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier.stateBox()) == 1; }));
    // A delete that failed to wake the listener would wait for it without end; the time limit
    // turns that into a failed check.
    EXPECT_TRUE(returnsWithin([] { deleteCamera(18, 3); }));
    EXPECT_EQ(0u, cam->stateListener.thread);
    EXPECT_EQ(-1, cam->ringBufferId);
}

TEST_F(CamNotify, StopAndTeardownNeverWaitForTheNotifier) {
    struct Case {
        const char* what;
        bool mailboxes;     // the notifier's process created them
        bool goneAway;      // and deleted them again
        bool started;       // a frame listener runs as well
    };
    const Case cases[] = {
        {"listener still looking for its mailbox", false, false, false},
        {"listeners blocked in their receives", true, false, true},
        {"listeners whose mailboxes were deleted", true, true, true},
    };
    for (const Case& c : cases) {
        // Each case binds ring 20 again, which also shows that the delete of the case before left
        // the ring free.
        ASSERT_EQ(0, createCamera(20, "right", 41, 4)) << c.what;
        CameraRecord* cam = camera(20);
        // Declared outside the if so that it lives until after the delete. In the second case its
        // mailboxes thus still exist while the blocked listeners are being stopped.
        std::unique_ptr<NotifierProcess> notifier;
        if (c.mailboxes) {
            notifier = std::make_unique<NotifierProcess>(20, 41);
            if (c.started) {
                ASSERT_TRUE(notifier->sendState(MOXCAMERA_CAMERA_STARTED)) << c.what;
                ASSERT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier->frameBox()) == 1; }));
            }
            ASSERT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier->stateBox()) == 1; }));
            if (c.goneAway) {
                notifier->goAway();
                // At least two lines, as both the state and the frame listener lose the mailbox
                // they were receiving from.
                EXPECT_TRUE(eventually([&] { return log.count("mailbox receive failed with error") >= 2; }));
            }
        }
        EXPECT_TRUE(returnsWithin([] { deleteCamera(20, 4); }, std::chrono::milliseconds(5000))) << c.what;
        EXPECT_EQ(0u, cam->stateListener.thread) << c.what;
        EXPECT_EQ(0u, cam->frameListener.thread) << c.what;
        // Emptied so that the count of failed receives in the next case does not include lines
        // from this one.
        log.clear();
    }
    // Deinit with both listeners blocked.
    ASSERT_EQ(0, createCamera(21, "third", 42, 5));
    NotifierProcess notifier(21, 42);
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STARTED));
    ASSERT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier.frameBox()) == 1; }));
    ASSERT_TRUE(eventually([&] { return zorb_host_mailbox_receivers(notifier.stateBox()) == 1; }));
    // Fetched before deinit because state() is null afterwards; the fields are still readable
    // through this pointer.
    CameraRecord* cam = camera(21);
    EXPECT_TRUE(returnsWithin([] { mox_cam_dsp_driver_deinit(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(0u, cam->stateListener.thread);
    EXPECT_EQ(0u, cam->frameListener.thread);
}

}  // namespace
