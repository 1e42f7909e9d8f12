/*
 * Runs a head tracker on a worker thread behind blocking calls. Each public call fills a
 * SensorFusionExec, and postLocked puts it into the single mailbox slot guarded by mailboxMutex.
 * The loop in work() wakes, lets execute() carry it out and store result, and signals the caller,
 * who reads result before unlocking. Because the caller waits for the end of its command, the slot
 * can carry plain pointers to the caller's images, status and buffers. initTracker has to come
 * first, since it starts the thread; the destructor posts the command that ends it.
 */
#include "VIO/TrackerLib/SensorFusionCoreImpl.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"
#include "AR/Common/String.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

// A view of the caller's pixels: borrowed, never copied or freed. The view
// itself holds them (no image object with its lock is made per frame); the
// caller's buffer stays valid while the frame call blocks.
bool wrapImage(const TesselPelundi_GrayImage& desc, AR::CV::Image<unsigned char>& view) {
    const AR::CV::PixelPos size(static_cast<int>(desc.width), static_cast<int>(desc.height));
    // The view is usable only if wrap left it with pixels, hence the test that follows.
    view.wrap(desc.buf, size, static_cast<int>(desc.stride));
    if (!view.pixels()) return false;
    view.setFormat(AR::Common::PIXEL_FORMAT_GRAYSCALE);
    view.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(static_cast<uint64_t>(desc.timestamp)));
    return true;
}

// The whole view (height rows of stride bytes, the last one width bytes) must lie in the buffer.
bool fitsBuffer(const TesselPelundi_GrayImage& desc) {
    // Zero height has to be refused here, because height - 1 below would wrap around.
    if (desc.width == 0 || desc.height == 0 || desc.stride < desc.width || !desc.buf || desc.bufLen <= 0)
        return false;
    // Computed in 64 bits so large sizes do not wrap. For 640 x 480 with stride 704 the span is
    // 479 * 704 + 640 = 337856 bytes, not 480 * 704, as the last row needs no padding.
    const uint64_t span = static_cast<uint64_t>(desc.height - 1) * desc.stride + desc.width;
    return span <= static_cast<uint64_t>(desc.bufLen);
}

}  // namespace

// Only names the thread; initTracker starts it. The flags are switched off on the shared logger
// instance, so other users of that logger are affected too.
SensorFusionCoreImpl::SensorFusionCoreImpl() : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT) {
    setName("SFCoreImpl");
    AR::Common::Logger::getInstance().setFlag(
        AR::Common::Logger::FLAG_TIMEDATE | AR::Common::Logger::FLAG_FUNCTION | AR::Common::Logger::FLAG_FILENAME,
        false);
}

// The worker has to be gone before the members are. Its stop command already frees the tracker and
// the blocks, so the clean-up at the end then finds nothing; it matters when the thread never ran.
SensorFusionCoreImpl::~SensorFusionCoreImpl() {
    if (running.load()) {
        mailboxMutex.lock();
        SensorFusionExec stop;
        stop.command = SENSORFUSION_COMMAND_DTOR;
        postLocked(stop);
        mailboxMutex.unlock();
        waitUntilStopped();
        AR_LOG_INFO("Stopped SF thread.");
        AR_LOG_INFO("SensorFusionCoreImpl: dtor() success");
    }
    releaseSharedMemBlocks();
    delete tracker;
    tracker = nullptr;
}

void SensorFusionCoreImpl::releaseSharedMemBlocks() {
    // Last block first.
    while (!sharedMemBlocks.empty()) sharedMemBlocks.pop_back();
}

// Needs mailboxMutex held, and returns with it held. False means that the worker is not running
// and the command was not executed; true means that it has finished.
bool SensorFusionCoreImpl::postLocked(const SensorFusionExec& command) {
    if (!running.load()) return false;
    while (busy) {
        freeCondition.wait(mailboxMutex);
        // The wait releases the mutex, so a stop command may have run in the meantime; posting
        // after it would wait for ever.
        if (!running.load()) return false;
    }
    // Keeps other callers out while this one waits for the answer, since that wait also releases
    // the mutex and exec and result exist only once.
    busy = true;
    exec = command;
    pending = true;
    postedCondition.signal();
    while (pending) doneCondition.wait(mailboxMutex);
    // Every waiter re-checks the running flag, so a stop wakes them all.
    freeCondition.broadcast();
    // Coming after the broadcast does no harm: the woken callers cannot get the mutex before this
    // is written.
    busy = false;
    return true;
}

int SensorFusionCoreImpl::sensorFusionCoreExecuteCommand(const SensorFusionExec& command) {
    mailboxMutex.lock();
    // result is read before the unlock, or the next caller's command could overwrite it. A stopped
    // worker and a failed command both give 0.
    const int answer = postLocked(command) ? result : 0;
    mailboxMutex.unlock();
    return answer;
}

