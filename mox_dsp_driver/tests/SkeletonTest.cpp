/*
 * Sends hand-packed calls to the driver through invoke and checks how far each one gets. A call is
 * a scalars word, giving the method number and the entry counts, plus an array holding input
 * buffers, output buffers, input handles and output handles in that order. Where a method has a
 * primary input, that is the first input buffer and carries sequence counts and plain values.
 * Malformed calls must answer kBadParm or kUnknown and leave the caller's memory alone.
 * Well-formed ones reach the method, and many of those expect -1 because no driver state or
 * tracking library exists here.
 */
#include "DriverTestSupport.h"

#include <dlfcn.h>

#include <array>

namespace {

using moxtest::bufArg;
using moxtest::handleArg;
using moxtest::invoke;
using moxtest::scalars;
using moxtest::words;

// Refusals by the argument checks. The tests rely on these differing from -1, which a method
// itself returns when it fails.
const int kBadParm = KELRPC_EBADPARM;
const int kUnknown = KELRPC_EUNKNOWNMETHOD;

TEST(MoxDspDriverSkeleton, EscapeNeedsAWordAndAMethodFrom31To34) {
    std::vector<kelrpc_arg> none;
    EXPECT_EQ(kBadParm, invoke(scalars(31, 0, 0), none));

    // Three bytes cannot hold the 32-bit word that names the real method, so the call is refused
    // as malformed, not as unknown.
    uint8_t three[3] = {31, 0, 0};
    std::vector<kelrpc_arg> shortPrimary = {bufArg(three, 3)};
    EXPECT_EQ(kBadParm, invoke(scalars(31, 1, 0), shortPrimary));

    // 35 and 30 lie just outside the range on either side. 0 is a valid method when sent directly,
    // but not through the escape.
    for (uint32_t real : {35u, 30u, 0u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> primary = words({real, 0, 0, 0, 0, 0, 0});
        std::vector<kelrpc_arg> args = {bufArg(primary.data(), 28), bufArg(nullptr, 0), bufArg(nullptr, 0)};
        EXPECT_EQ(kUnknown, invoke(scalars(31, 3, 0), args)) << real;
    }
}

TEST(MoxDspDriverSkeleton, StartWithACountBeyondItsBufferStartsNothing) {
    VkTest::KalLogCapture capture;
    char config[4] = "abc";
    // The first word is the config length: 5 is claimed for a 4-byte buffer, NUL included.
    std::vector<uint8_t> primary = words({5, 0, 0, 0});
    std::vector<kelrpc_arg> args = {bufArg(primary.data(), 16), bufArg(config, 4), bufArg(nullptr, 0),
                                    bufArg(nullptr, 0)};
    EXPECT_EQ(kBadParm, invoke(scalars(3, 4, 0), args));
    // The error code alone would not show that the method body was skipped; the empty log does.
    EXPECT_EQ(0, capture.count("mox_dsp_driver_start"));
    // With the count inside the buffer the call reaches start (which finds no driver state).
    primary = words({4, 0, 0, 0});
    args[0] = bufArg(primary.data(), 16);
    EXPECT_EQ(-1, invoke(scalars(3, 4, 0), args));
    EXPECT_EQ(1, capture.count("mox_dsp_driver_start:Enter"));
}

TEST(MoxDspDriverSkeleton, OpenNeedsACountedUriEndingInNul) {
    struct Case {
        const char* text;
        uint32_t bufferLength;
        uint32_t declared;
        int expected;
    };
    const Case cases[] = {
        {"abc", 4, 4, 0},          // NUL counted
        {"abc", 4, 3, kBadParm},   // last counted byte is 'c'
        {"abc", 4, 0, kBadParm},   // empty
        {"abc", 4, 5, kBadParm},   // beyond the buffer
    };
    for (const Case& c : cases) {
        char uri[8];
        // Copies the three letters and their NUL. The array is larger than the buffer length
        // passed on, so a declared count of 5 is wrong only against that length.
        std::memcpy(uri, c.text, 4);
        std::vector<uint8_t> primary = words({c.declared});
        // 77 is a marker: it must be replaced when open succeeds and survive when the call is
        // refused.
        std::vector<kelrpc_arg> args = {bufArg(primary.data(), 4), bufArg(uri, c.bufferLength), handleArg(77)};
        EXPECT_EQ(c.expected, invoke(scalars(0, 2, 0, 0, 1), args)) << c.declared;
        if (c.expected == 0)
            EXPECT_NE(77u, args[2].h);
        else
            EXPECT_EQ(77u, args[2].h);
    }
}

TEST(MoxDspDriverSkeleton, OpenWritesTheHandleIntoTheFirstOutputHandleEntry) {
    char uri[] = "file:///libmox_dsp_driver_skel.so?mox_dsp_driver_skel_handle_invoke&_modver=1.0";
    // sizeof counts the terminating NUL, as the declared length must.
    std::vector<uint8_t> primary = words({static_cast<uint32_t>(sizeof uri)});
    // One input buffer more than needed, one input handle: the output handle comes after them all.
    char spare[2] = {};
    // With 3 input buffers, 1 output buffer and 1 input handle, the output handle sits at index 3
    // + 1 + 1 = 5. The values 11 and spare let the test see that the neighbouring entries stay
    // untouched.
    std::vector<kelrpc_arg> args = {bufArg(primary.data(), 4), bufArg(uri, sizeof uri), bufArg(spare, 2),
                                    bufArg(spare, 2), handleArg(11), handleArg(0)};
    ASSERT_EQ(0, invoke(scalars(0, 3, 1, 1, 1), args));
    EXPECT_NE(0u, args[5].h);
    EXPECT_EQ(11u, args[4].h);
    EXPECT_EQ(spare, args[3].buf.pv);
    // Close takes the input-handle entry.
    std::vector<kelrpc_arg> closeArgs = {handleArg(args[5].h)};
    EXPECT_EQ(0, invoke(scalars(1, 0, 0, 1, 0), closeArgs));
    // Close without an input handle, open without an output handle: malformed.
    char b[4] = {};
    std::vector<kelrpc_arg> oneBuffer = {bufArg(b, 4)};
    EXPECT_EQ(kBadParm, invoke(scalars(1, 1, 0), oneBuffer));
    // This call has three entries, as many as a normal open, but all are input buffers. Entries
    // are therefore checked by kind, not just by their total.
    std::vector<kelrpc_arg> noHandle = {bufArg(primary.data(), 4), bufArg(uri, sizeof uri), bufArg(spare, 2)};
    EXPECT_EQ(kBadParm, invoke(scalars(0, 3, 0), noHandle));
}

TEST(MoxDspDriverSkeleton, OutputSequencesMustFitTheirBuffers) {
    // get_point_cloud: 3 points need 48 bytes.
    int32_t numPoints = -5;
    std::vector<uint8_t> points(48, 0xAB);
    std::vector<uint8_t> primary = words({3});
    // 3 points of 16 bytes each make 48, so a 47-byte buffer is one byte short.
    std::vector<kelrpc_arg> args = {bufArg(primary.data(), 4), bufArg(&numPoints, 4), bufArg(points.data(), 47)};
    EXPECT_EQ(kBadParm, invoke(scalars(30, 1, 2), args));
    args[2] = bufArg(points.data(), 48);
    EXPECT_EQ(-1, invoke(scalars(30, 1, 2), args));
    EXPECT_EQ(-5, numPoints);

    // get_device_calibration: one record needs 2248 bytes.
    std::vector<uint8_t> calibration(2248, 0xCD);
    // Methods from 31 up put their own number in the first word, so the record count comes second.
    primary = words({31, 1});
    args = {bufArg(primary.data(), 8), bufArg(calibration.data(), 2247)};
    EXPECT_EQ(kBadParm, invoke(scalars(31, 1, 1), args));
    args[1] = bufArg(calibration.data(), 2248);
    EXPECT_EQ(-1, invoke(scalars(31, 1, 1), args));
    EXPECT_EQ(std::vector<uint8_t>(2248, 0xCD), calibration);
}

TEST(MoxDspDriverSkeleton, SetDebugDataNeedsRoomForItsInputInTheOutput) {
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    // The third word is the input length and the fourth the output length: 8 bytes do not fit into
    // 7, although both real buffers hold 8.
    std::vector<uint8_t> primary = words({0, 0, 8, 7});
    std::vector<kelrpc_arg> args = {bufArg(primary.data(), 16), bufArg(in, 8), bufArg(out, 8)};
    EXPECT_EQ(kBadParm, invoke(scalars(24, 2, 1), args));
    EXPECT_EQ(0, out[0]);
    // A fitting call copies the input into the output before the method runs.
    primary = words({0, 0, 4, 8});
    args[0] = bufArg(primary.data(), 16);
    EXPECT_EQ(-1, invoke(scalars(24, 2, 1), args));
    // Only the 4 declared bytes are copied: out[3] holds the fourth input byte and out[4] keeps
    // its zero. The copy is visible even though the method then answers -1.
    EXPECT_EQ(4, out[3]);
    EXPECT_EQ(0, out[4]);
}

TEST(MoxDspDriverSkeleton, ScalarOutputsAreWrittenOnlyOnSuccess) {
    uint64_t ticks = 0xFEEDu;
    std::vector<kelrpc_arg> args = {bufArg(&ticks, 8)};
    // The array has an entry, but the scalars word announces none, and the word decides.
    EXPECT_EQ(kBadParm, invoke(scalars(9, 0, 0), args));
    args[0] = bufArg(&ticks, 7);
    EXPECT_EQ(kBadParm, invoke(scalars(9, 0, 1), args));
    EXPECT_EQ(0xFEEDu, ticks);
    args[0] = bufArg(&ticks, 8);
    ASSERT_EQ(0, invoke(scalars(9, 0, 1), args));
    EXPECT_NE(0xFEEDu, ticks);

    // A failing method leaves its scalar outputs alone (no tracking library is bound).
    uint32_t maxPoints = 0xBEEF;
    std::vector<kelrpc_arg> maxArgs = {bufArg(&maxPoints, 4)};
    EXPECT_EQ(-1, invoke(scalars(29, 0, 1), maxArgs));
    EXPECT_EQ(0xBEEFu, maxPoints);
}

// Every method refuses a primary input one byte short and a total one entry short.
TEST(MoxDspDriverSkeleton, EveryMethodChecksItsPrimarySizesAndCounts) {
    // One row per method that takes buffers only. Open and close, which use handles, and the
    // methods without arguments have no row. The counts and sizes must agree with the method table
    // that the slim description is tested against.
    struct Case {
        uint32_t method;
        uint32_t inBufs;
        uint32_t outBufs;
        uint32_t primaryIn;
        uint32_t primaryOut;
        int expected;  // the method's answer to zero counts
    };
    const Case cases[] = {
        {3, 4, 0, 16, 0, -1},  {6, 1, 0, 4, 0, 0},    {7, 2, 0, 20, 0, -1},   {8, 1, 0, 4, 0, 0},
        {9, 0, 1, 0, 8, 0},    {11, 2, 0, 8, 0, -1},  {12, 2, 0, 8, 0, -1},   {13, 1, 2, 4, 4, 2148},
        {14, 1, 0, 12, 0, 0},  {15, 3, 0, 8, 0, -1},  {16, 1, 0, 4, 0, -1},   {17, 1, 0, 8, 0, -1},
        {18, 1, 0, 28, 0, -1}, {19, 1, 1, 4, 0, -2},  {20, 1, 0, 8, 0, -1},   {21, 0, 1, 0, 8, 0},
        {22, 1, 1, 4, 0, -2},  {23, 2, 0, 8, 0, -1},  {24, 2, 1, 16, 0, -1},  {25, 1, 0, 4, 0, 0},
        {26, 3, 0, 8, 0, -1},  {27, 3, 0, 8, 0, -1},  {28, 2, 0, 4, 0, 0},    {29, 0, 1, 0, 4, -1},
        {30, 1, 2, 4, 4, -1},  {31, 1, 1, 8, 0, -1},  {32, 1, 0, 28, 0, 0},   {33, 3, 0, 12, 0, -1},
        {34, 3, 0, 12, 0, -1},
    };
    for (const Case& c : cases) {
        // The scalars word carries at most 31 here; methods 32 to 34 travel as 31 with their
        // number in the primary input.
        const uint32_t wire = c.method > 31 ? 31 : c.method;
        std::vector<uint8_t> primaryIn(c.primaryIn + 1, 0);
        if (c.method >= 31) std::memcpy(primaryIn.data(), &c.method, 4);
        // One byte more than the call is told about, filled with a marker, so that a write past
        // the primary output shows up at the end of the loop.
        std::vector<uint8_t> primaryOut(c.primaryOut + 1, 0x5A);
        std::vector<kelrpc_arg> args;
        for (uint32_t i = 0; i < c.inBufs; ++i)
            args.push_back(i == 0 && c.primaryIn ? bufArg(primaryIn.data(), c.primaryIn) : bufArg(nullptr, 0));
        for (uint32_t i = 0; i < c.outBufs; ++i)
            args.push_back(i == 0 && c.primaryOut ? bufArg(primaryOut.data(), c.primaryOut) : bufArg(nullptr, 0));
        // Every row has at least one buffer, so there is always an entry to drop.
        std::vector<kelrpc_arg> fewer(args.begin(), args.end() - 1);
        // The dropped entry is the last output buffer if there is one, otherwise the last input
        // buffer. The announced counts must shrink with it: get_point_cloud goes from (1, 2) to
        // (1, 1), start from (4, 0) to (3, 0).
        const uint32_t fewerIn = c.outBufs ? c.inBufs : c.inBufs - 1;
        const uint32_t fewerOut = c.outBufs ? c.outBufs - 1 : 0;
        EXPECT_EQ(kBadParm, invoke(scalars(wire, fewerIn, fewerOut), fewer)) << c.method;
        if (c.primaryIn) {
            args[0] = bufArg(primaryIn.data(), c.primaryIn - 1);
            EXPECT_EQ(kBadParm, invoke(scalars(wire, c.inBufs, c.outBufs), args)) << c.method;
            // Restored so that the following calls have no second defect that could explain a
            // refusal.
            args[0] = bufArg(primaryIn.data(), c.primaryIn);
        }
        if (c.primaryOut) {
            // Output buffers follow all input buffers, so the primary output is at index inBufs,
            // which is 1 for method 13.
            args[c.inBufs] = bufArg(primaryOut.data(), c.primaryOut - 1);
            EXPECT_EQ(kBadParm, invoke(scalars(wire, c.inBufs, c.outBufs), args)) << c.method;
            args[c.inBufs] = bufArg(primaryOut.data(), c.primaryOut);
        }
        // Well formed, the call reaches the method, here with zero counts, before init
        // and with no tracking library bound.
        EXPECT_EQ(c.expected, invoke(scalars(wire, c.inBufs, c.outBufs), args)) << c.method;
        EXPECT_EQ(0x5A, primaryOut[c.primaryOut]) << c.method;
    }
}

TEST(MoxDspDriverSkeleton, MethodsWithoutParametersTakeAnyArguments) {
    std::vector<kelrpc_arg> none;
    // Stop finds no driver state: -1 from the method, not from the skeleton; the
    // external-sensor notification has nothing to do and answers 0.
    EXPECT_EQ(-1, invoke(scalars(4, 0, 0), none));
    EXPECT_EQ(0, invoke(scalars(10, 0, 0), none));
}

TEST(MoxDspDriverSkeleton, TheTransportClientReachesTheModuleByName) {
    // The module is opened by bare name, so the directory to find its library in is set first.
    kelrpc_host_set_library_dir(MOX_DRIVER_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("mox_dsp_driver");
    ASSERT_NE(nullptr, module);
    // The loaded library must also export the interface description as a symbol that can be looked
    // up at run time.
    EXPECT_NE(nullptr, dlsym(kelrpc_library_handle(module), "mox_dsp_driver_slim"));
    uint64_t ticks = 0;
    kelrpc_arg out = bufArg(&ticks, 8);
    // Unlike the other tests, this call goes through the opened module, so a nonzero tick count
    // shows that the output buffer makes it back by that route.
    EXPECT_EQ(0, kelrpc_handle_invoke(module, 1, scalars(9, 0, 1), &out));
    EXPECT_NE(0u, ticks);
    kelrpc_close(module);
}

}  // namespace
