#include "VelkorLibrary.h"
#include "VkTest/BoundedWait.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A primary buffer with room before it, so the skeleton gets unaligned addresses.
struct Bytes {
    explicit Bytes(size_t n, uint8_t fill = 0) : storage(n + 1, fill) {}
    uint8_t* data() { return storage.data() + 1; }
    uint32_t size() const { return uint32_t(storage.size() - 1); }
    template <class T>
    void put(size_t offset, const T& v) {
        std::memcpy(data() + offset, &v, sizeof(T));
    }
    template <class T>
    T get(size_t offset) {
        T v;
        std::memcpy(&v, data() + offset, sizeof(T));
        return v;
    }
    kelrpc_buf buf() { return kelrpc_buf{data(), size()}; }
    std::vector<uint8_t> storage;
};

kelrpc_buf bufOf(void* p, size_t n) { return kelrpc_buf{p, uint32_t(n)}; }

class VelkorSkeletonTest : public VelkorTrackerTest {
protected:
    int initBySkeleton(const std::string& tracker = trackerXml()) {
        const std::string device = deviceXml();
        Bytes in(2156);
        in.put<uint32_t>(0, uint32_t(tracker.size() + 1));
        in.put<uint32_t>(4, uint32_t(device.size() + 1));
        Bytes out(4, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(const_cast<char*>(tracker.c_str()), tracker.size() + 1),
                                        bufOf(const_cast<char*>(device.c_str()), device.size() + 1), out.buf()};
        EXPECT_EQ(0, lib().invoke(KELRPC_SCALARS(2, 3, 1), bufs));
        return out.get<int32_t>(0);
    }

    // One 6x4 frame at t through method 5; successful as answered.
    int frameBySkeleton(int64_t t) {
        std::vector<uint8_t> pixels(24, 9);
        Bytes in(96);
        in.put<uint32_t>(8, 6);
        in.put<uint32_t>(12, 4);
        in.put<int64_t>(16, t);
        in.put<uint32_t>(24, 24);
        in.put<uint32_t>(28, 6);
        Bytes out(68, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(pixels.data(), 24), out.buf()};
        EXPECT_EQ(0, lib().invoke(KELRPC_SCALARS(5, 2, 1), bufs));
        return out.get<int32_t>(0);
    }

    int deinitBySkeleton() {
        Bytes out(4, 0xcc);
        std::vector<kelrpc_buf> bufs = {out.buf()};
        EXPECT_EQ(0, lib().invoke(KELRPC_SCALARS(4, 0, 1), bufs));
        return out.get<int32_t>(0);
    }

    int imuBySkeleton(int64_t t, velkor_pose& pose, uint32_t primarySize = 68) {
        velkor_sensor_data pair[2] = {imuSample(t, 1), imuSample(t, 0)};
        Bytes in(primarySize);
        in.put<uint32_t>(0, 2);
        Bytes out(68, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(pair, sizeof(pair)), out.buf()};
        const int rc = lib().invoke(KELRPC_SCALARS(7, 2, 1), bufs);
        if (rc) return rc;
        std::memcpy(&pose, out.data() + 4, sizeof(pose));
        return out.get<int32_t>(0) == 1 ? 0 : 1;
    }
};

}  // namespace

TEST(VelkorRemote, ReachesTheLibraryByModuleNameAndMethodNumber) {
    // Held open for the whole process, so closing the module does not unload the library.
    ASSERT_NE(nullptr, productionLibrary().handle);
    kelrpc_host_set_library_dir(VELKOR_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("velkor");
    ASSERT_NE(nullptr, module);
    int32_t points = 0;
    kelrpc_buf out = {&points, 4};
    EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(18, 0, 1), &out));
    EXPECT_EQ(MAX_NUM_MAP_POINTS, points);
    for (uint32_t id = 21; id <= 31; ++id)
        EXPECT_EQ(KELRPC_EUNKNOWNMETHOD, kelrpc_invoke(module, KELRPC_SCALARS(id, 0, 1), &out)) << id;
    // Method 10: the version text through an in-and-out sequence.
    uint32_t counts[2] = {0, 10};
    char text[10];
    int32_t ok = -1;
    kelrpc_buf bufs[4] = {{counts, 8}, {text, 0}, {&ok, 4}, {text, 10}};
    EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(10, 2, 2), bufs));
    EXPECT_EQ(1, ok);
    EXPECT_STREQ("3.2.8 unk", text);
    kelrpc_close(module);
}

