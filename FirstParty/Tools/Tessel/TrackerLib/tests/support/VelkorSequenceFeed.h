// Test support: a synthetic sequence fed to the production library through the
// remote transport's host client, as an application feeds it: IMU pairs
// (gyroscope, then accelerometer) and frames of packed rows.
#ifndef VELKOR_SEQUENCE_FEED_H
#define VELKOR_SEQUENCE_FEED_H

#include <cstring>
#include <vector>

#include "VelkorLibrary.h"
#include "VkSequence/Sequence.h"

// Builds the request buffers by hand at fixed byte offsets, so those offsets must stay in step
// with what the library reads. Failures are recorded with EXPECT, so a failed call marks the test
// but the feed goes on to the next sample or frame.
class VelkorSequenceFeed : public VelkorRemoteTest {
protected:
    void imu(const VkSequence::ImuSample& s) {
        velkor_sensor_data pair[2] = {};
        // Both readings carry the sample's one time stamp, and the gyroscope must stay first in
        // the pair.
        pair[0].timestamp = pair[1].timestamp = s.timeNs;
        pair[0].type = 1;
        pair[1].type = 0;
        for (size_t k = 0; k < 3; ++k) {
            pair[0].data[k] = float(s.gyroscope.getItem(k));
            pair[1].data[k] = float(s.accelerometer.getItem(k));
        }
        std::vector<uint8_t> in(68, 0);
        const uint32_t count = 2;
        // Only the first four bytes of the request are used, for the number of readings that
        // follow in the second buffer; the rest stays zero.
        std::memcpy(in.data(), &count, 4);
        std::vector<uint8_t> out(68, 0);
        kelrpc_buf bufs[3] = {bufOf(in.data(), in.size()), bufOf(pair, sizeof(pair)), bufOf(out.data(), out.size())};
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(7, 2, 1), bufs));
    }

    // Frame k of the sequence, its images as given (or as rendered); the
    // library's success flag, and its pose in pose.
    int32_t frame(const VkSequence::Sequence& sequence, size_t k, velkor_pose& pose,
                  const AR::CV::Image8* given = nullptr) {
        // At most two cameras fit, because images and pixels are arrays of two; given must point
        // to at least this many images.
        const int numImages = sequence.settings().numCameras;
        const int64_t t = sequence.frameTimeNs(k);
        AR::CV::Image8 images[2];
        std::vector<uint8_t> pixels[2];
        std::vector<uint8_t> headers(24 * size_t(numImages), 0);
        for (int c = 0; c < numImages; ++c) {
            const AR::CV::Image8* image = &images[c];
            if (given) {
                image = &given[c];
            } else {
                sequence.renderFrame(k, c, images[c]);
            }
            const uint32_t w = uint32_t(image->size().getItem(0)), h = uint32_t(image->size().getItem(1));
            const size_t pitch = size_t(image->bufferSize().getItem(0));
            pixels[c].resize(size_t(w) * h);
            // Copies row by row because the source rows lie pitch bytes apart while the packed
            // rows lie w apart. With w 4 and pitch 16, row 2 is read from byte 32 and written to
            // byte 8.
            for (uint32_t y = 0; y < h; ++y) std::memcpy(&pixels[c][size_t(y) * w], image->pixels() + y * pitch, w);
            const uint32_t n = w * h, stride = w;
            // Each image has a 24-byte header: width at 0, height at 4, frame time at 8, pixel
            // byte count at 16, stride at 20. The second camera's header starts at byte 24.
            std::memcpy(headers.data() + c * 24 + 0, &w, 4);
            std::memcpy(headers.data() + c * 24 + 4, &h, 4);
            std::memcpy(headers.data() + c * 24 + 8, &t, 8);
            std::memcpy(headers.data() + c * 24 + 16, &n, 4);
            std::memcpy(headers.data() + c * 24 + 20, &stride, 4);
        }
        std::vector<uint8_t> in(76, 0);
        const int64_t one = 1;
        const uint32_t count = uint32_t(numImages);
        std::memcpy(in.data(), &one, 8);
        std::memcpy(in.data() + 8, &count, 4);
        std::vector<uint8_t> out(68, 0);
        std::vector<kelrpc_buf> bufs;
        bufs.push_back(bufOf(in.data(), in.size()));
        bufs.push_back(bufOf(headers.data(), headers.size()));
        for (int c = 0; c < numImages; ++c) bufs.push_back(bufOf(pixels[c].data(), pixels[c].size()));
        bufs.push_back(bufOf(out.data(), out.size()));
        // The input count is the request, the headers and one buffer per image, in the order
        // pushed above; with two cameras that is four inputs and one output.
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(6, 2 + numImages, 1), bufs.data()));
        // The reply holds the success flag in its first four bytes and the pose right after it.
        // The buffer starts zeroed, so a call that writes nothing yields 0.
        std::memcpy(&pose, out.data() + 4, sizeof(pose));
        int32_t successful = 0;
        std::memcpy(&successful, out.data(), 4);
        return successful;
    }

    // The IMU samples up to 5 ms past frame k's time stamp, from sample next on.
    void imuUpTo(const VkSequence::Sequence& sequence, size_t k, size_t& next) {
        const int64_t t = sequence.frameTimeNs(k);
        for (; next < sequence.numImuSamples() && sequence.imuSample(next).timeNs <= t + 5000000; ++next)
            imu(sequence.imuSample(next));
    }
};

#endif
