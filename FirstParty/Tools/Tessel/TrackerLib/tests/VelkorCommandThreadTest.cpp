#include "VelkorLibrary.h"
#include "VkTest/BoundedWait.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PowerRecord {
    void* context;
    KAL_power_request_t request;
};

std::vector<PowerRecord> powerRecords() {
    std::vector<PowerRecord> out;
    for (unsigned i = 0; i < kal_host_power_request_count(); ++i) {
        PowerRecord r{};
        kal_host_power_request_at(i, &r.context, &r.request);
        out.push_back(r);
    }
    return out;
}

KAL_power_request_t dcvs(uint8_t participation, uint8_t option, uint32_t latency, uint8_t corner) {
    KAL_power_request_t r{};
    r.type = 7;
    r.u.dcvs_v2.participation = participation;
    r.u.dcvs_v2.option = option;
    r.u.dcvs_v2.set_latency = 1;
    r.u.dcvs_v2.latency = latency;
    r.u.dcvs_v2.set_params = 1;
    r.u.dcvs_v2.target_corner = r.u.dcvs_v2.min_corner = r.u.dcvs_v2.max_corner = corner;
    return r;
}

KAL_power_request_t vectorUnit(uint8_t on) {
    KAL_power_request_t r{};
    r.type = 2;
    r.u.vector_unit.power_up = on;
    return r;
}

