/*
 * Drives a trace instance through its function table and reads back what the host tracer device
 * recorded. A record is a 48-byte header, with kind letter, thread id, process id and thread name
 * in fixed columns, followed by the payload. Tests that count records clear the recorder first,
 * since it is shared across instances. Others inject device failures, count open device handles to
 * follow the instance's lifetime, and check the decimal formatting helpers.
 */
#include "mox_dsp_driver/DTrace.h"

#include "VkTest/KalLogCapture.h"
#include "zorb.h"
#include "zorb_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string record(size_t index) {
    char text[4096];
    const int length = zorb_host_tracer_record_at(index, text, sizeof text);
    EXPECT_GE(length, 0);
    // The failed expectation above does not stop the test, so a negative length must not reach the
    // string constructor.
    return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

// The expected header for this thread, built independently of the facility.
std::string header(char letter, unsigned threadId, const char* threadName) {
    // Letter, bar, 45 blanks and bar make 48 characters, so the closing bar is at index 47 and
    // payloads begin at 48.
    std::string h = std::string(1, letter) + "|" + std::string(45, ' ') + "|";
    const std::string tid = std::to_string(threadId);
    const std::string pid = std::to_string(getpid());
    // Each replacement removes as many blanks as it inserts, which keeps later columns in place: a
    // process id of 1234 fills 11 to 14 and leaves 15 to 18 blank.
    h.replace(2, tid.size(), tid);
    h[10] = '(';
    h.replace(11, pid.size(), pid);
    h[19] = ')';
    h.replace(30, std::string(threadName).size(), threadName);
    return h;
}

// Carries the instance into the thread and the outcome back, because a thread entry takes a single
// untyped pointer.
struct ThreadRun {
    IDTrace* trace;
    unsigned id;
    int result;
};

TEST(DTrace, CounterRecordFromANamedThreadIsLaidOutByteForByte) {
    IDTrace* trace = nullptr;
    ASSERT_EQ(0, DTrace_CreateInstance(2048, 1, &trace));
    ASSERT_NE(nullptr, trace);
    EXPECT_EQ(2048, trace->interface->GetCapacity(trace));
    zorb_host_tracer_clear();

    // The result starts at -1 so that a trace call that never ran cannot pass for a success.
    ThreadRun run{trace, 0, -1};
    zorb_thread_attr_t attr;
    zorb_thread_attr_init(&attr);
    // The name has to be in the attributes before the thread is created from them.
    std::strcpy(attr.name, "axpu_imu");
    zorb_thread_t tid;
    ASSERT_EQ(0, zorb_thread_create(
                     &tid, &attr,
                     [](void* arg) {
                         ThreadRun* r = static_cast<ThreadRun*>(arg);
                         // Read inside the thread, since the header must show the id of the thread
                         // that traces, not of the test.
                         r->id = zorb_thread_get_id();
                         r->result = r->trace->interface->TraceUInt(r->trace, DTRACE_COUNTER, "pwrClkHz", 1234);
                     },
                     &run));
    // The thread writes into run, a local of this test, so it must have finished before run is
    // read.
    ASSERT_EQ(0, zorb_thread_join(tid, nullptr));
    EXPECT_EQ(0, run.result);
    ASSERT_EQ(1u, zorb_host_tracer_record_count());
    const std::string r = record(0);
    EXPECT_EQ(header('C', run.id, "axpu_imu") + "pwrClkHz|1234", r);
    EXPECT_EQ('C', r[0]);
    EXPECT_EQ('|', r[1]);
    EXPECT_EQ('(', r[10]);
    EXPECT_EQ(')', r[19]);
    EXPECT_EQ("axpu_imu", r.substr(30, 8));
    EXPECT_EQ('|', r[47]);
    EXPECT_EQ(0, trace->interface->Release(trace));
}

