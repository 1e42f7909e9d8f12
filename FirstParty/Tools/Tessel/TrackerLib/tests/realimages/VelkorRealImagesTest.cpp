// The production library on sequences made as a real rig records them: 752 x
// 480 cameras with sensor and fixed-pattern noise, blur, vignetting, exposure
// steps and a faint floor, a 200 Hz IMU with a MEMS unit's noise and biases the
// tracker is not told (zero biases in the device configuration). At rest the
// pose must stay where it started; a wrong measurement must not move it
// unnoticed; and the release of the stationary hold must not swing it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VelkorSequenceFeed.h"
#include "VkSequence/DeviceXml.h"
#include "VkTest/TempDir.h"

namespace {

using VkSequence::Mat3;

// The angle in degrees of the rotation a^T b (row-major 3 x 3).
double angleBetweenDeg(const double a[9], const double b[9]) {
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[3 * k + i] * b[3 * k + i];
    return std::acos(std::max(-1.0, std::min(1.0, 0.5 * (trace - 1.0)))) * 180.0 / M_PI;
}

// a^T b.
void relative(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = 0.0;
            for (int k = 0; k < 3; ++k) out[3 * r + c] += a[3 * k + r] * b[3 * k + c];
        }
}

struct Frame {
    double R[9];
    double t[3];
    float quality;
    double truthR[9];
    double seconds;
};

// The device configuration of a user who knows no biases: zero biases as the
// IMU calibration (1e-6 m/s^2 in x, as the loader refuses all zeros).
std::string deviceWithoutBiases(const VkSequence::Sequence& sequence) {
    std::string xml = VkSequence::deviceXml(sequence, false, sequence.settings().numCameras == 1);
    const size_t at = xml.find("/></SFConfig>");
    return xml.insert(at, " aBias=\"1e-6 0 0\"");
}

