/*
 * Puts two clients behind one interface, so that a replay runs the same calls directly on the
 * library or through the sensor driver. The direct road passes each call on with the client's own
 * result and success flag. The driver road turns the driver's results into that same pair, and
 * fills in a pose only when the client reports one as published.
 */
#include "LibraryRoad.h"

#include "DriverClient.h"
#include "VelkorClient.h"

#include <cstring>

namespace Replay {

namespace {

class DirectRoad : public LibraryRoad {
public:
    bool open(const std::string& module, const std::string& libraryDir, std::string& problem) override {
        if (client_.open(module, libraryDir)) return true;
        problem =
            "cannot load the module \"" + module + "\" (lib" + module + "_skel.so with " + module + "_skel_invoke)";
        return false;
    }
    int init(const std::string& trackerConfig, const std::string& deviceConfig, int32_t& successful) override {
        return client_.init(trackerConfig, deviceConfig, successful);
    }
    int imu(const velkor_sensor_data (&sens)[2], int32_t& successful, velkor_pose& pose) override {
        return client_.imu(sens, successful, pose);
    }
    int frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, int32_t& successful,
              velkor_pose& pose) override {
        return client_.frame(timestamp, images, count, successful, pose);
    }
    int debugData(uint64_t mask, std::vector<uint8_t>& out, int32_t& successful) override {
        return client_.debugData(mask, out, successful);
    }
    int deinit(int32_t& successful) override { return client_.deinit(successful); }

private:
    VelkorClient client_;
};

// A driver method that ran and failed (-1) is the library's refusal, not a broken call.
int refusal(int rc, int32_t& successful) {
    // 0 becomes a return of 0 with successful 1, and -1 a return of 0 with successful 0; another
    // code, say -5, is returned as it is with successful 0.
    successful = rc == 0 ? 1 : 0;
    return rc == -1 ? 0 : rc;
}

class DriverRoad : public LibraryRoad {
public:
    bool open(const std::string& module, const std::string& libraryDir, std::string& problem) override {
        const std::string library = "lib" + module + "_skel.so";
        // An empty libraryDir leaves the bare file name; joining it with "/" would name a file in
        // the root directory.
        return client_.open(libraryDir, libraryDir.empty() ? library : libraryDir + "/" + library, problem);
    }
    int init(const std::string& trackerConfig, const std::string& deviceConfig, int32_t& successful) override {
        return refusal(client_.start(trackerConfig, deviceConfig), successful);
    }
    int imu(const velkor_sensor_data (&sens)[2], int32_t& successful, velkor_pose& pose) override {
        bool published = false;
        // Cleared first, so a failed call and a sample without a pose both leave 0; the return
        // value, -1 or 0, tells them apart.
        successful = 0;
        if (!client_.imu(sens[0].timestamp, sens[0].data, sens[1].timestamp, sens[1].data, published)) return -1;
        if (published) {
            pose = poseRecord(client_.pose());
            successful = 1;
        }
        return 0;
    }
    int frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, int32_t& successful,
              velkor_pose& pose) override {
        bool published = false;
        const int rc = refusal(client_.frame(timestamp, images, count, published), successful);
        if (published) {
            pose = poseRecord(client_.cameraPose());
        } else {
            // A frame the driver accepted without publishing a camera pose also counts as
            // unsuccessful, while the return value stays 0.
            successful = 0;
        }
        return rc;
    }
    int debugData(uint64_t mask, std::vector<uint8_t>& out, int32_t& successful) override {
        return refusal(client_.debugData(mask, out), successful);
    }
    int deinit(int32_t& successful) override {
        // The client is stopped before it is deinitialised, and deinit runs even when the stop
        // failed. A failure of either shows only in successful.
        const int stopped = client_.stop();
        const int rc = client_.deinit();
        successful = stopped == 0 && rc == 0 ? 1 : 0;
        return 0;
    }

private:
    DriverClient client_;
};

}  // namespace

void sensorPair(const ImuRow& row, velkor_sensor_data (&pair)[2]) {
    std::memset(pair, 0, sizeof pair);
    pair[0].timestamp = pair[1].timestamp = row.timeNs;
    // The type numbers run against the order in the pair: the gyroscope comes first with type 1,
    // the accelerometer second with type 0.
    pair[0].type = 1;
    pair[1].type = 0;
    std::memcpy(pair[0].data, row.gyroscope, sizeof pair[0].data);
    std::memcpy(pair[1].data, row.accelerometer, sizeof pair[1].data);
}

std::unique_ptr<LibraryRoad> makeDirectRoad() { return std::unique_ptr<LibraryRoad>(new DirectRoad); }
std::unique_ptr<LibraryRoad> makeDriverRoad() { return std::unique_ptr<LibraryRoad>(new DriverRoad); }

}  // namespace Replay