TEST_F(VelkorSkeletonTest, InitImuAndDeinitByMethodNumber) {
    ASSERT_EQ(1, initBySkeleton());
    ctl->hrTranslation[1] = 7.5f;
    velkor_pose pose;
    ASSERT_EQ(0, imuBySkeleton(3 * kS, pose));
    EXPECT_EQ(7.5f, pose.translation[1]);
    EXPECT_EQ(1, ctl->imuCalls);

    Bytes out(4, 0xcc);
    std::vector<kelrpc_buf> bufs = {out.buf()};
    EXPECT_EQ(0, lib().invoke(KELRPC_SCALARS(4, 0, 1), bufs));
    EXPECT_EQ(1, out.get<int32_t>(0));
    EXPECT_EQ(1, ctl->destroyed);
}

TEST_F(VelkorSkeletonTest, MalformedCallsAreRefusedBeforeTheEntryPoint) {
    ASSERT_EQ(1, initBySkeleton());
    velkor_pose pose;
    // Method 7 with a primary input of 67 bytes.
    EXPECT_EQ(KELRPC_EBADPARM, imuBySkeleton(3 * kS, pose, 67));
    // Method 7 declaring 3 records in a 128-byte buffer.
    {
        velkor_sensor_data pair[2] = {imuSample(3 * kS, 1), imuSample(3 * kS, 0)};
        Bytes in(68);
        in.put<uint32_t>(0, 3);
        Bytes out(68);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(pair, sizeof(pair)), out.buf()};
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(7, 2, 1), bufs));
        // Too few descriptors, and a short primary output.
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(7, 1, 1), bufs));
        bufs[2].nLen = 67;
        in.put<uint32_t>(0, 2);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(7, 2, 1), bufs));
    }
    EXPECT_EQ(0, ctl->imuCalls);
    // Method 9 with an input length larger than the output capacity.
    {
        char data[16] = {};
        Bytes in(16);
        in.put<uint32_t>(8, 12);
        in.put<uint32_t>(12, 8);
        Bytes out(4);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(data, 16), out.buf(), bufOf(data, 16)};
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(9, 2, 2), bufs));
        // A count beyond its buffer.
        in.put<uint32_t>(8, 4);
        in.put<uint32_t>(12, 17);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(9, 2, 2), bufs));
    }
    EXPECT_EQ(0u, ctl->lastDebugMask);
    // Method 1 whose texts are longer than their buffers, or with one buffer too few.
    {
        char text[8] = "<a/>";
        Bytes in(8);
        in.put<uint32_t>(0, 9);
        in.put<uint32_t>(4, 5);
        Bytes out(4);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(text, 8), bufOf(text, 8), out.buf()};
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(1, 3, 1), bufs));
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(1, 2, 1), bufs));
    }
    EXPECT_EQ(1, ctl->created);
}