// What the library prints while it is held, read back afterwards.
class OutputCapture {
public:
    explicit OutputCapture(const std::string& path) : path_(path) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    std::string stop() {
        if (savedOut_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(savedOut_, 1);
            dup2(savedErr_, 2);
            close(savedOut_);
            close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ~OutputCapture() { stop(); }

private:
    std::string path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

class VelkorRealImagesTest : public VelkorSequenceFeed {
protected:
    // Feeds the sequence; every frame with a pose (quality above 0). With
    // plant set, frame plantFrame's left image goes through it first.
    template <class PLANT>
    std::vector<Frame> track(const VkSequence::Sequence& sequence, size_t plantFrame, PLANT plant, int logLevel = 2,
                             std::string* log = nullptr) {
        const int cams = sequence.settings().numCameras;
        const std::string body = "<SFConfig><Logging level=\"" + std::to_string(logLevel) + "\"/>" +
                                 (cams == 1 ? "<Stereo useStereoVIO=\"false\"/>" : "") + "</SFConfig>";
        std::vector<Frame> frames;
        EXPECT_EQ(1, remoteInit(trackerXml(body), deviceWithoutBiases(sequence)));
        size_t next = 0;
        for (size_t k = 0; k < sequence.numFrames(); ++k) {
            imuUpTo(sequence, k, next);
            AR::CV::Image8 images[2];
            for (int c = 0; c < cams; ++c) sequence.renderFrame(k, c, images[c]);
            if (k == plantFrame) plant(images[0]);
            velkor_pose pose{};
            std::unique_ptr<OutputCapture> capture;
            if (log && k <= plantFrame) capture.reset(new OutputCapture(dir.path("log.txt")));
            EXPECT_EQ(1, frame(sequence, k, pose, images)) << k;
            if (capture) *log += capture->stop();
            if (!(pose.pose_quality > 0.0f)) continue;
            Frame f;
            for (int i = 0; i < 9; ++i) f.R[i] = pose.rotation[i];
            for (int i = 0; i < 3; ++i) f.t[i] = pose.translation[i];
            f.quality = pose.pose_quality;
            f.seconds = sequence.secondsOf(sequence.frameTimeNs(k));
            const Mat3 R = sequence.trajectory().at(sequence.secondsOf(sequence.frameTimeNs(k))).R_WB;
            for (int i = 0; i < 9; ++i) f.truthR[i] = R.getItem(size_t(i / 3), size_t(i % 3));
            frames.push_back(f);
        }
        return frames;
    }
    std::vector<Frame> track(const VkSequence::Sequence& sequence) {
        return track(sequence, size_t(-1), [](AR::CV::Image8&) {});
    }

    // The largest rotation error against the truth of the frames from from
    // seconds to to seconds, both taken relative to the last frame at or before
    // reference seconds (the first frame with a pose when none is).
    static double largestRotationErrorDeg(const std::vector<Frame>& frames, double from = 0.0, double to = 1e9,
                                          double reference = -1.0) {
        size_t r = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].seconds <= reference) r = i;
        double largest = 0.0;
        for (const Frame& f : frames) {
            if (f.seconds < from || f.seconds > to) continue;
            double est[9], truth[9];
            relative(frames[r].R, f.R, est);
            relative(frames[r].truthR, f.truthR, truth);
            largest = std::max(largest, angleBetweenDeg(est, truth));
        }
        return largest;
    }
    static double largestDistance(const std::vector<Frame>& frames) {
        double largest = 0.0;
        for (const Frame& f : frames) {
            double s = 0.0;
            for (int i = 0; i < 3; ++i) s += (f.t[i] - frames[0].t[i]) * (f.t[i] - frames[0].t[i]);
            largest = std::max(largest, std::sqrt(s));
        }
        return largest;
    }
    static double norm(const double t[3]) { return std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]); }

    void restStaysStill(int cams) {
        const VkSequence::Sequence sequence(VkSequence::realisticSettings(cams, 5.0, 0.0));
        ASSERT_EQ(752, sequence.settings().camera.width);
        const std::vector<Frame> frames = track(sequence);
        ASSERT_GT(frames.size(), sequence.numFrames() - 3);
        const double start = norm(frames[0].t), drift = largestDistance(frames);
        const double rotation = largestRotationErrorDeg(frames);
        std::printf("%d camera(s) at rest: first pose %.2f mm from the start, drift %.2f mm, rotation %.3f deg\n", cams,
                    start * 1e3, drift * 1e3, rotation);
        EXPECT_LT(start, 0.005);
        EXPECT_LT(drift, 0.005);
        EXPECT_LT(rotation, 0.5);
    }

    void releaseWithoutSwing(int cams);

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
};

TEST_F(VelkorRealImagesTest, StereoAtRestStaysWhereItStarted) { restStaysStill(2); }

TEST_F(VelkorRealImagesTest, MonoAtRestStaysWhereItStarted) { restStaysStill(1); }

// The hold that keeps a still rig's pose ends when the rig moves: tracking
// goes on through the release without a swing against the true rotation.
void VelkorRealImagesTest::releaseWithoutSwing(int cams) {
    const double rest = 2.0;
    const VkSequence::Sequence sequence(VkSequence::realisticSettings(cams, rest, 1.0));
    const std::vector<Frame> frames = track(sequence);
    ASSERT_GT(frames.size(), sequence.numFrames() - 3);
    double est[9], truth[9];
    relative(frames[0].truthR, frames.back().truthR, truth);
    relative(frames[0].R, frames.back().R, est);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double moved = angleBetweenDeg(identity, truth);
    // The swing: the first half second of motion against the last held frame.
    const double release = largestRotationErrorDeg(frames, rest, rest + 0.5, rest);
    const double overall = largestRotationErrorDeg(frames);
    std::printf(
        "%d camera(s), rest then motion: moved %.2f deg, tracked %.2f deg, largest error %.3f deg at the "
        "release, %.3f deg overall\n",
        cams, moved, angleBetweenDeg(identity, est), release, overall);
    // The motion is under way by the end: a second of its ramp turns the rig by degrees.
    EXPECT_GT(moved, 10.0);
    EXPECT_LT(release, 0.5);
    // Through the motion the error stays within the end-to-end tolerance of a degree.
    EXPECT_LT(overall, 1.0);
    for (const Frame& f : frames) EXPECT_EQ(1.0f, f.quality);
}