TEST(DTrace, EveryRecordKindCarriesItsPayload) {
    IDTrace* trace = nullptr;
    ASSERT_EQ(0, DTrace_CreateInstance(64, 1, &trace));
    zorb_host_tracer_clear();
    const IDTraceVtbl* t = trace->interface;
    EXPECT_EQ(0, t->TraceInt(trace, 'C', "neg", -42));
    EXPECT_EQ(0, t->TraceInt64(trace, 'C', "big", INT64_MIN));
    EXPECT_EQ(0, t->TraceUInt64(trace, 'C', "u64", UINT64_MAX));
    EXPECT_EQ(0, t->TraceName(trace, 'B', "section"));
    EXPECT_EQ(0, t->TraceEnd(trace));
    // TraceFormat takes a va_list, so this wrapper turns ordinary arguments into one.
    auto format = [&](const char* f, ...) {
        va_list args;
        va_start(args, f);
        const int rc = t->TraceFormat(trace, 'D', f, args);
        va_end(args);
        return rc;
    };
    EXPECT_EQ(0, format("x=%d %s", 7, "ok"));
    EXPECT_EQ(0, format("%s", std::string(100, 'a').c_str()));
    ASSERT_EQ(7u, zorb_host_tracer_record_count());
    // The other records from this thread differ in the letter only, so their headers are built by
    // swapping the first character.
    const std::string own = header('C', zorb_thread_get_id(), "");
    EXPECT_EQ(own + "neg|-42", record(0));
    EXPECT_EQ("big|-9223372036854775808", record(1).substr(48));
    EXPECT_EQ("u64|18446744073709551615", record(2).substr(48));
    EXPECT_EQ("B" + own.substr(1) + "section", record(3));
    EXPECT_EQ("E" + own.substr(1), record(4));
    EXPECT_EQ("x=7 ok", record(5).substr(48));
    // The capacity of 64 includes the terminating NUL, so 100 characters are cut to 63.
    EXPECT_EQ(std::string(63, 'a'), record(6).substr(48));
    EXPECT_EQ(-1, t->Unsupported(trace));
    EXPECT_EQ(0, t->Release(trace));
}

TEST(DTrace, NamesLongerThanTheCapacityEmitNothing) {
    IDTrace* trace = nullptr;
    ASSERT_EQ(0, DTrace_CreateInstance(8, 0, &trace));
    zorb_host_tracer_clear();
    // Nine characters exceed the capacity of 8. The call still answers 0, so only the record count
    // reveals that nothing was written.
    EXPECT_EQ(0, trace->interface->TraceUInt(trace, 'C', "123456789", 1));
    EXPECT_EQ(0, trace->interface->TraceName(trace, 'B', "123456789"));
    EXPECT_EQ(0u, zorb_host_tracer_record_count());
    // A name of exactly 8 is accepted, and the limit covers the name alone: the whole payload is
    // 19 characters. The value is above INT32_MAX, so it must be printed as unsigned.
    EXPECT_EQ(0, trace->interface->TraceUInt(trace, 'C', "12345678", 4000000000u));
    ASSERT_EQ(1u, zorb_host_tracer_record_count());
    EXPECT_EQ("12345678|4000000000", record(0).substr(48));
    trace->interface->Release(trace);
}