TEST_F(VelkorSkeletonTest, CameraFramesByMethodNumber) {
    ASSERT_EQ(1, initBySkeleton(trackerXml(kMono)));
    std::vector<uint8_t> left(24), right(24);
    for (size_t i = 0; i < 24; ++i) {
        left[i] = uint8_t(i);
        right[i] = uint8_t(100 + i);
    }
    // Method 5: one 6x4 image.
    {
        Bytes in(96);
        in.put<int64_t>(0, 1);
        in.put<uint32_t>(8, 6);
        in.put<uint32_t>(12, 4);
        in.put<int64_t>(16, 4 * kS);
        in.put<uint32_t>(24, 24);
        in.put<uint32_t>(28, 6);
        Bytes out(68, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(left.data(), 24), out.buf()};
        ctl->poseQuality = 0.25f;
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(5, 2, 1), bufs));
        EXPECT_EQ(1, out.get<int32_t>(0));
        EXPECT_EQ(0.25f, out.get<float>(4 + 48));
        EXPECT_EQ(276u, ctl->pixelSum[0]);  // 0 + 1 + ... + 23
        // The declared pixel count must fit the pixel buffer.
        in.put<uint32_t>(24, 25);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(5, 2, 1), bufs));
        // A zero-sized image reaches the entry point, which refuses it.
        in.put<uint32_t>(24, 24);
        in.put<uint32_t>(8, 0);
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(5, 2, 1), bufs));
        EXPECT_EQ(0, out.get<int32_t>(0));
    }
    EXPECT_EQ(1, ctl->cameraCalls);
    int done = 0;
    lib().deinit(&done);
    // Method 6: two images (stereo is on by default, format not configured: strides as given).
    ASSERT_EQ(1, initBySkeleton());
    {
        Bytes in(76);
        in.put<int64_t>(0, 1);
        in.put<uint32_t>(8, 2);
        Bytes headers(48);
        for (uint32_t i = 0; i < 2; ++i) {
            headers.put<uint32_t>(i * 24 + 0, 6);
            headers.put<uint32_t>(i * 24 + 4, 4);
            headers.put<int64_t>(i * 24 + 8, 4 * kS + 30 * kMs);
            headers.put<uint32_t>(i * 24 + 16, 24);
            headers.put<uint32_t>(i * 24 + 20, 6);
        }
        Bytes out(68, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), headers.buf(), bufOf(left.data(), 24), bufOf(right.data(), 24),
                                        out.buf()};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(6, 4, 1), bufs));
        EXPECT_EQ(1, out.get<int32_t>(0));
        EXPECT_EQ(2u, ctl->numImages);
        EXPECT_EQ(276u + 2400u, ctl->pixelSum[1]);
        // The second pixel buffer shorter than its declared count.
        bufs[3].nLen = 23;
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(6, 4, 1), bufs));
        bufs[3].nLen = 24;
        // Fewer pixel buffers than images.
        std::vector<kelrpc_buf> shortList = {in.buf(), headers.buf(), bufOf(left.data(), 24), out.buf()};
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(6, 3, 1), shortList));
        // No image.
        in.put<uint32_t>(8, 0);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(6, 4, 1), bufs));
        // More headers than the header buffer holds.
        in.put<uint32_t>(8, 3);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(6, 4, 1), bufs));
        // A count whose descriptor array would overflow is first a count beyond its header buffer.
        in.put<uint32_t>(8, 0x4000000u);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(6, 4, 1), bufs));
        // With a header buffer declared large enough, the overflow itself: nothing is read from it.
        bufs[1].nLen = 0xfffffff0u;
        EXPECT_EQ(-1, lib().invoke(KELRPC_SCALARS(6, 4, 1), bufs));
    }
    EXPECT_EQ(2, ctl->cameraCalls);
}

