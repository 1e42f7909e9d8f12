// The replay's sequence readers (tools/replay): the EuRoC IMU and camera CSV
// files and the sensor.yaml files of cameras and IMU, as a recorded sequence
// brings them. The first byte picks the reader (modulo 4: IMU CSV, camera CSV,
// camera YAML, IMU YAML), the rest is the file. An IMU file that reads has its
// gyroscope's turns checked against gravity's and against the turns of frames
// stamped over it at shifted times (near and seconds apart), scaled and
// through turned axes, and its rates picked for a stereo pair's lag (the
// frames' images missing); a camera file that reads is made into the device
// configuration and the stereo keyframes' right camera as well, an IMU file's
// noise figures into a tracker configuration.
#include "DeviceConfig.h"
#include "FuzzSupport.h"
#include "GravityTurns.h"
#include "ImuNoise.h"
#include "Sequence.h"
#include "StereoKeyframes.h"
#include "StereoLag.h"
#include "StereoSides.h"
#include "ViewTravel.h"
#include "ViewTurns.h"
#include "WideClock.h"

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
        // A frame at every fourth reading's time, at most 64, of a pair 10 cm
        // apart looking along the body's x axis.
        Replay::Sequence sequence;
        sequence.numCameras = 2;
        sequence.mav0 = VkFuzz::scratchDir();
        const double axes[3][3] = {{0.0, 0.0, 1.0}, {-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}};
        for (int c = 0; c < 2; ++c) {
            Replay::CameraCalibration& camera = sequence.cameras[c];
            camera.name = c == 0 ? "cam0" : "cam1";
            camera.T_BS = Replay::RigidTransform{};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) camera.T_BS.R[i][j] = axes[i][j];
            camera.T_BS.t[1] = c == 0 ? 0.0 : -0.1;
            camera.width = 64;
            camera.height = 48;
            camera.fu = camera.fv = 50.0;
            camera.cu = 31.5;
            camera.cv = 23.5;
        }
        sequence.imu.T_BS = Replay::RigidTransform{};
        for (int i = 0; i < 3; ++i) sequence.imu.T_BS.R[i][i] = 1.0;
        for (size_t i = 0; i < rows.size() && sequence.frames.size() < 64; i += 4) {
            Replay::FrameRow frame{};
            frame.timeNs = rows[i].timeNs;
            frame.image[0] = frame.image[1] = "missing.png";
            sequence.frames.push_back(frame);
        }
        sequence.imuRows = std::move(rows);
        Replay::clockMistakeOf(Replay::clockOffsetsOf(sequence, 0));
        Replay::scaleMistakeOf(Replay::gyroscopeScalesOf(sequence, 0));
        Replay::axesMistakeOf(sequence, 0, 0);
        Replay::wideClockOf(sequence, 0);
        Replay::sameImagesOf(sequence);
        Replay::stereoSidesOf(sequence);
        Replay::stereoLagOf(sequence, 0);
        Replay::travelMistakeOf(sequence, 0);
        Replay::travelClockOf(sequence, 0);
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