bool SensorFusionCoreImpl::initTracker(const char* firstConfig, const char* secondConfig, const char* warmStart) {
    mailboxMutex.lock();
    busy = false;
    mailboxMutex.unlock();
    if (!running.load()) {
        // The two parties are this caller and the worker. The count has to be set before start(),
        // as the worker may reach the barrier at once; past it, running is true and the post below
        // is not refused.
        startBarrier.numParties = 2;
        if (!start()) return false;
        startBarrier.wait();
    }
    AR_LOG_INFO("SensorFusionCoreImp: init()");
    SensorFusionExec command;
    command.command = SENSORFUSION_COMMAND_INIT;
    command.firstConfig = firstConfig;
    command.secondConfig = secondConfig;
    command.warmStartIn = reinterpret_cast<const WarmStartParams*>(warmStart);
    return sensorFusionCoreExecuteCommand(command) != 0;
}

// Passes one frame to the tracker and waits for its answer. A right image with bufLen 0 means
// mono, with a single slot in the vector.
bool SensorFusionCoreImpl::predictUpdate(const TesselPelundi_GrayImage& left, const TesselPelundi_GrayImage& right,
                                         TrackingStatus& status) {
    if (!running.load()) return false;
    ImgPtrVector images(right.bufLen != 0 ? 2 : 1);
    AR_LOG_VERBOSE("Setup %zu images with buffers %zu %zu", static_cast<size_t>(images.size()),
                   static_cast<size_t>(left.bufLen), static_cast<size_t>(right.bufLen));
    // Declared outside the blocks below because images keeps their addresses until the command has
    // finished.
    AR::CV::Image<unsigned char> leftView;
    AR::CV::Image<unsigned char> rightView;
    if (left.bufLen > 0) {
        // A view must never reach past the caller's buffer.
        if (!fitsBuffer(left) || !wrapImage(left, leftView)) return false;
        images.addImage(0, &leftView);
        AR_LOG_INFO("imgData w=%d h=%d s=%d l=%d", static_cast<int>(left.width), static_cast<int>(left.height),
                    static_cast<int>(left.stride), static_cast<int>(left.bufLen));
    }
    if (right.bufLen > 0) {
        if (!fitsBuffer(right) || !wrapImage(right, rightView)) return false;
        images.addImage(1, &rightView);
        AR_LOG_INFO("imgRightData w=%d h=%d s=%d l=%d", static_cast<int>(right.width), static_cast<int>(right.height),
                    static_cast<int>(right.stride), static_cast<int>(right.bufLen));
    }
    SensorFusionExec command;
    command.command = SENSORFUSION_COMMAND_CAMERAUPDATE;
    command.images = &images;
    command.status = &status;
    return sensorFusionCoreExecuteCommand(command) != 0;
}

bool SensorFusionCoreImpl::readWarmStartParams(char* out) {
    AR_LOG_INFO("SensorFusionCoreImpl: readWarmStartParams()");
    SensorFusionExec command;
    command.command = SENSORFUSION_COMMAND_READWARMSTARTPARAMS;
    // The bytes are written as a WarmStartParams, so out needs room for a whole one.
    command.warmStartOut = reinterpret_cast<WarmStartParams*>(out);
    const int answer = sensorFusionCoreExecuteCommand(command);
    AR_LOG_INFO("readWarmStartParams: Done");
    return answer != 0;
}

bool SensorFusionCoreImpl::getDebugData(uint64_t mask, char* buffer, int size) {
    AR_LOG_VERBOSE("SensorFusionCoreImpl: getDebugInfo()");
    SensorFusionExec command;
    command.command = SENSORFUSION_COMMAND_GETDEBUGDATA;
    command.debugRequest.mask = mask;
    command.debugRequest.buffer = buffer;
    command.debugRequest.size = size;
    const int answer = sensorFusionCoreExecuteCommand(command);
    AR_LOG_VERBOSE("getDebugInfo: Done");
    return answer != 0;
}

// The thread's main loop. It holds mailboxMutex throughout and gives it up only inside the
// condition waits, so commands run under the lock.
void SensorFusionCoreImpl::work() {
    mailboxMutex.lock();
    running.store(true);
    startBarrier.wait();
    // After the barrier: the starter has finished start(), so the thread's handle is set.
    const int priority = getPriorityValue() - 4;
    // Four below the current value, 20 becoming 16; where that would be negative, as with 3, the
    // priority stays as it is.
    if (priority >= 0) setPriorityValue(static_cast<unsigned>(priority));
    AR_LOG_INFO("SensorFusionCoreImpl::work()  started.  prio: %d", priority);
    while (running.load()) {
        exec.command = SENSORFUSION_COMMAND_NONE;
        while (!pending) postedCondition.wait(mailboxMutex);
        execute();
        // Cleared only after execute(), because this is what the caller waits for. One signal is
        // enough, as busy admits a single caller to that wait. This also runs after the stop
        // command, so the destructor wakes.
        pending = false;
        doneCondition.signal();
    }
    AR_LOG_INFO("Stopping SF thread");
    mailboxMutex.unlock();
}

