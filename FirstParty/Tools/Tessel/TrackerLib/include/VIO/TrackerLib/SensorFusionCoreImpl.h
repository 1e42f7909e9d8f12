// Owns the library's tracker and runs everything the tracker does for camera
// frames, initialisation, warm-start reads, debug data and stopping on one
// thread, "SFCoreImpl". Callers hand work over through a single-slot mailbox
// and block until it is done; IMU samples do not pass through this thread.
//
// The mailbox mutex is held by the thread except while it waits for a command,
// so commands run strictly one after another; the busy flag keeps later posters
// out of the slot until the current one has its result.
#ifndef VIO_SENSORFUSIONCOREIMPL_H
#define VIO_SENSORFUSIONCOREIMPL_H

#include "AR/Common/Barrier.h"
#include "AR/Common/Condition.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Thread.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/common/DebugDataBuffer.h"
#include "VIO/TrackerLib/DspDCVS.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/TrackerLib/SharedMemBlock.h"
#include "VIO/common/TrackingStatus.h"
#include "VIO/TrackerLib/velkor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The in-library name of the boundary's grey-image record.
typedef velkor_gray_image TesselPelundi_GrayImage;

namespace VIO {

struct WarmStartParams;

enum SENSORFUSION_COMMAND : int32_t {
    SENSORFUSION_COMMAND_NONE = 0,
    SENSORFUSION_COMMAND_DTOR = 1,
    SENSORFUSION_COMMAND_INIT = 2,
    SENSORFUSION_COMMAND_CAMERAUPDATE = 3,
    SENSORFUSION_COMMAND_READWARMSTARTPARAMS = 4,
    SENSORFUSION_COMMAND_GETDEBUGDATA = 5
};

// One command; fields a command does not use are 0 or null.
struct SensorFusionExec {
    int32_t command = SENSORFUSION_COMMAND_NONE;
    const char* firstConfig = nullptr;
    const WarmStartParams* warmStartIn = nullptr;
    WarmStartParams* warmStartOut = nullptr;
    ImgPtrVector* images = nullptr;
    TrackingStatus* status = nullptr;
    const char* secondConfig = nullptr;
    DebugDataBuffer debugRequest;
};

// Image formats of a stereo frame.
enum : uint8_t {
    IMAGE_FORMAT_INTERLEAVED = 0,
    IMAGE_FORMAT_SEQUENTIAL = 1,
    IMAGE_FORMAT_NOT_CONFIGURED = 2
};

class SensorFusionCoreImpl : public AR::Common::Thread {
public:
    SensorFusionCoreImpl();
    ~SensorFusionCoreImpl() override;

    // Starts the thread on first use and runs the init command on it.
    bool initTracker(const char* firstConfig, const char* secondConfig, const char* warmStart);
    // Runs the tracker's camera update on the thread; the images are borrowed until it returns.
    bool predictUpdate(const TesselPelundi_GrayImage& left, const TesselPelundi_GrayImage& right,
                       TrackingStatus& status);
    bool readWarmStartParams(char* out);
    bool getDebugData(uint64_t mask, char* buffer, int size);
    // True when a tracker exists.
    bool isInit() const { return tracker != nullptr; }
    // Places a copy of the command and returns the thread's result; 0 when the thread is not running.
    int sensorFusionCoreExecuteCommand(const SensorFusionExec& exec);

    uint8_t getImageFormat() const { return imageFormat; }
    bool isStereoEnabled() const { return stereoEnabled; }
    // The tracker for the IMU path, which runs on the caller's thread.
    TrackerInterface::HeadTrackerInterface* getTracker() const { return tracker; }

protected:
    void work() override;

private:
    bool initSFCore(const char* firstConfig, const char* secondConfig, const WarmStartParams* warmStart);
    bool setupStereoImageFormat(const AR::Common::ConfigNode& first, const AR::Common::ConfigNode& second);
    void execute();
    // The posting protocol with the mailbox mutex held; false when the thread stopped meanwhile.
    bool postLocked(const SensorFusionExec& exec);
    void releaseSharedMemBlocks();

    TrackerInterface::HeadTrackerInterface* tracker = nullptr;
    uint8_t imageFormat = IMAGE_FORMAT_NOT_CONFIGURED;
    bool stereoEnabled = true;
    // Read once without the mutex before posting, hence atomic.
    std::atomic<bool> running{false};
    AR::Common::Barrier startBarrier;
    SensorFusionExec exec;
    int32_t result = 0;
    AR::Common::Mutex mailboxMutex;
    AR::Common::Condition postedCondition;
    bool pending = false;
    AR::Common::Condition doneCondition;
    bool busy = false;
    AR::Common::Condition freeCondition;
    // Blocks shared with the application processor; nothing in this library adds one.
    std::vector<std::unique_ptr<SharedMemBlock>> sharedMemBlocks;
    DspDCVS clockVote;
};

}  // namespace VIO

#endif
