/*
 * Checks the 2248-byte calibration record that the library builds from the tracker's IMU floats
 * and its list of cameras. A fixture starts the library and lets a test set the tracker's answers
 * through ctl; exportBySkeleton then calls the RPC method and returns the success flag with the
 * raw record. Fields are read at literal offsets, so a shifted layout fails here even if the
 * struct still compiles. The expected poses are worked out separately in double from rotation
 * vectors. The last test uses the RPC client instead of the fixture.
 */
#include "VelkorLibrary.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// 616 bytes come before the cameras, then six camera entries of 272 bytes: 616 + 6 * 272 = 2248. A
// seventh camera has no room.
const uint32_t kRecordSize = 2248;

// The record as the skeleton hands it out: successful at 0, the record at 8.
struct Exported {
    // -1 is neither of the two answers the tests expect, 0 and 1.
    int32_t successful = -1;
    std::vector<uint8_t> bytes;

    // Copies the bytes because a field inside the vector need not be aligned for T. Nothing checks
    // the range: offset + sizeof(T) has to stay within the record.
    template <class T>
    T at(size_t offset) const {
        T v;
        std::memcpy(&v, bytes.data() + offset, sizeof(T));
        return v;
    }
    double d(size_t offset) const { return at<double>(offset); }
    std::string text(size_t offset) const { return std::string(reinterpret_cast<const char*>(bytes.data() + offset)); }
    // Tests the half-open range [from, to), so the next field can start at to.
    bool zero(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (bytes[i] != 0) return false;
        return true;
    }
};

void setRotation(VelkorTestCamera& c, const double R[3][3]) {
    for (int i = 0; i < 9; ++i) c.rotation[i] = static_cast<float>(R[i / 3][i % 3]);
}

// Row-major rotation of a rotation vector, in double.
void rodrigues(const double w[3], double R[3][3]) {
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = i == j ? 1.0 : 0.0;
    // The axis is w / theta, so a zero vector has to leave with the identity before the division.
    if (theta == 0.0) return;
    const double k[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    // R = I + sin(theta) K + (1 - cos(theta)) K^2, where K is the cross-product matrix of the unit
    // axis and kk is one element of K^2.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double kk = 0.0;
            for (int m = 0; m < 3; ++m) kk += K[i][m] * K[m][j];
            R[i][j] += std::sin(theta) * K[i][j] + (1.0 - std::cos(theta)) * kk;
        }
}

// The rotation of a unit quaternion (x, y, z, w).
void quaternionToMatrix(const double q[4], double R[3][3]) {
    // The formula holds for unit length only, so the pose test also checks the norm.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                               {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                               {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::memcpy(R, rows, sizeof(rows));
}

class VelkorDeviceCalibrationTest : public VelkorTrackerTest {
protected:
    void SetUp() override {
        // The base has to run first, since init and ctl below come from it.
        VelkorTrackerTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // tracker.
        ASSERT_EQ(1, init());
        // With 1 the tracker hands out a calibration; RefusedCalibrations sets 0 to withhold it.
        ctl->calibrationResult = 1;
    }

    // A 640 x 480 pinhole camera with the given index and an identity pose.
    VelkorTestCamera& addCamera(int index) {
        // Takes the next slot and counts it. Tests that put numCameras back to 0 therefore reuse
        // the slots from the start.
        VelkorTestCamera& c = ctl->cameras[ctl->numCameras++];
        // Clears what an earlier batch left in the slot, such as its distortion or fisheye flag.
        c = VelkorTestCamera{};
        c.size[0] = 640.0f;
        c.size[1] = 480.0f;
        // The two focal lengths differ, so swapped x and y would show. These values and the
        // principal point are exact in float, which allows EXPECT_EQ on the doubles.
        c.focalLength[0] = 400.0f;
        c.focalLength[1] = 401.0f;
        c.principalPoint[0] = 320.5f;
        c.principalPoint[1] = 240.25f;
        c.index = index;
        c.rotation[0] = c.rotation[4] = c.rotation[8] = 1.0f;
        return c;
    }