// Carries out the command in the slot on the worker thread, with the mutex held, and leaves the
// answer in result.
void SensorFusionCoreImpl::execute() {
    const int32_t command = exec.command;
    switch (command) {
    case SENSORFUSION_COMMAND_NONE:
        if (!tracker) result = 0;
        break;
    case SENSORFUSION_COMMAND_DTOR: {
        AR_LOG_DEBUG("Calling SENSORFUSION_COMMAND_DTOR");
        TrackerInterface::HeadTrackerInterface* old = tracker;
        tracker = nullptr;
        delete old;
        // Ends the loop in work() and makes callers still waiting for the slot give up.
        running.store(false);
        releaseSharedMemBlocks();
        clockVote.deinitDCVS();
        break;
    }
    case SENSORFUSION_COMMAND_INIT:
        // A second init is refused and the existing tracker is kept.
        if (tracker) {
            AR_LOG_ERROR("Failed to initialize system - already initialized");
            result = 0;
        } else {
            result = initSFCore(exec.firstConfig, exec.secondConfig, exec.warmStartIn) ? 1 : 0;
        }
        break;
    case SENSORFUSION_COMMAND_CAMERAUPDATE:
        if (tracker) {
            const bool ok = tracker->cameraUpdate(*exec.images, *exec.status);
            AR_LOG_VERBOSE("cameraUpdate returned %d", ok ? 1 : 0);
            result = ok ? 1 : 0;
        } else {
            result = 0;
        }
        break;
    case SENSORFUSION_COMMAND_READWARMSTARTPARAMS:
        if (tracker) {
            AR_LOG_VERBOSE("SensorFusionCoreImpl: SENSORFUSION_COMMAND_READWARMSTARTPARAMS()");
            result = tracker->getWarmstartParamsFromTracker(exec.warmStartOut) ? 1 : 0;
        } else {
            result = 0;
        }
        break;
    case SENSORFUSION_COMMAND_GETDEBUGDATA:
        result = (tracker && tracker->writeDebugData(exec.debugRequest)) ? 1 : 0;
        break;
    default:
        if (tracker)
            AR_LOG_ERROR("Unknown command %d", static_cast<int>(command));
        else
            result = 0;
        break;
    }
}

// Builds the tracker from two configuration texts, both required. Nothing is created until both
// have parsed.
bool SensorFusionCoreImpl::initSFCore(const char* firstConfig, const char* secondConfig,
                                      const WarmStartParams* warmStart) {
    const char* configXMLString = firstConfig;
    AR_ASSERT(configXMLString);
    AR::Common::ConfigNode first;
    if (!firstConfig || !first.setFromXMLString(firstConfig)) return false;
    AR::Common::ConfigNode second;
    if (!secondConfig || !second.setFromXMLString(secondConfig)) return false;
    delete tracker;
    tracker = TrackerInterface::HeadTrackerFactory::create(first, second, warmStart);
    if (!tracker) return false;
    // A failed init leaves no tracker behind, so isInit() agrees with the reported result
    // and a later init is not refused.
    if (!setupStereoImageFormat(first, second) || !clockVote.initDCVS(first)) {
        delete tracker;
        tracker = nullptr;
        return false;
    }
    return true;
}

bool SensorFusionCoreImpl::setupStereoImageFormat(const AR::Common::ConfigNode& first,
                                                  const AR::Common::ConfigNode& second) {
    // Reset first, so nothing stays from an earlier init. A missing or unknown format leaves this
    // value and is no failure; only a parse error is.
    imageFormat = IMAGE_FORMAT_NOT_CONFIGURED;
    AR::Common::String format;
    const AR::Common::ParseResult formatRead = AR::Common::ConfigKeyTable::readOne(second, "Image.format", format);
    if (formatRead == AR::Common::ParseResult::ParseError) return false;
    if (formatRead == AR::Common::ParseResult::Parsed) {
        if (format == AR::Common::String("interleaved"))
            imageFormat = IMAGE_FORMAT_INTERLEAVED;
        else if (format == AR::Common::String("sequential"))
            imageFormat = IMAGE_FORMAT_SEQUENTIAL;
    }
    // Read into a copy, so a parse error leaves the member unchanged and a missing key keeps its
    // current value.
    bool stereo = stereoEnabled;
    if (AR::Common::ConfigKeyTable::readOne(first, SensorFusionParameters::Keys::USE_STEREO_VIO, stereo) ==
        AR::Common::ParseResult::ParseError)
        return false;
    stereoEnabled = stereo;
    AR_LOG_DEBUG("Image format %d, stereo enabled %d", static_cast<int>(imageFormat), stereoEnabled ? 1 : 0);
    return true;
}

}  // namespace VIO