TEST_F(VelkorSkeletonTest, OutputsLandAtTheirOffsets) {
    // Method 20: successful at 0, the record at 8.
    {
        Bytes in(2248);
        for (uint32_t i = 0; i < 2248; ++i) in.data()[i] = uint8_t(i);
        Bytes out(2256, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), out.buf()};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(20, 1, 1), bufs));
        EXPECT_EQ(0, out.get<int32_t>(0));
        EXPECT_EQ(0, std::memcmp(in.data(), out.data() + 8, 2248));
        out.storage.assign(out.storage.size(), 0xcc);
        bufs[1].nLen = 2255;
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(20, 1, 1), bufs));
        EXPECT_EQ(0xcc, out.data()[0]);
    }
    ASSERT_EQ(1, initBySkeleton());
    // Method 15 and 17: anchor id at 4, anchor list at 4.
    {
        ctl->nextAnchorId = 11;
        Bytes in(48);
        const float loc[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
        std::memcpy(in.data(), loc, sizeof(loc));
        Bytes out(8, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), out.buf()};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(15, 1, 1), bufs));
        EXPECT_EQ(1, out.get<int32_t>(0));
        EXPECT_EQ(11, out.get<int32_t>(4));
        EXPECT_EQ(2.0f, ctl->addedTranslation[1]);

        ctl->anchorCount = 1;
        ctl->anchors[0] = VelkorTestAnchor{5, 6, {}, {1, 2, 3}};
        Bytes anchorsIn(5608);
        Bytes anchorsOut(5612, 0xcc);
        std::vector<kelrpc_buf> list = {anchorsIn.buf(), anchorsOut.buf()};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(17, 1, 1), list));
        EXPECT_EQ(1, anchorsOut.get<int32_t>(0));
        EXPECT_EQ(1, anchorsOut.get<int32_t>(4 + 4));
        EXPECT_EQ(5, anchorsOut.get<int32_t>(4 + 8));
        EXPECT_EQ(3.0f, anchorsOut.get<float>(4 + 8 + 52));
    }
    // Method 19: successful, revision and count, points in out 1.
    {
        ctl->pointCloudSupported = 1;
        ctl->pointCount = 2;
        ctl->pointRevision = 4;
        Bytes in(8);
        in.put<int32_t>(0, 1);
        in.put<uint32_t>(4, 3);
        Bytes out(12, 0xcc);
        Bytes points(48, 0xcc);  // unaligned on purpose
        std::vector<kelrpc_buf> bufs = {in.buf(), out.buf(), points.buf()};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(19, 1, 2), bufs));
        EXPECT_EQ(1, out.get<int32_t>(0));
        EXPECT_EQ(4, out.get<int32_t>(4));
        EXPECT_EQ(2, out.get<int32_t>(8));
        EXPECT_EQ(1001u, points.get<uint32_t>(16 + 12));
        EXPECT_EQ(0xcc, points.data()[32]);
        in.put<uint32_t>(4, 4);
        EXPECT_EQ(KELRPC_EBADPARM, lib().invoke(KELRPC_SCALARS(19, 1, 2), bufs));
    }
    // Method 8: the block after successful.
    {
        ctl->warmStartResult = 1;
        Bytes in(2148);
        Bytes out(2152, 0xcc);
        std::vector<kelrpc_buf> bufs = {in.buf(), out.buf()};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(8, 1, 1), bufs));
        EXPECT_EQ(1, out.get<int32_t>(0));
        EXPECT_EQ(0x5a, out.data()[4]);
        EXPECT_EQ(0x5a, out.data()[4 + 231]);
        EXPECT_EQ(0, out.data()[4 + 232]);
    }
    // Method 13: r is 0.
    {
        Bytes in(12);
        Bytes out(4, 0xcc);
        char text[4];
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(text, 0), out.buf(), bufOf(text, 4)};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(13, 2, 2), bufs));
        EXPECT_EQ(0, out.get<int32_t>(0));
    }
    // Method 9: the input bytes reach the entry point in the output buffer.
    {
        ctl->debugResult = 1;
        char input[4] = {'a', 'b', 'c', 'd'};
        char output[8] = {};
        Bytes in(16);
        in.put<uint64_t>(0, 77);
        in.put<uint32_t>(8, 4);
        in.put<uint32_t>(12, 8);
        Bytes out(4);
        std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(input, 4), out.buf(), bufOf(output, 8)};
        ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(9, 2, 2), bufs));
        EXPECT_EQ(1, out.get<int32_t>(0));
        EXPECT_EQ(77u, ctl->lastDebugMask);
        EXPECT_EQ(output, ctl->lastDebugBuffer);
        EXPECT_EQ(8, ctl->lastDebugSize);
        EXPECT_EQ(0, std::memcmp("Dbcd", output, 4));
    }
}

TEST_F(VelkorSkeletonTest, UnterminatedTextsFailTheInit) {
    const char tracker[5] = {'<', 'V', '/', '>', 'x'};
    const std::string device = deviceXml();
    Bytes in(8);
    in.put<uint32_t>(0, 5);
    in.put<uint32_t>(4, uint32_t(device.size() + 1));
    Bytes out(4, 0xcc);
    std::vector<kelrpc_buf> bufs = {in.buf(), bufOf(const_cast<char*>(tracker), 5),
                                    bufOf(const_cast<char*>(device.c_str()), device.size() + 1), out.buf()};
    ASSERT_EQ(0, lib().invoke(KELRPC_SCALARS(1, 3, 1), bufs));
    EXPECT_EQ(0, out.get<int32_t>(0));
    EXPECT_EQ(0, ctl->created);
}