bool sameRequest(const KAL_power_request_t& a, const KAL_power_request_t& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

TEST_F(VelkorTrackerTest, ClockVoteIsPlacedAtInitAndWithdrawnAtDeinit) {
    VkTest::KalLogCapture capture;
    ASSERT_EQ(1, init());
    std::vector<PowerRecord> records = powerRecords();
    ASSERT_EQ(3u, records.size());
    KAL_power_request_t reset{};
    reset.type = 7;
    EXPECT_EQ(nullptr, records[0].context);
    EXPECT_TRUE(sameRequest(reset, records[0].request));
    void* client = records[1].context;
    EXPECT_NE(nullptr, client);
    EXPECT_TRUE(sameRequest(dcvs(1, 2, 100, 4), records[1].request));
    EXPECT_EQ(client, records[2].context);
    EXPECT_TRUE(sameRequest(vectorUnit(1), records[2].request));
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: KAL_power_set  type: KAL_power_set_DCVS_v2  target_corner: 4"));

    int ok = 0;
    lib().deinit(&ok);
    records = powerRecords();
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ(client, records[3].context);
    EXPECT_TRUE(sameRequest(dcvs(0, 0, 0xffffffffu, 0), records[3].request));
    EXPECT_EQ(client, records[4].context);
    EXPECT_TRUE(sameRequest(vectorUnit(0), records[4].request));
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: KAL_power_set  type: KAL_power_set_DCVS_v2  target_corner: 0"));
}

TEST_F(VelkorTrackerTest, ClockSettingsAreReadAndChecked) {
    struct Case {
        const char* section;
        int ok;
        unsigned requests;
        const char* error;  // nullptr: none
    } cases[] = {
        {"<DspClocksCfg dcvs_policy=\"0\" force_dcvs_voltage_corner=\"6\"/>", 1, 3, nullptr},
        {"<DspClocksCfg enabled=\"false\"/>", 1, 0, nullptr},
        {"<DspClocksCfg enabled=\"false\" dcvs_policy=\"9\" force_dcvs_voltage_corner=\"-2\"/>", 1, 0, nullptr},
        {"<DspClocksCfg dcvs_policy=\"3\"/>", 0, 0, "Invalid DspClocksCfg setting - DspClocksCfg.dcvs_policy(3)"},
        {"<DspClocksCfg dcvs_policy=\"-1\"/>", 0, 0, "Invalid DspClocksCfg setting - DspClocksCfg.dcvs_policy(-1)"},
        {"<DspClocksCfg force_dcvs_voltage_corner=\"7\"/>", 0, 0,
         "Invalid DspClocksCfg setting - DspClocksCfg.force_dcvs_voltage_corner(7)"},
        {"<DspClocksCfg enabled=\"sometimes\"/>", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        kal_host_power_clear();
        VkTest::KalLogCapture capture;
        EXPECT_EQ(c.ok, init(trackerXml(c.section))) << c.section;
        EXPECT_EQ(c.requests, kal_host_power_request_count()) << c.section;
        if (c.requests == 3) {
            std::vector<PowerRecord> records = powerRecords();
            EXPECT_TRUE(sameRequest(dcvs(1, 0, 100, 6), records[1].request)) << c.section;
        }
        if (c.error) {
            EXPECT_EQ(1, capture.countExactly("AR " + std::string("ERROR") + ": " + c.error)) << c.section;
        }
        kal_host_power_clear();
        int ok = 0;
        lib().deinit(&ok);
        // Only a placed vote is withdrawn.
        EXPECT_EQ(c.requests ? 2u : 0u, kal_host_power_request_count()) << c.section;
    }
}

TEST_F(VelkorTrackerTest, DeinitStopsTheThreadAndDeletesTheTracker) {
    // A joined thread can still be listed for a moment.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [] { return threadsNamed("SFCoreImpl") == 0; }));
    ASSERT_EQ(1, init());
    EXPECT_EQ(1, threadsNamed("SFCoreImpl"));
    VkTest::KalLogCapture capture;
    int ok = -1;
    lib().deinit(&ok);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(1, ctl->destroyed);
    // A joined thread can still be listed for a moment.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [] { return threadsNamed("SFCoreImpl") == 0; }));
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: velkor_deinit..."));
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: Calling SENSORFUSION_COMMAND_DTOR"));
    EXPECT_EQ(1, capture.countExactly("AR INFO: Stopping SF thread"));
    EXPECT_EQ(1, capture.countExactly("AR INFO: Stopped SF thread."));
    EXPECT_EQ(1, capture.countExactly("AR INFO: SensorFusionCoreImpl: dtor() success"));
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: ~HeadTrackerInterface: Camera frames 0, IMU samples 0"));
    // Back to the loaded state: calls fail, a new init works.
    EXPECT_EQ(0, imu(kS));
    EXPECT_EQ(1, init());
    EXPECT_EQ(1, threadsNamed("SFCoreImpl"));
}

TEST_F(VelkorTrackerTest, ThreadOfAFailedInitStillStops) {
    ctl->refuseCreation = 1;
    EXPECT_EQ(0, init());
    EXPECT_EQ(1, threadsNamed("SFCoreImpl"));
    int ok = -1;
    velkor_warm_start_params block;
    lib().read_warm_start_params(&ok, &block);
    EXPECT_EQ(0, ok);
    char buffer[4];
    lib().get_debug_data(&ok, 1, buffer, 4);
    EXPECT_EQ(0, ok);
    lib().deinit(&ok);
    EXPECT_EQ(1, ok);
    // A joined thread can still be listed for a moment.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [] { return threadsNamed("SFCoreImpl") == 0; }));
}

TEST_F(VelkorTrackerTest, ConcurrentCallsEachGetTheirOwnResult) {
    ASSERT_EQ(1, init(trackerXml(std::string(kMono) + "<ValidateTimestamps enabled=\"false\"/>")));
    ctl->debugResult = 0;
    std::atomic<int> imuOk{0}, frameOk{0}, debugOk{0}, versionOk{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                velkor_sensor_data pair[2] = {imuSample(kS + i * kMs + t, 1), imuSample(kS + i * kMs + t, 0)};
                velkor_pose pose;
                int ok = 0;
                lib().imuupdate(&ok, pair, 2, &pose);
                imuOk += ok;
            }
        });
    threads.emplace_back([&] {
        std::vector<uint8_t> pixels(64, 2);
        for (int i = 0; i < 50; ++i) {
            velkor_gray_image img{8, 8, kS + i * 10 * kMs, pixels.data(), 64, 8};
            int ok = 0;
            lib().cameraupdate(&ok, 0, &img, nullptr);
            frameOk += ok;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            char buffer[8];
            int ok = -1;
            lib().get_debug_data(&ok, 1, buffer, 8);
            debugOk += ok == 0 ? 1 : 0;
            char version[40];
            lib().get_version(&ok, version, 40);
            versionOk += ok;
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(400, imuOk.load());
    EXPECT_EQ(400, ctl->imuCalls);
    EXPECT_EQ(50, frameOk.load());
    EXPECT_EQ(50, ctl->cameraCalls);
    EXPECT_EQ(50, debugOk.load());
    EXPECT_EQ(50, versionOk.load());
}

TEST_F(VelkorTrackerTest, DeinitRacingOtherCallsIsSafe) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(1, init(trackerXml(std::string(kMono) + "<ValidateTimestamps enabled=\"false\"/>")));
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; !stop; ++i) {
                imu(kS + i * kMs);
                ++calls;
            }
        });
        threads.emplace_back([&] {
            std::vector<uint8_t> pixels(16, 1);
            for (int i = 0; !stop; ++i) {
                velkor_gray_image img{4, 4, kS + i * kMs, pixels.data(), 16, 4};
                int ok = 0;
                lib().cameraupdate(&ok, 0, &img, nullptr);
                velkor_anchordata anchors;
                lib().get_anchors(&ok, &anchors);
                ++calls;
            }
        });
        // Deinit while both callers are busy.
        EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return calls.load() >= 20; }));
        int ok = 0;
        lib().deinit(&ok);
        EXPECT_EQ(1, ok);
        // After the deinit every call reports failure.
        EXPECT_EQ(0, imu(2 * kS));
        stop = true;
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(ctl->created, ctl->destroyed);
}
