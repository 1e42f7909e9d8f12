// Replay tests: a tiny stereo sequence in the EuRoC ASL layout written by the
// test itself, and the replay program run on it as a separate process.
#ifndef REPLAY_TESTS_REPLAYTESTSUPPORT_H
#define REPLAY_TESTS_REPLAYTESTSUPPORT_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageIO.h"
#include "Sequence.h"
#include "VkSequence/TrajectoryError.h"
#include "VkTest/RunProgram.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ReplayTest {

// 40 IMU rows every 5 ms from kStart, 4 stereo frames of 8 x 6 pixels at
// kStart + 12 ms + k * 50 ms; every pixel of frame k of camera c is 10 k + c + 1.
const int64_t kStart = 1000000000000;
const int64_t kMs = 1000000;
const int kImuRows = 40;
const int kFrames = 4;

inline int64_t imuTime(int i) { return kStart + i * 5 * kMs; }
inline int64_t frameTime(int k) { return kStart + 12 * kMs + k * 50 * kMs; }
inline float gyroX(int i) { return 0.001f * float(i); }
inline float accelX(int i) { return 0.01f * float(i); }

inline bool writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return VkTest::TempDir::write(path, text);
}

inline std::string lines(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& r : rows) text += r + "\n";
    return text;
}

const char* const kImuHeader =
    "#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],a_RS_S_x [m s^-2],"
    "a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]";

inline std::vector<std::string> imuCsv() {
    std::vector<std::string> rows = {kImuHeader};
    for (int i = 0; i < kImuRows; ++i) {
        char row[160];
        std::snprintf(row, sizeof(row), "%lld,%.9g,0.002,0.003,%.9g,0.02,9.81", static_cast<long long>(imuTime(i)),
                      gyroX(i), accelX(i));
        rows.push_back(row);
    }
    return rows;
}

// A rig rocking about its IMU's x axis, level on average, at time t (s): its
// tilt amplitude sin(pi t) (a swing every 2 s), the gyroscope reading the
// tilt's rate about x, the accelerometer gravity (9.81) seen in the tilted body.
inline Replay::ImuRow rockingImuRow(double t, double amplitude) {
    const double phi = amplitude * std::sin(M_PI * t);
    const double rate = amplitude * M_PI * std::cos(M_PI * t);
    return {int64_t(std::llround(t * 1e9)),
            {float(rate), 0.0f, 0.0f},
            {0.0f, float(9.81 * std::sin(phi)), float(9.81 * std::cos(phi))}};
}

// Gaussian white noise of sigma added to each accelerometer axis of a row, the
// same draws for a seed.
inline std::function<void(Replay::ImuRow&)> accelerometerNoise(double sigma, unsigned seed) {
    auto draws = std::make_shared<std::mt19937>(seed);
    return [draws, sigma](Replay::ImuRow& r) {
        std::normal_distribution<double> normal(0.0, sigma);
        for (float& a : r.accelerometer) a = float(a + normal(*draws));
    };
}

inline std::vector<std::string> cameraCsv() {
    std::vector<std::string> rows = {"#timestamp [ns],filename"};
    for (int k = 0; k < kFrames; ++k)
        rows.push_back(std::to_string(frameTime(k)) + "," + std::to_string(frameTime(k)) + ".png");
    return rows;
}

// The rows of a CSV file (a header first) with every time stamp t written as stamp(t).
template <typename Stamp>
std::vector<std::string> restampedRows(std::vector<std::string> rows, Stamp stamp) {
    for (size_t i = 1; i < rows.size(); ++i) {
        const size_t comma = rows[i].find(',');
        rows[i] = std::to_string(stamp(int64_t(std::stoll(rows[i].substr(0, comma))))) + rows[i].substr(comma);
    }
    return rows;
}

// The same with every time stamp moved by offset nanoseconds.
inline std::vector<std::string> shiftedRows(std::vector<std::string> rows, int64_t offset) {
    return restampedRows(std::move(rows), [offset](int64_t t) { return t + offset; });
}

// Camera 0 looks along the body's x axis; camera 1 sits 10 cm to its right.
inline std::string cameraYaml(int c) {
    const char* ty = c == 0 ? "0.0" : "-0.1";
    return std::string("%YAML:1.0\n# camera ") + std::to_string(c) +
           "\nsensor_type: camera\ncomment: tiny\nT_BS:\n  cols: 4\n  rows: 4\n  data: [0.0, 0.0, 1.0, 0.05,\n"
           "         -1.0, 0.0, 0.0, " +
           ty +
           ",\n         0.0, -1.0, 0.0, 0.02,\n         0.0, 0.0, 0.0, 1.0]\nrate_hz: 20\nresolution: [8, 6]\n"
           "camera_model: pinhole\nintrinsics: [10.0, 11.0, 3.5, 2.5] # fu, fv, cu, cv\n"
           "distortion_model: radial-tangential\ndistortion_coefficients: [0.01, 0.002, 0.0001, -0.0002]\n";
}