// 10,000 levels (70 KB) would exhaust the command thread's stack in the XML parser.
TEST_F(VelkorSkeletonTest, DeeplyNestedConfigurationIsRefusedAndTheNextInitSucceeds) {
    std::string deep = "<VIO>";
    for (int i = 1; i < 10000; ++i) deep += "<a>";
    for (int i = 1; i < 10000; ++i) deep += "</a>";
    deep += "</VIO>";
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0, initBySkeleton(deep));
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Refused XML text nested deeper than 256 levels"));
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Init tracker failed"));
    EXPECT_EQ(0, ctl->created);
    // The process and the command thread live on: a good text initialises.
    EXPECT_EQ(1, initBySkeleton());
    EXPECT_EQ(1, ctl->created);
    velkor_pose pose;
    EXPECT_EQ(0, imuBySkeleton(3 * kS, pose));
}

// A session starts one thread, the command thread, and deinit joins it: after
// deinit the process has the threads it had before, whichever way the session went.
TEST_F(VelkorSkeletonTest, EveryThreadOfASessionIsJoinedByDeinit) {
    std::string deep = "<VIO>";
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    deep += "</VIO>";
    struct Case {
        const char* name;
        std::function<void()> session;
        int threadsDuring;
    };
    const Case cases[] = {
        {"frames and IMU pairs",
         [this] {
             ASSERT_EQ(1, initBySkeleton(trackerXml(kMono)));
             EXPECT_EQ(1, frameBySkeleton(4 * kS));
             velkor_pose pose;
             EXPECT_EQ(0, imuBySkeleton(4 * kS + 5 * kMs, pose));
             EXPECT_EQ(1, ctl->cameraCalls);
         },
         1},
        {"refused configuration", [this, deep] { EXPECT_EQ(0, initBySkeleton(deep)); }, 1},
        {"no tracker",
         [this] {
             ctl->refuseCreation = 1;
             EXPECT_EQ(0, initBySkeleton());
         },
         1},
        {"second init refused",
         [this] {
             EXPECT_EQ(1, initBySkeleton());
             EXPECT_EQ(0, initBySkeleton());
         },
         1},
        {"command object only",
         [] {
             int ok = -1;
             lib().set_kve_fds(&ok, nullptr, 0);
             EXPECT_EQ(1, ok);
         },
         0},
    };
    // A first session, so that threads a sanitizer runtime starts along with the
    // process's first thread are there before counting.
    ASSERT_EQ(1, initBySkeleton());
    ASSERT_EQ(1, deinitBySkeleton());
    for (const Case& c : cases) {
        lib().reset();
        const int before = threadsNamed(nullptr);
        c.session();
        EXPECT_EQ(before + c.threadsDuring, threadsNamed(nullptr)) << c.name;
        EXPECT_EQ(1, deinitBySkeleton()) << c.name;
        // A joined thread can still be listed for a moment: the kernel lets a
        // join return before it has taken the thread off the process's list.
        VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return threadsNamed(nullptr) == before; });
        EXPECT_EQ(before, threadsNamed(nullptr)) << c.name;
        EXPECT_EQ(0, threadsNamed("SFCoreImpl")) << c.name;
    }
}

// A client that ends without deinit: unloading the library at exit stops the
// command thread, and the exit's leak check (under the sanitizers) has nothing
// to report; the exit code is the program's own.
void runSessionAndExit() {
    VelkorApi& api = testLibrary();
    api.set_log_level(0);
    const std::string tracker = trackerXml(kMono);
    const std::string device = deviceXml();
    uint32_t counts[2] = {uint32_t(tracker.size() + 1), uint32_t(device.size() + 1)};
    int32_t ok = -1;
    std::vector<kelrpc_buf> bufs = {kelrpc_buf{counts, 8}, kelrpc_buf{const_cast<char*>(tracker.c_str()), counts[0]},
                                    kelrpc_buf{const_cast<char*>(device.c_str()), counts[1]}, kelrpc_buf{&ok, 4}};
    const bool started = api.invoke(KELRPC_SCALARS(1, 3, 1), bufs) == 0 && ok == 1;
    std::exit(started && threadsNamed("SFCoreImpl") == 1 ? 0 : 3);
}

TEST(VelkorSkeletonExit, ASessionLeftOpenEndsCleanlyAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runSessionAndExit(), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("LeakSanitizer")));
}