    // Through the skeleton, method 20, with a record full of 0xcc.
    Exported exportBySkeleton() {
        // Both buffers are filled with a nonzero byte, so a zero in the result was put there by
        // the call.
        std::vector<uint8_t> in(kRecordSize, 0xcc);
        std::vector<uint8_t> out(kRecordSize + 8, 0xcc);
        std::vector<kelrpc_buf> bufs = {{in.data(), kRecordSize}, {out.data(), kRecordSize + 8}};
        // The invoke result stays 0 even when no calibration is available; that answer is in the
        // int32 at the start of out.
        EXPECT_EQ(0, lib().invoke(KELRPC_SCALARS(20, 1, 1), bufs));
        Exported e;
        std::memcpy(&e.successful, out.data(), 4);
        e.bytes.assign(out.begin() + 8, out.end());
        return e;
    }
};

}  // namespace

TEST_F(VelkorDeviceCalibrationTest, EveryFieldAtItsOffset) {
    std::snprintf(ctl->calibrationName, sizeof(ctl->calibrationName), "ABC-0123");
    // 0.5 + i is exact in float and differs per element, so a vector taken from the wrong place
    // fails. For first = 9 the record must hold 9.5, 10.5 and 11.5 at bytes 144, 152 and 160.
    for (int i = 0; i < 28; ++i) ctl->imuCalibration[i] = 0.5f + float(i);
    // Ombc = 0, Tbc = (0.1, 0, 0): R is the identity and p = (-0.1, 0, 0).
    for (int i = 21; i < 24; ++i) ctl->imuCalibration[i] = 0.0f;
    ctl->imuCalibration[24] = 0.1f;
    ctl->imuCalibration[25] = 0.0f;
    ctl->imuCalibration[26] = 0.0f;
    // Comes back in both cameras as the integer 2500000, which is this value times 1e9.
    ctl->imuCalibration[27] = 0.0025f;
    VelkorTestCamera& left = addCamera(0);
    const float d[8] = {-0.2f, 0.04f, 0.001f, -0.002f, 0.003f, 0, 0, 0};
    std::memcpy(left.distortion, d, sizeof(d));
    VelkorTestCamera& right = addCamera(1);
    // With identity rotations the positions simply add: -0.1 + -0.06 = -0.16 for camera 1.
    right.translation[0] = -0.06f;

    VkTest::KalLogCapture capture;
    const Exported e = exportBySkeleton();
    ASSERT_EQ(1, e.successful);
    EXPECT_EQ(0, capture.countStartingWith("AR ERROR"));
    EXPECT_EQ("Device Calibration", e.text(0));
    // The name has 18 characters, so this covers its terminator and the rest of the 64-byte field.
    EXPECT_TRUE(e.zero(18, 64));
    EXPECT_EQ(123u, e.at<uint64_t>(64));
    EXPECT_EQ(1, e.at<int32_t>(72));
    EXPECT_TRUE(e.zero(76, 80));

    // IMU entry 0 at 80.
    EXPECT_EQ("IMU", e.text(80));
    const struct {
        size_t offset;
        int first;
    } imuVectors[] = {{64, 9}, {88, 3}, {112, 6}, {136, 0}};
    for (const auto& v : imuVectors)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(0.5 + v.first + k, e.d(80 + v.offset + 8 * k)) << v.offset;
    EXPECT_TRUE(e.zero(80 + 160, 80 + 208));
    EXPECT_EQ(0.0, e.d(80 + 208));
    EXPECT_EQ(0.0, e.d(80 + 224));
    EXPECT_EQ(1.0, e.d(80 + 232));
    EXPECT_TRUE(e.zero(80 + 240, 80 + 264));
    // The first IMU entry ends at 80 + 264 = 344. The next 264 bytes, up to the camera count at
    // 608, stay zero.
    EXPECT_TRUE(e.zero(344, 608));
    EXPECT_EQ(2, e.at<int32_t>(608));
    EXPECT_TRUE(e.zero(612, 616));

    for (int i = 0; i < 2; ++i) {
        // Camera entries lie 272 bytes apart, so camera 1 starts at 888.
        const size_t c = 616 + 272 * size_t(i);
        EXPECT_EQ("camera" + std::to_string(i), e.text(c));
        EXPECT_EQ(640, e.at<int32_t>(c + 64));
        EXPECT_EQ(480, e.at<int32_t>(c + 68));
        EXPECT_EQ(320.5, e.d(c + 72));
        EXPECT_EQ(240.25, e.d(c + 80));
        EXPECT_EQ(400.0, e.d(c + 88));
        EXPECT_EQ(401.0, e.d(c + 96));
        EXPECT_TRUE(e.zero(c + 172, c + 176));
        // Orientation (0, 0, 0, 1); position Rref p + tref.
        EXPECT_EQ(0.0, e.d(c + 176));
        EXPECT_EQ(1.0, e.d(c + 200));
        EXPECT_NEAR(i == 0 ? -0.1 : -0.16, e.d(c + 208), 1e-7);
        EXPECT_EQ(0.0, e.d(c + 216));
        EXPECT_TRUE(e.zero(c + 232, c + 256));  // line_time, timestamp_row, padding, camera_device_id
        // The second image lies to the right of the first, so its x offset is 640.
        EXPECT_EQ(640 * i, e.at<int32_t>(c + 256));
        EXPECT_EQ(0, e.at<int32_t>(c + 260));
        EXPECT_EQ(2500000, e.at<int64_t>(c + 264));
    }
    // d0, d1, d4, d5, d6, d7 then d2, d3; the model of d0..d4 with tangential terms.
    const size_t c0 = 616;
    const int radial[6] = {0, 1, 4, 5, 6, 7};
    // Slot k takes d[radial[k]]: k = 2 is d4 = 0.003f at c0 + 120. Widening a float to double is
    // exact, so no tolerance is needed.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(double(d[radial[k]]), e.d(c0 + 104 + 8 * size_t(k))) << k;
    EXPECT_EQ(double(d[2]), e.d(c0 + 152));
    EXPECT_EQ(double(d[3]), e.d(c0 + 160));
    EXPECT_EQ(DISTORTION_MODEL_RADIAL_3, e.at<int32_t>(c0 + 168));
    EXPECT_EQ(DISTORTION_MODEL_NONE, e.at<int32_t>(c0 + 272 + 168));
    // Two cameras end at 1160; the four unused entries after that must be zero.
    EXPECT_TRUE(e.zero(616 + 2 * 272, kRecordSize));

    // The entry point itself gives the same record.
    DeviceCalibrationZNV direct;
    int ok = -1;
    lib().get_device_calibration(&ok, &direct);
    EXPECT_EQ(1, ok);
    // memcmp compares padding as well, and direct is not filled here beforehand, so the entry
    // point has to write the padding bytes too.
    EXPECT_EQ(0, std::memcmp(&direct, e.bytes.data(), kRecordSize));
    EXPECT_EQ(2500000, direct.cameras[1].imu_camera_timestamp_offset);
    EXPECT_EQ(640, direct.cameras[1].device.offset.x);
}