TEST_F(VelkorRealImagesTest, StereoReleaseOfTheStationaryHoldDoesNotSwing) { releaseWithoutSwing(2); }

TEST_F(VelkorRealImagesTest, MonoReleaseOfTheStationaryHoldDoesNotSwing) { releaseWithoutSwing(1); }

// The 5 s rest with one feature of the first update tracked 15 pixels from
// where it is: the block around it moved right on that frame's left image. The
// update must not follow it unnoticed: the pose stays within 5 mm of the start,
// or its quality falls.
TEST_F(VelkorRealImagesTest, FifteenPixelOutlierOnTheFirstUpdateIsNotFollowed) {
    const VkSequence::Sequence sequence(VkSequence::realisticSettings(2, 5.0, 0.0));
    // Where the bootstrap put its features on frame 0, from the library's log.
    std::string log;
    int px = -1, py = -1;
    auto plant = [&](AR::CV::Image8& image) {
        const size_t at = log.find("Bootstrap: Add feature ");
        ASSERT_NE(std::string::npos, at) << "the bootstrap logged no feature";
        float x = 0.0f, y = 0.0f;
        const size_t c = log.find("coordToMatch=", at);
        ASSERT_EQ(2, std::sscanf(log.c_str() + c, "coordToMatch=%f,%f", &x, &y));
        px = int(x);
        py = int(y);
        // The feature moves 15 pixels right: the block of 32 x 32 pixels about it
        // is pasted there, and where it was the image is left flat.
        AR::CV::Image8 copy;
        copy.copyPixels(image.pixels(), image.size(), image.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
        auto inside = [](int u, int v) { return u >= 0 && v >= 0 && u < 752 && v < 480; };
        int sum = 0, n = 0;
        for (int v = py - 8; v < py + 8; ++v)
            for (int u = px - 8; u < px + 8; ++u)
                if (inside(u, v)) sum += copy.at(u, v), ++n;
        for (int v = py - 8; v < py + 8; ++v)
            for (int u = px - 8; u < px + 8; ++u)
                if (inside(u, v)) image.at(u, v) = uint8_t(sum / std::max(n, 1));
        for (int v = py - 16; v < py + 16; ++v)
            for (int u = px - 16; u < px + 16; ++u)
                if (inside(u, v) && inside(u + 15, v)) image.at(u + 15, v) = copy.at(u, v);
    };
    const std::vector<Frame> frames = track(sequence, 1, plant, 4, &log);
    ASSERT_GE(px, 0);
    ASSERT_GT(frames.size(), 2u);
    // The first pose that follows the planted frame.
    const Frame& first = frames[0];
    const bool flagged = first.quality < 1.0f;
    std::printf("outlier at (%d, %d): first pose %.2f mm from the start, quality %.2f\n", px, py, norm(first.t) * 1e3,
                double(first.quality));
    EXPECT_TRUE(flagged || norm(first.t) < 0.005) << norm(first.t);
    // And the rest of the sequence stays still.
    EXPECT_LT(largestDistance(frames), 0.005);
    EXPECT_LT(largestRotationErrorDeg(frames), 0.5);
    // And it is because the track was found out.
    const size_t rejection = log.find("from the others'");
    EXPECT_TRUE(flagged || rejection != std::string::npos);
    if (rejection != std::string::npos) {
        const size_t line = log.rfind('\n', rejection) + 1;
        std::printf("%s\n", log.substr(line, log.find('\n', rejection) - line).c_str());
    }
    // The first update's tracking lines, for the record.
    for (size_t at = log.find("Tracked "); at != std::string::npos; at = log.find("Tracked ", at + 1))
        std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

}  // namespace