inline std::string imuYaml() {
    return "sensor_type: imu\nT_BS:\n  cols: 4\n  rows: 4\n  data: [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0,\n"
           "         0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]\nrate_hz: 200\n"
           "gyroscope_noise_density: 1.7e-4\naccelerometer_noise_density: 2.0e-3\n"
           "gyroscope_bias: [0.001, -0.002, 0.003]\naccelerometer_bias: [0.04, -0.05, 0.06]\n";
}

// A grey PNG of the given pixels (rows packed).
inline bool writeImage(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels()[y * image.bufferSize().getItem(0) + x] = pixels[size_t(y) * size_t(width) + size_t(x)];
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return AR::CV::ImageIO::writePNG(AR::Common::Path(path.c_str()), image);
}

inline bool writeImage(const std::string& path, int width, int height, unsigned char value) {
    return writeImage(path, width, height, std::vector<uint8_t>(size_t(width) * size_t(height), value));
}

// The whole tiny sequence under root/mav0.
inline void writeSequence(const std::string& root) {
    const std::string mav0 = root + "/mav0";
    ASSERT_TRUE(writeFile(mav0 + "/imu0/data.csv", lines(imuCsv())));
    ASSERT_TRUE(writeFile(mav0 + "/imu0/sensor.yaml", imuYaml()));
    for (int c = 0; c < 2; ++c) {
        const std::string cam = mav0 + "/cam" + std::to_string(c);
        ASSERT_TRUE(writeFile(cam + "/data.csv", lines(cameraCsv())));
        ASSERT_TRUE(writeFile(cam + "/sensor.yaml", cameraYaml(c)));
        for (int k = 0; k < kFrames; ++k)
            ASSERT_TRUE(writeImage(cam + "/data/" + std::to_string(frameTime(k)) + ".png", 8, 6,
                                   static_cast<unsigned char>(10 * k + c + 1)));
    }
}

typedef VkTest::ProgramRun Result;

inline std::string quoted(const std::string& s) { return VkTest::shellQuoted(s); }

// The replay program with the arguments, its exit code and output.
inline Result runReplay(const VkTest::TempDir& scratch, const std::vector<std::string>& args) {
    return VkTest::runProgram(REPLAY_PROGRAM, args, scratch);
}

// The trajectory's error against the sequence's truth, as scripts/ate.py prints it.
inline std::string trajectoryError(const VkTest::TempDir& dir, const std::string& sequence, const std::string& tum) {
    const std::string ate = dir.path("ate.txt");
    const std::string command = quoted(REPLAY_PYTHON) + " " + quoted(REPLAY_ATE_SCRIPT) + " " + quoted(sequence) + " " +
                                quoted(tum) + " >" + quoted(ate);
    EXPECT_EQ(0, std::system(command.c_str()));
    return VkTest::TempDir::read(ate);
}

// A seqgen recording made with the options; its report into the scratch folder.
inline void makeSequence(const VkTest::TempDir& dir, const std::string& sequence, const std::string& options) {
    const std::string make =
        quoted(REPLAY_SEQGEN_PROGRAM) + " " + quoted(sequence) + " " + options + " >" + quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str())) << make;
}

// A shipped configuration with its first `from` written as `to` (a key at
// another value); empty when it has no `from`.
inline std::string shippedWith(const std::string& name, const std::string& from, const std::string& to) {
    std::string config = VkTest::TempDir::read(std::string(REPLAY_CONFIG_DIR) + "/" + name);
    const size_t at = config.find(from);
    return at == std::string::npos ? std::string() : config.replace(at, from.size(), to);
}

// A shipped configuration with its log at INFO, for the summary's mapper line
// and the mapper's own lines; empty when it logs at no level 2.
inline std::string shippedAtInfo(const std::string& name) {
    return shippedWith(name, "<Logging level=\"2\"/>", "<Logging level=\"4\"/>");
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line)) rows.push_back(line);
    return rows;
}

// TUM seconds to nanoseconds without float rounding.
inline int64_t tumTime(const std::string& text) {
    const size_t dot = text.find('.');
    return std::stoll(text.substr(0, dot)) * 1000000000 + std::stoll(text.substr(dot + 1));
}