TEST_F(VelkorDeviceCalibrationTest, CameraPosesRelativeToTheImu) {
    // The fixed seed gives the same rotations on every run, so a failing index can be looked up
    // again.
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Half turns about each axis force the three trace-negative branches.
    std::vector<std::vector<double>> rotations = {{0.2, -0.1, 0.3}, {3.0, 0.1, 0.0}, {0.0, 3.0, 0.2}, {0.1, 0.0, 3.0}};
    for (int i = 0; i < 20; ++i) rotations.push_back({3.0 * unit(random), 3.0 * unit(random), 3.0 * unit(random)});
    const double w[3] = {0.3, -0.2, 0.5};
    const double t[3] = {0.05, -0.02, 0.01};
    double R[3][3];
    rodrigues(w, R);
    // The library receives these rounded to float while R stays in double; the tolerances below
    // absorb the difference.
    for (int i = 0; i < 3; ++i) ctl->imuCalibration[21 + i] = float(w[i]);
    for (int i = 0; i < 3; ++i) ctl->imuCalibration[24 + i] = float(t[i]);

    // Counts how often each way of extracting a quaternion is needed: 0 for a positive trace, 1 to
    // 3 for the largest diagonal element.
    int branches[4] = {0, 0, 0, 0};
    // A record holds six cameras, so the 24 rotations go through in four batches.
    for (size_t start = 0; start < rotations.size(); start += 6) {
        ctl->numCameras = 0;
        const size_t count = std::min<size_t>(6, rotations.size() - start);
        std::vector<std::vector<double>> expectedR(count, std::vector<double>(9));
        std::vector<std::vector<double>> expectedP(count, std::vector<double>(3));
        for (size_t k = 0; k < count; ++k) {
            double Rref[3][3];
            rodrigues(rotations[start + k].data(), Rref);
            VelkorTestCamera& c = addCamera(int(k));
            setRotation(c, Rref);
            const double tref[3] = {0.01 * double(k), 0.02, -0.03};
            for (int i = 0; i < 3; ++i) c.translation[i] = float(tref[i]);
            // Rc = Rref R^T; position = Rref (-R^T t) + tref.
            double p[3];
            // p = -R^T t; the transpose shows in the index order R[j][i].
            for (int i = 0; i < 3; ++i) {
                p[i] = 0.0;
                for (int j = 0; j < 3; ++j) p[i] -= R[j][i] * t[j];
            }
            for (int i = 0; i < 3; ++i) {
                expectedP[k][size_t(i)] = tref[i];
                for (int j = 0; j < 3; ++j) {
                    double s = 0.0;
                    // Uses the float rotation stored in the camera, the same numbers the library
                    // sees, rather than Rref.
                    for (int m = 0; m < 3; ++m) s += double(c.rotation[i * 3 + m]) * R[j][m];
                    expectedR[k][size_t(i * 3 + j)] = s;
                    expectedP[k][size_t(i)] += double(c.rotation[i * 3 + j]) * p[j];
                }
            }
            const std::vector<double>& m = expectedR[k];
            const double tr = m[0] + m[4] + m[8];
            // A half turn about x has the diagonal (1, -1, -1): the trace is -1 and the first
            // element is the largest, so it counts as branch 1.
            ++branches[tr > 0 ? 0 : (m[0] > m[4] && m[0] > m[8]) ? 1 : m[4] > m[8] ? 2 : 3];
        }
        const Exported e = exportBySkeleton();
        ASSERT_EQ(1, e.successful);
        for (size_t k = 0; k < count; ++k) {
            const size_t c = 616 + 272 * k;
            const double q[4] = {e.d(c + 176), e.d(c + 184), e.d(c + 192), e.d(c + 200)};
            EXPECT_NEAR(1.0, q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1e-5);
            double Rq[3][3];
            quaternionToMatrix(q, Rq);
            // Compares matrices because q and -q are the same rotation, and either sign is a
            // correct answer.
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(expectedR[k][size_t(i)], Rq[i / 3][i % 3], 2e-5) << start + k;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(expectedP[k][size_t(i)], e.d(c + 208 + 8 * size_t(i)), 1e-6);
        }
    }
    // Fails if the chosen rotations leave one of the four cases untried.
    for (int b = 0; b < 4; ++b) EXPECT_GT(branches[b], 0) << b;
}

