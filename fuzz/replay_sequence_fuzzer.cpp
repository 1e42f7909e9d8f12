// The replay's sequence readers (tools/replay): the EuRoC IMU and camera CSV
// files and the sensor.yaml files of cameras and IMU, as a recorded sequence
// brings them. The first byte picks the reader (modulo 4: IMU CSV, camera CSV,
// camera YAML, IMU YAML), the rest is the file. An IMU file that reads has its
// gyroscope's turns checked against gravity's and against the turns of frames
// stamped over it (whose images are missing); a camera file that reads is made
// into the device configuration and the stereo keyframes' right camera as well,
// an IMU file's noise figures into a tracker configuration.
#include "DeviceConfig.h"
#include "FuzzSupport.h"
#include "GravityTurns.h"
#include "ImuNoise.h"
#include "Sequence.h"
#include "StereoKeyframes.h"
#include "ViewTurns.h"

#include "AR/Common/ConfigNode.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = VkFuzz::writeScratchFile("input", data + 1, size - 1);
    Replay::ReplayError error;
    switch (data[0] % 4) {
    case 0: {
        std::vector<Replay::ImuRow> rows;
        if (!Replay::readImuCsv(path, rows, error)) break;
        Replay::gravityTurns(rows);
        if (rows.size() < 2) break;
        Replay::quietestReadingNoise(rows, &Replay::ImuRow::accelerometer,
                                     (rows.back().timeNs - rows.front().timeNs) / int64_t(rows.size() - 1));
        // A frame at every fourth reading's time, at most 64.
        Replay::Sequence sequence;
        sequence.numCameras = 1;
        sequence.cameras[0].name = "cam0";
        sequence.mav0 = VkFuzz::scratchDir();
        for (size_t i = 0; i < rows.size() && sequence.frames.size() < 64; i += 4) {
            Replay::FrameRow frame{};
            frame.timeNs = rows[i].timeNs;
            frame.image[0] = "missing.png";
            sequence.frames.push_back(frame);
        }
        sequence.imuRows = std::move(rows);
        Replay::clockOffsetsOf(sequence, 0);
        break;
    }
    case 1: {
        std::vector<Replay::CameraRow> rows;
        Replay::readCameraCsv(path, rows, error);
        break;
    }
    case 2: {
        Replay::Sequence sequence;
        sequence.numCameras = 2;
        sequence.cameras[0].name = "cam0";
        sequence.cameras[1].name = "cam1";
        if (Replay::readCameraYaml(path, sequence.cameras[1], error)) {
            sequence.cameras[0] = sequence.cameras[1];
            Replay::makeDeviceConfig(sequence);
            std::string text, note;
            Replay::withStereoKeyframeCalibration(
                sequence, "<VIO><Vesko><SLAM><Stereo enabled=\"true\"/></SLAM></Vesko></VIO>", "fuzz.xml", text, note);
        }
        break;
    }
    default: {
        Replay::ImuCalibration imu;
        if (Replay::readImuYaml(path, imu, error)) {
            const char* const config =
                "<VIO><SFConfig><Processnoise varGyroNoise=\"1e-5 1e-5 1e-5\"/></SFConfig></VIO>";
            AR::Common::ConfigNode tree;
            tree.setFromXMLString(config);
            const Replay::ImuNoise noise = Replay::imuNoiseFor(imu, tree, "fuzz.xml");
            std::string text;
            Replay::withImuNoise(noise, config, text);
            Replay::imuNoiseNote(noise);
        }
        break;
    }
    }
    return 0;
}