// A TUM trajectory's poses by their time stamps (nanoseconds).
inline std::map<int64_t, VkSequence::PoseD> readTum(const std::string& path) {
    std::map<int64_t, VkSequence::PoseD> poses;
    const std::vector<std::string> lines = readLines(path);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string t;
        double x, y, z, qx, qy, qz, qw;
        EXPECT_TRUE(bool(in >> t >> x >> y >> z >> qx >> qy >> qz >> qw)) << lines[i];
        VkSequence::PoseD p;
        p.t[0] = x;
        p.t[1] = y;
        p.t[2] = z;
        const double q[4] = {qw, qx, qy, qz};
        VkSequence::quaternionToMatrix(q, p.R);
        poses[tumTime(t)] = p;
    }
    return poses;
}

// The folder as the replay names it in its messages.
inline std::string absolute(const std::string& dir) {
    return std::filesystem::absolute(dir).lexically_normal().string();
}

// A camera's T_BS as its sensor.yaml gives it.
inline Replay::RigidTransform transformOf(const std::string& path) {
    Replay::CameraCalibration calibration;
    Replay::ReplayError error;
    EXPECT_TRUE(Replay::readCameraYaml(path, calibration, error)) << error.text();
    return calibration.T_BS;
}

// A camera's sensor.yaml with T as its T_BS.
inline std::string withTransform(const std::string& path, const Replay::RigidTransform& T) {
    std::string data = "  data: [";
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) data += std::to_string(T.R[i][j]) + ", ";
        data += std::to_string(T.t[i]) + ", ";
    }
    data += "0.0, 0.0, 0.0, 1.0]\n";
    std::string yaml = VkTest::TempDir::read(path);
    const size_t from = yaml.find("  data: ["), to = yaml.find(']', from);
    return yaml.replace(from, to + 2 - from, data);
}

// The recording's cameras' stamps moved by shiftMs (their images as they are).
inline void shiftCameraStamps(const std::string& sequence, int shiftMs) {
    for (const char* camera : {"cam0", "cam1"}) {
        const std::string csv = sequence + "/mav0/" + camera + "/data.csv";
        if (!std::filesystem::exists(csv)) continue;
        std::istringstream in(VkTest::TempDir::read(csv));
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') {
                out += line + "\n";
                continue;
            }
            const size_t comma = line.find(',');
            out += std::to_string(std::stoll(line.substr(0, comma)) + int64_t(shiftMs) * 1000000) + line.substr(comma) +
                   "\n";
        }
        ASSERT_TRUE(writeFile(csv, out));
    }
}

#ifdef REPLAY_SAMPLE_DIR
// The sample as a recording of its own in the scratch folder: its IMU linked,
// camera c's frames (data.csv and data/) those of the sample's camera
// framesOf[c], its sensor.yaml the sample's camera c's as `yaml` gives it back.
inline std::string sampleRecording(const VkTest::TempDir& dir, const std::string& name, const int framesOf[2],
                                   const std::function<std::string(const std::string&)>& yaml) {
    namespace fs = std::filesystem;
    const std::string sample = REPLAY_SAMPLE_DIR "/mav0", mav0 = dir.path(name) + "/mav0";
    fs::create_directories(mav0);
    fs::create_directory_symlink(sample + "/imu0", mav0 + "/imu0");
    for (int c = 0; c < 2; ++c) {
        const std::string to = mav0 + "/cam" + std::to_string(c), from = sample + "/cam" + std::to_string(framesOf[c]);
        fs::create_directory(to);
        EXPECT_TRUE(writeFile(to + "/sensor.yaml", yaml(sample + "/cam" + std::to_string(c) + "/sensor.yaml")));
        fs::copy_file(from + "/data.csv", to + "/data.csv");
        fs::create_directory_symlink(from + "/data", to + "/data");
    }
    return dir.path(name);
}

// The same with each camera's sensor.yaml as the sample's.
inline std::string sampleRecording(const VkTest::TempDir& dir, const std::string& name, const int framesOf[2]) {
    return sampleRecording(dir, name, framesOf, [](const std::string& yaml) { return VkTest::TempDir::read(yaml); });
}

// The replay refuses the recording before its first frame with a message
// that starts as given (after the recording's mav0 folder).
inline void expectRefusedBeforeTheFirstFrame(const VkTest::TempDir& dir, const std::string& recording,
                                             const std::string& message) {
    const VkTest::ProgramRun run = runReplay(dir, {recording, dir.path("out")});
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("replay: " + absolute(recording) + "/mav0" + message)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out") + "/trajectory.tum"));
}
#endif

}  // namespace ReplayTest

#endif