TEST_F(VelkorDeviceCalibrationTest, DistortionModelsAndSerialNumbers) {
    struct ModelCase {
        float d[8];
        bool fisheye;
        int32_t model;
    };
    // The highest nonzero coefficient decides the model. d2 and d3 alone do not change it: d0 and
    // d1 give 1 with or without them, a nonzero d4 gives 2, and d5 or d7 gives 3. The fisheye flag
    // gives 5 for coefficients that would otherwise give 1.
    const ModelCase models[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, false, 0},                       // linear
        {{0.9f, 0, 0, 0, 0, 0, 0, 0}, false, 4},                    // field of view
        {{-0.1f, 0.01f, 0, 0, 0, 0, 0, 0}, false, 1},               // two radial
        {{-0.1f, 0.01f, 0.001f, 0.001f, 0, 0, 0, 0}, false, 1},     // four
        {{-0.1f, 0.01f, 0, 0, 0.001f, 0, 0, 0}, false, 2},          // three radial
        {{-0.1f, 0.01f, 0.001f, 0.001f, 0.001f, 0, 0, 0}, false, 2},  // five
        {{-0.1f, 0.01f, 0, 0, 0, 0.001f, 0, 0}, false, 3},          // six
        {{-0.1f, 0.01f, 0.001f, 0, 0, 0, 0, 0.001f}, false, 3},     // eight
        {{0.01f, 0.001f, 0, 0, 0, 0, 0, 0}, true, 5},               // fisheye
    };
    const size_t n = sizeof(models) / sizeof(models[0]);
    // Nine cases need two batches, six cameras and then three; start + k leads back to the case.
    for (size_t start = 0; start < n; start += 6) {
        ctl->numCameras = 0;
        const size_t count = std::min<size_t>(6, n - start);
        for (size_t k = 0; k < count; ++k) {
            VelkorTestCamera& c = addCamera(int(k));
            std::memcpy(c.distortion, models[start + k].d, sizeof(c.distortion));
            c.fisheye = models[start + k].fisheye ? 1 : 0;
        }
        const Exported e = exportBySkeleton();
        ASSERT_EQ(1, e.successful);
        for (size_t k = 0; k < count; ++k) EXPECT_EQ(models[start + k].model, e.at<int32_t>(616 + 272 * k + 168)) << start + k;
    }

    struct SerialCase {
        const char* name;
        uint64_t serial;
    };
    // The digits are joined and other characters skipped, so "1-2-3" gives 123 and a name without
    // digits gives 0. A number too large for 64 bits stops at the maximum instead of wrapping:
    // 18446744073709551616 would wrap to 0.
    const SerialCase serials[] = {
        {"ABC-0123", 123},
        {"SN 4567", 4567},
        {"SN 0089", 89},
        {"no digits", 0},
        {"1-2-3", 123},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", std::numeric_limits<uint64_t>::max()},
        {"99999999999999999999999999", std::numeric_limits<uint64_t>::max()},
    };
    for (const SerialCase& s : serials) {
        std::snprintf(ctl->calibrationName, sizeof(ctl->calibrationName), "%s", s.name);
        EXPECT_EQ(s.serial, exportBySkeleton().at<uint64_t>(64)) << s.name;
    }
}

