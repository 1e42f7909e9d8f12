/*
 * Checks the binary diagnostics format from both ends: the fixture builds a small tracker state
 * with recognizable numbers, DebugData writes it into a byte buffer, and the tests compare raw
 * bytes at fixed offsets and then decode them with the static readers. Both layouts are covered,
 * the one with a header and length words and the older one without. The writer object lives as
 * long as one test, so list continuation carries over from one write to the next. Corrupted copies
 * of valid buffers show what the readers refuse.
 */
#include "VIO/trackers/DebugData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "FilterTestSupport.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/KPI.h"
#include "VIO/filter/ResetState.h"
#include "VIO/features/Results.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace DiagTest;
using VIO::DebugData;

typedef std::vector<uint8_t> Bytes;

// Copies through memcpy, so the offset need not be aligned and no aliasing rule is broken. Nothing
// checks the range: at + 4 must lie within the buffer.
uint32_t u32At(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
float f32At(const Bytes& b, size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint64_t u64At(const Bytes& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// A tracker's worth of diagnostics: results, state with n in-state features,
// feature infos, out-of-state and map features.
class DebugDataTest : public ::testing::Test {
protected:
    // Values are chosen so that a mix-up shows: ids start at 40 for in-state, 70 for out-of-state
    // and 90 for map features, and the measured x grows by one per feature. The in-state features
    // must be set up before the infos are built from them.
    void SetUp() override {
        params = FilterTest::makeParams(false);
        manager = FilterTest::makeStateManager(params);
        FilterTest::addClonesAndFeatures(*manager, 1, 3);
        camera = VIO::FullCamera::makeEmptyInitCameraForTesting();
        cameras.push_back(camera);
        inState.resize(3);
        for (int i = 0; i < 3; ++i)
            setUp(inState[uint32_t(i)], 40 + i, V3(0.1f * i, 0.0f, 2.0f), trackedAt(10.0f + i, 20.0f),
                  predictedOnly(5, 5));
        for (uint32_t i = 0; i < inState.size(); ++i) infos.push_back(VIO::FeatureInfo(inState[i], cameras, kStamp));
        // Sized once before any address is taken. Growing the vector later would move its elements
        // and leave dangling pointers in outState; mapStore follows the same rule.
        outStateStore.resize(4);
        for (int i = 0; i < 4; ++i) {
            setUp(outStateStore[size_t(i)], 70 + i, V3(0.0f, 0.0f, 3.0f), trackedAt(30.0f + i, 31.0f),
                  predictedOnly(5, 5));
            outState.push_back(&outStateStore[size_t(i)]);
        }
        mapStore.resize(2);
        for (int i = 0; i < 2; ++i) {
            // Both cameras get a prediction and no track, which is why the tracked byte of a map
            // record is expected to be 0 later.
            setUp(mapStore[size_t(i)], 90 + i, V3(0.0f, 0.1f * i, 4.0f), predictedOnly(5, 5), predictedOnly(5, 5));
            mapFeatures.push_back(&mapStore[size_t(i)]);
        }
        results.bodyPose.translation() = V3(1.0f, 2.0f, 3.0f);
        // World-to-camera: rotation about z by 90 degrees, translation (1, 0, 0).
        VIO::M3x3 R;
        R.getItem(0, 0) = 0.0f, R.getItem(0, 1) = -1.0f, R.getItem(0, 2) = 0.0f;
        R.getItem(1, 0) = 1.0f, R.getItem(1, 1) = 0.0f, R.getItem(1, 2) = 0.0f;
        R.getItem(2, 0) = 0.0f, R.getItem(2, 1) = 0.0f, R.getItem(2, 2) = 1.0f;
        results.cameraPose = VIO::SE3Pose(R, V3(1.0f, 0.0f, 0.0f));
        // Perfect squares, so the standard deviations come out exact: position 2, 3, 4 from
        // diagonal entries 3 to 5, and velocity 0.5, 1, 1.5.
        results.bodyPoseCov.getItem(3, 3) = 4.0f;
        results.bodyPoseCov.getItem(4, 4) = 9.0f;
        results.bodyPoseCov.getItem(5, 5) = 16.0f;
        results.velocityCov.getItem(0, 0) = 0.25f;
        results.velocityCov.getItem(1, 1) = 1.0f;
        results.velocityCov.getItem(2, 2) = 2.25f;
        results.delta = 0.004f;
        results.trackingStatus.pose_quality = 0.5f;
        results.trackingStatus.sensor_quality = 1.0f;
        results.trackingStatus.camera_quality = 0.0f;
        reset.numResets = 6;
        kpi.getStats().imuPredict = 1.25f;
    }

    // Assembled anew for each write, so changes a test makes to the fixture beforehand are picked
    // up. The initializers are positional and must follow the member order of Source.
    DebugData::Source source() const {
        return DebugData::Source{results, manager->getState(), inState, reset, kpi, infos, outState, mapFeatures,
                                 camera,  params};
    }

    // Refills the buffer with 0xee first, so bytes the writer left alone can be recognized.
    // Earlier contents are lost, and size is both the real length and the capacity announced to
    // the writer.
    size_t write(uint64_t mask, Bytes& buffer, size_t size) {
        buffer.assign(size, 0xee);
        return data.write(source(), mask, buffer.data(), size);
    }

    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    VIO::FullCamera camera;
    VIO::FullStereoCameraCalibration cameras;
    VIO::InStateFeatureVector inState;
    VIO::FeatureInfoVector infos;
    std::vector<VIO::OutStateFeature> outStateStore;
    VIO::OutStateFeaturePtrVector outState;
    std::vector<VIO::OutStateFeature> mapStore;
    VIO::FeatureBasePtrVector mapFeatures;
    VIO::Results results;
    VIO::ResetState reset;
    VIO::KPI kpi;
    // The same writer serves every write of a test; the continuation requests depend on that,
    // since the source and the buffer are renewed each time.
    DebugData data;
};

// Selects the layout with a 16-byte header and a length word before each field. Without it the
// fields follow each other from offset 0.
constexpr uint64_t kV2 = DebugData::VERSION_2;

TEST_F(DebugDataTest, HeaderAloneAndTooSmallBuffers) {
    Bytes b;
    // One byte short of the header: the result is 0 and the buffer stays untouched.
    EXPECT_EQ(0u, write(kV2 | 0x7, b, 15));
    for (uint8_t byte : b) EXPECT_EQ(0xee, byte);
    // The top byte of the request has to come back unchanged in the header's mask.
    const uint64_t top = uint64_t(0xC3) << 56;
    // The header fits but none of the three requested fields does. The mask in the header
    // therefore lacks 0x7: it reports what was written, not what was asked for.
    EXPECT_EQ(16u, write(kV2 | top | 0x7, b, 16));
    EXPECT_EQ(0xA5A5A5A5u, u32At(b, 0));
    EXPECT_EQ(201u, u32At(b, 4));
    EXPECT_EQ(0x80000000ull | top, u64At(b, 8));
    // A null buffer from the caller: nothing, in either version.
    EXPECT_EQ(0u, data.write(source(), kV2 | 0x7, nullptr, 1000));
    EXPECT_EQ(0u, data.write(source(), 0x7, nullptr, 1000));
}

TEST_F(DebugDataTest, RoomForTheKpiFieldOnly) {
    Bytes b;
    // The KPI field takes 136 bytes, a 4-byte length plus 132 of payload. The 3 bytes left over
    // cannot hold even the next length word, so byte 152 keeps its fill value.
    EXPECT_EQ(16u + 136u, write(kV2 | 0x7, b, 16 + 136 + 3));
    EXPECT_EQ(0x80000001ull, u64At(b, 8));
    EXPECT_EQ(132u, u32At(b, 16));
    EXPECT_EQ(0xee, b[152]);
}

TEST_F(DebugDataTest, EveryFieldWithItsPayloadSizeAndReadBack) {
    Bytes b;
    // 0xF7 sets seven field bits, leaving out bit 3, and the sizes below follow in ascending bit
    // order.
    const size_t n = write(kV2 | 0xF7, b, 4096);
    EXPECT_EQ(0x800000F7ull, u64At(b, 8));
    // Payload sizes without the length word. Pose states are 42 fixed words plus one per in-state
    // feature, 180 bytes here; each list is a 4-byte count plus its records.
    const size_t sizes[] = {132, 4 * (42 + 3), 12, 4 + 3 * 64, 4 + 4 * 16, 4 + 2 * 36, 232};
    size_t at = 16;
    for (size_t s : sizes) {
        EXPECT_EQ(s, u32At(b, at)) << "field at " << at;
        at += 4 + s;
    }
    // The payloads add up to 896 bytes; with seven length words and the header that makes 940.
    EXPECT_EQ(at, n);

    unsigned version = 0, consumed = 0;
    uint64_t mask = 0;
    ASSERT_TRUE(DebugData::toHeader(b.data(), unsigned(n), version, mask, consumed));
    EXPECT_EQ(201u, version);
    // From here each reader starts where the previous one stopped, so the calls must follow the
    // field order: 16, 152, 336, 352, 552, 624, 704.
    unsigned pos = consumed;
    VIO::KPI readKpi;
    ASSERT_TRUE(DebugData::toKPIs(version, b.data() + pos, unsigned(n - pos), readKpi, consumed));
    EXPECT_EQ(1.25f, readKpi.getStats().imuPredict);
    pos += consumed;
    DebugData::PoseStates pose;
    ASSERT_TRUE(DebugData::toPoseStates(version, b.data() + pos, unsigned(n - pos), pose, consumed));
    EXPECT_EQ(4u + 180u, consumed);
    EXPECT_EQ(3u, pose.numInStateFeatures);
    EXPECT_EQ(6u, pose.numResets);
    EXPECT_EQ(std::vector<int32_t>({40, 41, 42}),
              std::vector<int32_t>(pose.inStateFeatureIds.begin(), pose.inStateFeatureIds.end()));
    EXPECT_EQ(3.0f, pose.Tsb[2]);
    EXPECT_EQ(0.004f, pose.delta);
    // Rsc = R^T and Tsc = -R^T t, not t.
    EXPECT_EQ(1.0f, pose.Rsc[1]);
    EXPECT_EQ(-1.0f, pose.Rsc[3]);
    EXPECT_EQ(0.0f, pose.Tsc[0]);
    EXPECT_EQ(1.0f, pose.Tsc[1]);
    EXPECT_EQ(0.0f, pose.Tsc[2]);
    EXPECT_EQ(2.0f, pose.positionStd[0]);
    EXPECT_EQ(4.0f, pose.positionStd[2]);
    EXPECT_EQ(1.5f, pose.velocityStd[2]);
    pos += consumed;
    DebugData::Scores scores;
    ASSERT_TRUE(DebugData::toScores(version, b.data() + pos, unsigned(n - pos), scores, consumed));
    EXPECT_EQ(0.5f, scores.poseQuality);
    EXPECT_EQ(1.0f, scores.sensorQuality);
    pos += consumed;
    bool skipped = true, complete = false;
    AR::Common::Vector<VIO::InStateFeatureRenderInfo> is;
    ASSERT_TRUE(DebugData::toRenderInfo(version, b.data() + pos, unsigned(n - pos), skipped, is, consumed, complete));
    EXPECT_FALSE(skipped);
    EXPECT_TRUE(complete);
    ASSERT_EQ(3u, is.size());
    EXPECT_EQ(41, is[1].id);
    EXPECT_EQ(11.0f, is[1].measuredPix[0]);
    // The record's bytes at the layout's offsets.
    const size_t rec = pos + 8 + 64;
    EXPECT_EQ(41u, u32At(b, rec));
    EXPECT_EQ(1u, u32At(b, rec + 4));
    EXPECT_EQ(11.0f, f32At(b, rec + 8));
    EXPECT_EQ(20.0f, f32At(b, rec + 12));
    EXPECT_EQ(-1.0f, f32At(b, rec + 16));
    EXPECT_EQ(2.0f, f32At(b, rec + 32));
    EXPECT_EQ(55u, u32At(b, rec + 36));
    EXPECT_FLOAT_EQ(99.0f * 99.0f * 0.01f, f32At(b, rec + 44));
    EXPECT_EQ(1u, u32At(b, rec + 60));
    pos += consumed;
    AR::Common::Vector<VIO::OutStateFeatureRenderInfo> os;
    ASSERT_TRUE(DebugData::toRenderInfo(version, b.data() + pos, unsigned(n - pos), skipped, os, consumed, complete));
    ASSERT_EQ(4u, os.size());
    EXPECT_EQ(73, os[3].id);
    // Measured x of the fourth record, 30 + 3: three 16-byte records are skipped, then the 4-byte
    // id.
    EXPECT_EQ(33.0f, f32At(b, pos + 8 + 3 * 16 + 4));
    pos += consumed;
    AR::Common::Vector<VIO::MapFeatureRenderInfo> map;
    ASSERT_TRUE(DebugData::toRenderInfo(version, b.data() + pos, unsigned(n - pos), skipped, map, consumed, complete));
    ASSERT_EQ(2u, map.size());
    EXPECT_EQ(91, map[1].id);
    EXPECT_EQ(0.1f, f32At(b, pos + 8 + 36 + 24));  // position y of the second record
    EXPECT_EQ(0, int(b[pos + 8 + 36 + 33]));          // not tracked
    pos += consumed;
    VIO::WarmStartParams warm;
    ASSERT_TRUE(DebugData::toWarmStart(version, b.data() + pos, unsigned(n - pos), warm, consumed));
    EXPECT_EQ(2u, warm.initialized);
    // The last reader has to end exactly at the written size, so no byte is left unexplained.
    EXPECT_EQ(n, size_t(pos + consumed));
}

TEST_F(DebugDataTest, LongListsContinueOverSeveralRequests) {
    // Grows the list to 25 by cycling through the first three entries, then renumbers the ids 0 to
    // 24 so that a lost or repeated record becomes visible.
    for (int i = 3; i < 25; ++i) infos.push_back(infos[uint32_t(i % 3)]);
    for (uint32_t i = 0; i < infos.size(); ++i) infos[i].id = int32_t(i);
    // Room for the header, the count words and ten records.
    const size_t size = 16 + 8 + 10 * 64;
    AR::Common::Vector<VIO::InStateFeatureRenderInfo> collected;
    bool complete = false;
    const size_t expectedRecords[] = {10, 10, 5, 0};
    for (int request = 0; request < 4; ++request) {
        Bytes b;
        // The first request starts the list; 0x100 on the later ones asks to go on after the last
        // record delivered.
        const size_t n = write(kV2 | 0x10 | (request > 0 ? 0x100 : 0), b, size);
        EXPECT_EQ(16 + 8 + 64 * expectedRecords[request], n) << request;
        // The count word holds the total of 25 in every part, not the number of records in that
        // part.
        EXPECT_EQ(25u, u32At(b, 20));
        bool skipped = false;
        unsigned consumed = 0;
        // The reader appends to the list, so the old size is the index of the first new record,
        // and its id must equal that index. The last request adds nothing, hence the guard before
        // indexing.
        const uint32_t before = collected.size();
        ASSERT_TRUE(DebugData::toRenderInfo(201, b.data() + 16, unsigned(n - 16), skipped, collected, consumed,
                                            complete));
        if (expectedRecords[request] > 0) {
            EXPECT_EQ(int32_t(before), collected[before].id);
        }
        // The third part brings the total to 25 and completes the list; the empty fourth part
        // still reports it as complete.
        EXPECT_EQ(request >= 2, complete) << request;
    }
    EXPECT_EQ(25u, collected.size());
    // Without the continue bit the list starts again.
    Bytes b;
    write(kV2 | 0x10, b, size);
    EXPECT_EQ(0u, u32At(b, 24));
}

TEST_F(DebugDataTest, VersionOneMarksAListThatDoesNotFitAndGoesOn) {
    Bytes b;
    // Scores (12), then room for 4 bytes of in-state list and the out-of-state list.
    const size_t size = 12 + 4 + 4 + 4 * 16;
    VkTest::LogCapture log;
    EXPECT_EQ(size, write(0x4 | 0x10 | 0x20, b, size));
    EXPECT_EQ(0.5f, f32At(b, 0));
    EXPECT_EQ(-1.0f, f32At(b, 12));
    EXPECT_EQ(4.0f, f32At(b, 16));
    EXPECT_EQ(70u, u32At(b, 20));
    EXPECT_EQ(31.0f, f32At(b, 20 + 8));
    // No room for a count at all: the ERROR lines, nothing written.
    EXPECT_EQ(0u, write(0x10 | 0x20 | 0x40 | 0x80, b, 3));
    EXPECT_EQ(1, log.count("ERROR: No space for InStateFeatures - binary data invalid"));
    EXPECT_EQ(1, log.count("ERROR: No space for OutStateFeatures - binary data invalid"));
    EXPECT_EQ(1, log.count("ERROR: No space for MapFeatures - binary data invalid"));
    EXPECT_EQ(1, log.count("ERROR: Not enough memory to save WarmStartParams."));
    // The version-1 map list: size and count as floats, continued with bit 28.
    const size_t mapSize = 8 + 36;
    EXPECT_EQ(mapSize, write(0x40, b, mapSize));
    EXPECT_EQ(2.0f, f32At(b, 0));
    EXPECT_EQ(1.0f, f32At(b, 4));
    EXPECT_EQ(90u, u32At(b, 8));
    EXPECT_EQ(mapSize, write(0x40 | 0x10000000, b, mapSize));
    EXPECT_EQ(91u, u32At(b, 8));
    EXPECT_EQ(8u, write(0x40 | 0x10000000, b, mapSize));
    EXPECT_EQ(0.0f, f32At(b, 4));
    // Eight bytes would hold both floats but no record, so a list that still has records gets just
    // the 4-byte marker.
    EXPECT_EQ(4u, write(0x40, b, 8));
    EXPECT_EQ(-1.0f, f32At(b, 0));

    // The readers of version 1.
    write(0x10 | 0x20, b, 4 + 3 * 64 + 4 + 4 * 16);
    bool skipped = true, complete = false;
    unsigned consumed = 0;
    AR::Common::Vector<VIO::InStateFeatureRenderInfo> is;
    ASSERT_TRUE(DebugData::toRenderInfo(1, b.data(), unsigned(b.size()), skipped, is, consumed, complete));
    EXPECT_EQ(3u, is.size());
    EXPECT_EQ(4u + 3u * 64u, consumed);
    AR::Common::Vector<VIO::OutStateFeatureRenderInfo> os;
    ASSERT_TRUE(DebugData::toRenderInfo(1, b.data() + consumed, unsigned(b.size() - consumed), skipped, os,
                                        consumed, complete));
    EXPECT_EQ(4u, os.size());
    // The marker reads as a success that uses 4 bytes, so a caller can go on to the next field.
    // The vector still holds four records at this point, which shows that the reader empties it.
    const float marker = -1.0f;
    Bytes m(4);
    std::memcpy(m.data(), &marker, 4);
    ASSERT_TRUE(DebugData::toRenderInfo(1, m.data(), 4, skipped, os, consumed, complete));
    EXPECT_TRUE(os.empty());
    EXPECT_EQ(4u, consumed);
}

TEST_F(DebugDataTest, OtherRenderVersionsAreSteppedOver) {
    Bytes b;
    const size_t n = write(kV2 | 0x10, b, 1024);
    // The direct neighbours of 201. The reader succeeds without decoding and uses the length word
    // to step over the field, 4 + 4 + 3 * 64 = 200 bytes, leaving the list empty.
    for (unsigned version : {200u, 202u}) {
        bool skipped = false, complete = false;
        unsigned consumed = 0;
        AR::Common::Vector<VIO::InStateFeatureRenderInfo> list;
        ASSERT_TRUE(DebugData::toRenderInfo(version, b.data() + 16, unsigned(n - 16), skipped, list, consumed,
                                            complete));
        EXPECT_TRUE(skipped);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(4u + 4u + 3u * 64u, consumed);
    }
}

TEST_F(DebugDataTest, PoseStatesNeedTheWholeRecord) {
    Bytes b(4 * 45, 0);
    // The capacity is given in bytes but the result counts floats. 176 bytes is one word short of
    // 42 + 3, and nothing partial is reported.
    EXPECT_EQ(0u, DebugData::toBuffer(results, inState, 3, reset, b.data(), 4 * (41 + 3)));
    EXPECT_EQ(45u, DebugData::toBuffer(results, inState, 3, reset, b.data(), 4 * 45));
    // The words from 40 on are the feature count, the reset count and then the ids, all stored as
    // floats.
    EXPECT_EQ(3.0f, f32At(b, 4 * 40));
    EXPECT_EQ(6.0f, f32At(b, 4 * 41));
    EXPECT_EQ(42.0f, f32At(b, 4 * 44));
}

TEST_F(DebugDataTest, ReadersRefuseTruncatedMisalignedAndCorruptFields) {
    Bytes b;
    const size_t n = write(kV2 | 0x2, b, 1024);
    ASSERT_EQ(16u + 4u + 180u, n);
    DebugData::PoseStates pose;
    // An arbitrary start value that shows whether a refused read leaves the consumed count alone.
    unsigned consumed = 12345;
    // Truncated: the count says more than the buffer holds.
    EXPECT_FALSE(DebugData::toPoseStates(201, b.data() + 16, 100, pose, consumed));
    EXPECT_FALSE(DebugData::toPoseStates(201, b.data() + 16, 3, pose, consumed));
    // Misaligned.
    Bytes shifted(n + 1);
    // The same bytes moved by one, so alignment is the only possible reason for the refusal.
    std::memcpy(shifted.data() + 1, b.data(), n);
    EXPECT_FALSE(DebugData::toPoseStates(201, shifted.data() + 17, unsigned(n - 16), pose, consumed));
    // Counts that are no counts: NaN, negative, huge; an id that is NaN.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 1e30f, 1000.0f};
    for (size_t word : {size_t(40), size_t(41), size_t(42)}) {
        for (float v : bad) {
            Bytes corrupt = b;
            // 20 skips the header and the length word. Words 40, 41 and 42 are the feature count,
            // the reset count and the first id.
            std::memcpy(corrupt.data() + 20 + 4 * word, &v, 4);
            consumed = 12345;
            const bool ok = DebugData::toPoseStates(201, corrupt.data() + 16, unsigned(n - 16), pose, consumed);
            // A feature count of 1000 is refused because only three ids follow, while 1000 resets
            // is plausible. An id may be -1, the value written for a missing feature, but neither
            // count may be negative.
            const bool acceptable = (word == 41 && v == 1000.0f) || (word == 42 && (v == -1.0f || v == 1000.0f));
            EXPECT_EQ(acceptable, ok) << "word " << word << " value " << v;
            EXPECT_EQ(acceptable ? 184u : 12345u, consumed);
        }
    }
    // Header: null, short, wrong magic.
    unsigned version = 0;
    uint64_t mask = 0;
    EXPECT_FALSE(DebugData::toHeader(nullptr, 64, version, mask, consumed));
    EXPECT_FALSE(DebugData::toHeader(b.data(), 15, version, mask, consumed));
    Bytes wrong = b;
    wrong[0] = 0xA4;
    EXPECT_FALSE(DebugData::toHeader(wrong.data(), 64, version, mask, consumed));
    // Version-1 map count: NaN, negative and more records than bytes are refused.
    AR::Common::Vector<VIO::MapFeatureRenderInfo> list;
    bool skipped = false, complete = false;
    for (float k : {std::numeric_limits<float>::quiet_NaN(), -2.0f, 3.0f}) {
        // Space for two 36-byte records after the two counts. A count of 3 is below the total of
        // 5, so the available bytes alone rule it out.
        float words[2 + 18] = {5.0f, k};
        EXPECT_FALSE(DebugData::toRenderInfo(1, words, sizeof words, skipped, list, consumed, complete)) << k;
    }
    EXPECT_TRUE(list.empty());
}

TEST_F(DebugDataTest, KpiCountsNoIntHoldsAreRefused) {
    Bytes b;
    const size_t n = write(kV2 | 0x1, b, 1024);
    ASSERT_EQ(16u + 136u, n);
    unsigned consumed = 0;
    VIO::KPI read;
    ASSERT_TRUE(DebugData::toKPIs(201, b.data() + 16, unsigned(n - 16), read, consumed));
    // Position 17 of the extract is a count.
    for (float v : {std::numeric_limits<float>::quiet_NaN(), 3e9f, -3e9f}) {
        Bytes corrupt = b;
        std::memcpy(corrupt.data() + 20 + 4 * 17, &v, 4);
        EXPECT_FALSE(DebugData::toKPIs(201, corrupt.data() + 16, unsigned(n - 16), read, consumed)) << v;
    }
    // A timing may hold any float.
    Bytes timing = b;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(timing.data() + 20, &nan, 4);
    EXPECT_TRUE(DebugData::toKPIs(201, timing.data() + 16, unsigned(n - 16), read, consumed));
}

TEST_F(DebugDataTest, IdsOfMissingFeaturesAreReportedAsMinusOne) {
    VkTest::LogCapture log;
    Bytes b(4 * 46, 0);
    // Asks for four ids with three features present. Index 3 trips the assertion once, yet the
    // record is still written in full, 42 + 4 words, with -1 in the last one.
    EXPECT_EQ(46u, DebugData::toBuffer(results, inState, 4, reset, b.data(), b.size()));
    EXPECT_EQ(1, log.asserts("i < features.size()"));
    EXPECT_EQ(-1.0f, f32At(b, 4 * 45));
}

}  // namespace