TEST(DTrace, ReferenceCountsKeepTheInstanceAlive) {
    // Later counts are compared with this one, so handles already open elsewhere do not disturb
    // the test.
    const int open = zorb_host_driver_open_handles("/dev/kelrpc_tracer");
    IDTrace* trace = nullptr;
    ASSERT_EQ(0, DTrace_CreateInstance(16, 1, &trace));
    EXPECT_EQ(open + 1, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
    // Creation leaves the count at 1, so this gives 2. The first Release returns 1 and keeps the
    // device open; the second returns 0 and closes it.
    EXPECT_EQ(2, trace->interface->AddRef(trace));
    EXPECT_EQ(1, trace->interface->Release(trace));
    EXPECT_EQ(open + 1, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
    EXPECT_EQ(0, trace->interface->Release(trace));
    EXPECT_EQ(open, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
}

TEST(DTrace, CreationFailsWithoutTheDeviceOrItsBuffer) {
    VkTest::KalLogCapture capture;
    // A non-null start value, so the null check below proves that a failed creation clears the
    // pointer.
    IDTrace* trace = reinterpret_cast<IDTrace*>(0x1);
    zorb_host_driver_fail("/dev/kelrpc_tracer", 0, 1);
    EXPECT_EQ(-1, DTrace_CreateInstance(16, 1, &trace));
    EXPECT_EQ(nullptr, trace);
    // The injected failure stays in force until it is switched off, and the next creation needs
    // the device to open.
    zorb_host_driver_fail("/dev/kelrpc_tracer", 0, 0);
    const auto lines = capture.texts();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(":info: calling: 0 != (pme->zdiHdl = kelrpc_tracer_zdi_open())\n", lines[0]);
    EXPECT_EQ(":error: -1: 0 != (pme->zdiHdl = kelrpc_tracer_zdi_open())\n", lines[1]);
    EXPECT_EQ("kelrpc_tracer_zdi_open failed", lines[2]);

    capture.clear();
    const int open = zorb_host_driver_open_handles("/dev/kelrpc_tracer");
    // Now the open succeeds and the buffer allocation fails, so creation has to close the handle
    // it already holds.
    zorb_host_driver_fail("/dev/kelrpc_tracer", ZORB_TRACER_ALLOC, 1);
    EXPECT_EQ(-1, DTrace_CreateInstance(16, 1, &trace));
    zorb_host_driver_fail("/dev/kelrpc_tracer", ZORB_TRACER_ALLOC, 0);
    EXPECT_EQ(open, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
    EXPECT_EQ(":info: passed: 0 != (pme->zdiHdl = kelrpc_tracer_zdi_open())\n", capture.texts().at(1));
}

TEST(DTrace, LockedRecordsFromManyThreadsStayWhole) {
    IDTrace* trace = nullptr;
    ASSERT_EQ(0, DTrace_CreateInstance(64, 1, &trace));
    zorb_host_tracer_clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([trace, t] {
            // Values differ by thread, from 0 to 199 in the first up to 3000 to 3199 in the last.
            for (int i = 0; i < 200; ++i) trace->interface->TraceInt(trace, 'C', "n", t * 1000 + i);
        });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(800u, zorb_host_tracer_record_count());
    // The order between threads is not fixed, so only the start of each payload is compared; a
    // torn or mixed record would shift it.
    for (size_t i = 0; i < 800; ++i) EXPECT_EQ("n|", record(i).substr(48, 2));
    trace->interface->Release(trace);
}

TEST(DTrace, DecimalHelpers) {
    struct Case {
        // Selects the helper and with it the input field: kinds 0 and 2 read unsignedValue, kinds
        // 1 and 3 read value.
        int kind;  // 0 u, 1 d, 2 llu, 3 lld
        int64_t value;
        uint64_t unsignedValue;
        const char* text;
    };
    // The values include INT32_MIN, whose magnitude does not fit in an int32_t, the step from 8 to
    // 9 digits, and a number whose inner zeros must all be printed.
    const Case cases[] = {
        {1, -42, 0, "-42"},
        {0, 0, 0, "0"},
        {0, 0, 4294967295u, "4294967295"},
        {1, INT32_MIN, 0, "-2147483648"},
        {2, 0, 10000000000000001ull, "10000000000000001"},
        {2, 0, 100000000ull, "100000000"},
        {2, 0, 99999999ull, "99999999"},
        {2, 0, 1234567890123ull, "1234567890123"},
        {3, -100000000, 0, "-100000000"},
        {3, 7, 0, "7"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // Filled with a non-digit so that the terminating NUL can come only from the helper.
        std::memset(buffer, 'x', sizeof buffer);
        char* end = nullptr;
        switch (c.kind) {
        case 0:
            end = itoa_u(static_cast<uint32_t>(c.unsignedValue), buffer, 1);
            break;
        case 1:
            end = itoa_d(static_cast<int32_t>(c.value), buffer, 1);
            break;
        case 2:
            end = itoa_llu(c.unsignedValue, buffer, 1);
            break;
        default:
            end = itoa_lld(c.value, buffer, 1);
            break;
        }
        EXPECT_STREQ(c.text, buffer);
        // The returned pointer is just past the last digit, on the NUL, so a caller can go on
        // writing from there.
        EXPECT_EQ(buffer + std::strlen(c.text), end);
    }
    char raw[8];
    std::memset(raw, 'x', sizeof raw);
    // With a last argument of 0 no NUL is written: 12 takes two characters and the third keeps its
    // filler.
    EXPECT_EQ(raw + 2, itoa_u(12, raw, 0));
    EXPECT_EQ('x', raw[2]);
}

}  // namespace