TEST_F(VelkorDeviceCalibrationTest, RefusedCalibrations) {
    VkTest::KalLogCapture capture;
    // The tracker has no calibration: successful 0 and a zero record.
    ctl->calibrationResult = 0;
    Exported e = exportBySkeleton();
    EXPECT_EQ(0, e.successful);
    // The buffers went in filled with 0xcc, so the refusal has cleared the whole record.
    EXPECT_TRUE(e.zero(0, kRecordSize));

    // More cameras than the record holds.
    ctl->calibrationResult = 1;
    for (int i = 0; i < 7; ++i) addCamera(i);
    e = exportBySkeleton();
    EXPECT_EQ(0, e.successful);
    EXPECT_TRUE(e.zero(0, kRecordSize));
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Device calibration holds at most 6 cameras; the tracker reports 7"));

    // An uninitialised camera is reported and still exported.
    capture.clear();
    ctl->numCameras = 0;
    addCamera(0);
    // The index -1 marks the camera as uninitialised.
    addCamera(-1);
    e = exportBySkeleton();
    EXPECT_EQ(1, e.successful);
    EXPECT_EQ(2, e.at<int32_t>(608));
    // The entry keeps its place and its name, which follows the position and not the index -1, but
    // its width is 0.
    EXPECT_EQ(0, e.at<int32_t>(616 + 272 + 64));
    EXPECT_EQ("camera1", e.text(616 + 272));
    EXPECT_EQ(1, capture.countStartingWith("AR ERROR: AR_ASSERT isInitialized() "));
    EXPECT_EQ(1, capture.countStartingWith("AR ERROR: AR_ASSERT mCamera.isInitialised() "));

    // Without a tracker nothing is asked and the record is left alone.
    int ok = -1;
    lib().deinit(&ok);
    e = exportBySkeleton();
    EXPECT_EQ(0, e.successful);
    // Unlike the refusals above, this one does not clear the record: the 0xcc fill is still there.
    EXPECT_EQ(0xcc, e.bytes[0]);
}

TEST(VelkorRemote, DeviceCalibrationWithoutTrackerThroughTheClient) {
    ASSERT_NE(nullptr, productionLibrary().handle);
    // Has to come before kelrpc_open, which looks up the module by name.
    kelrpc_host_set_library_dir(VELKOR_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("velkor");
    ASSERT_NE(nullptr, module);
    // The two fills differ, so a 0x11 in the output can only have come from the input record.
    std::vector<uint8_t> in(kRecordSize, 0x11);
    std::vector<uint8_t> out(kRecordSize + 8, 0xcc);
    kelrpc_buf bufs[2] = {{in.data(), kRecordSize}, {out.data(), kRecordSize + 8}};
    EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(20, 1, 1), bufs));
    int32_t successful = -1;
    std::memcpy(&successful, out.data(), 4);
    EXPECT_EQ(0, successful);
    // Not initialised: the caller's record comes back as it was.
    EXPECT_EQ(0x11, out[8]);
    kelrpc_close(module);
}
