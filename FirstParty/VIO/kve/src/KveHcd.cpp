/*
 * Finds Harris corners on the start level of each camera, either at once or as a detection started
 * earlier and collected later. runAsync() prepares the mark of its camera and level and starts the
 * engine, the callback completes the mark, and run() waits on it before it reads the feature-point
 * buffer. Each successful run also sets the score shift that the next detection of that camera and
 * level uses. The session must be set before init() and stay open until deInit() has freed the
 * buffers.
 */
#include "KveHcd.h"

#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace KVE {

// Corner refinement runs on the two levels below the start level, and the grid
// filter's quarter-size mask fits level 2 only.
static constexpr int kSupportedStartLevel = 2;

KveHcd::KveHcd() : mParams(nullptr), mSession(nullptr), mOctaves(0), mNumInputImages(0) {
    for (int i = 0; i < MAX_HANDLES; ++i) {
        mHandle[i] = nullptr;
        std::memset(&mOutput[i], 0, sizeof(mOutput[i]));
        // The first detection has no earlier maximum score to go by, so it starts from a shift of
        // 4; run() replaces it afterwards.
        mScoreShift[i] = 4;
        mRequirement[i] = kveOutputMemReq{0, 0};
    }
    std::memset(&mConfig, 0, sizeof(mConfig));
}

KveHcd::~KveHcd() = default;

// A failure can leave some handles and buffers already created; they stay in the arrays for
// deInit() to release. The settings are kept by pointer and must outlive the engine.
bool KveHcd::init(const kvePyramidImage& pyramid, size_t numCameras, const KveHcdParam& params) {
    mParams = &params;
    mOctaves = int(pyramid.nOctaves);
    mNumInputImages = numCameras;
    // Together with the next check this demands at least three octaves: with two, start level 2 is
    // already out of range here.
    if (params.StartLevel < 0 || params.StartLevel >= mOctaves) {
        AR_LOG_ERROR("configured StartLevel out of range [0, %d] : %d", mOctaves, params.StartLevel);
        return false;
    }
    if (params.StartLevel != kSupportedStartLevel) {
        AR_LOG_ERROR("configured StartLevel not supported (only %d) : %d", kSupportedStartLevel, params.StartLevel);
        return false;
    }
    if (size_t(mOctaves) * mNumInputImages > size_t(MAX_HANDLES)) {
        AR::Common::logError("mHandle.size() >= (size_t)mOctaves*mNumInputImages", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        AR_LOG_ERROR("number of handles (%d) less than expected (%d)", MAX_HANDLES, int(size_t(mOctaves) * numCameras));
        return false;
    }
    mConfig.mode = 1;
    mConfig.window = 10;
    mConfig.param0 = 2;
    mConfig.param1 = 2;
    kveFeaturePointCallback callback = nullptr;
    void* userData = nullptr;
    if (params.bAsyncEnable) {
        // The handles keep this object's address as session data, so it must stay in place until
        // deInit() has released them.
        callback = &KveHcd::callback;
        userData = this;
        AR_LOG_INFO("kveInitFeaturePoint() called with async enabled fnCb(%p) this(%p)",
                    reinterpret_cast<void*>(callback), userData);
    }
    // Both camera slots get a handle, also with one camera.
    for (int index = params.StartLevel; index < 2 * mOctaves; index += mOctaves) {
        mScoreShift[index] = 4;
        mConfig.imageInfo = pyramid.pImage[params.StartLevel].info;
        // The handle comes before the buffer, because this call fills in the memory requirement
        // from which the buffer is sized. With 3 octaves and start level 2 the slots used are 2
        // for camera 0 and 5 for camera 1.
        mHandle[index] = kveInitFeaturePoint(mSession, &mConfig, &mRequirement[index], 30, callback, userData);
        if (!mHandle[index]) {
            AR_LOG_ERROR("kveInitFeaturePoint() failed");
            return false;
        }
        mOutput[index].pFeaturePoints =
            static_cast<kveFeaturePoint*>(kveMemAlloc(mSession, mRequirement[index].size, nullptr));
        if (!mOutput[index].pFeaturePoints) {
            AR_LOG_ERROR("KveHcd::init() - kveMemAlloc for mOutput.pFeaturePoints pPeak8x8 or pZone failed");
            return false;
        }
    }
    return true;
}

int KveHcd::indexOf(int level, int camera) const {
    // Level and camera are checked separately, as the sum alone can hide an error: with 3 octaves,
    // level 4 of camera 0 would give 4, the slot of level 1 of camera 1. A camera beyond the count
    // given to init() is refused too, even though its slot may hold a handle.
    if (level < 0 || level >= mOctaves || camera < 0 || size_t(camera) >= mNumInputImages) {
        AR::Common::logError("level < mOctaves && camera < mNumInputImages", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return -1;
    }
    return level + mOctaves * camera;
}

// When it collects an asynchronous detection, image and threshold are ignored: those handed to
// runAsync() have already taken effect. The result stays in mOutput[index] until the next
// detection of the same camera and level.
int KveHcd::run(const kveImage& image, int threshold, int level, bool bIsCallerAsync, int camera) {
    AR_LOG_INFO("KveHcd::run() - enter");
    const int index = indexOf(level, camera);
    if (index < 0) return 0;
    // Both flags must be set to collect. A caller that did not start a detection passes false and
    // gets a synchronous run even when the engine is set up for asynchronous work.
    if (mParams->bAsyncEnable && bIsCallerAsync) {
        AR_LOG_INFO("KveHcd::run() - wait here till HCD is done...");
        const bool ok = mSynchronizers[index].wait();
        AR_LOG_INFO("KveHcd::run() - HCD results ready. out of wait.");
        if (!ok) {
            AR_LOG_ERROR("KveHcd::run() - asynchronous HCD failed or was not started");
            return 0;
        }
    } else {
        AR_LOG_INFO("KveHcd::run() - calling kveFeaturePoint_Sync()");
        // Camera 0's handle of the level serves both cameras.
        const int status =
            kveFeaturePoint_Sync(mHandle[level], &image, mScoreShift[index], uint32_t(threshold), &mOutput[index]);
        // The buffer's count is not used after a failure, since it may still be that of an earlier
        // run.
        if (status != KVE_SUCCESS) {
            AR_LOG_ERROR("kveFeaturePoint_Sync() failed with error code %d", status);
            return 0;
        }
    }
    // The strongest score of this run chooses the shift for the next one, so the scaling follows
    // the image content one detection behind. Failed runs return earlier and leave the shift as it
    // was.
    mScoreShift[index] = kveGetFpxScoreShift(mOutput[index].maxFeaturePointScore);
    AR_LOG_VERBOSE("KveHcd::run() - #corners(%d) maxFpxScore(%d)", int(mOutput[index].nFeaturePoints),
                   int(mScoreShift[index]));
    return int(mOutput[index].nFeaturePoints);
}

// Only starts the detection; run() with bIsCallerAsync set collects it. Collect before starting
// the same camera and level again, because both detections write the same output buffer.
int KveHcd::runAsync(const kveImage& image, int threshold, int level, int camera) {
    const int index = indexOf(level, camera);
    if (index < 0) return KVE_ERROR_BAD_PARAM;
    KveSynchronizer& sync = mSynchronizers[index];
    AR_LOG_INFO("kveFeaturePoint_Async - synchronizer(%p) handle(%p)", static_cast<void*>(&sync), mHandle[index]);
    // Preparing comes before the start, because the callback may complete the mark before
    // kveFeaturePoint_Async() returns.
    sync.prepare();
    const int status = kveFeaturePoint_Async(mHandle[index], &image, mScoreShift[index], uint32_t(threshold),
                                             &mOutput[index], &sync);
    if (status != KVE_SUCCESS) {
        AR_LOG_ERROR("kveFeaturePoint_Async() returned error %d", status);
        // No callback follows: the collecting detection fails instead of waiting.
        sync.startFailed(status);
    }
    return status;
}

void KveHcd::deInit() {
    AR_LOG_INFO("KveHcd::deInit()");
    // Handles first: their release waits for detections still writing the buffers.
    for (kveHandle& handle : mHandle) {
        if (!handle) continue;
        const int status = kveDeInitFeaturePoint(handle);
        handle = nullptr;
        if (status != KVE_SUCCESS) AR_LOG_ERROR("KveHcd::deInit() kveDeInitFeaturePoint() failed with error code %d", status);
    }
    for (kveFeaturePointOutput& output : mOutput) {
        // Slots without a buffer are skipped and freed ones set to null, so this also works after
        // a partly failed init() and when called twice. The buffers go back to mSession, which
        // must therefore still be open.
        if (!output.pFeaturePoints) continue;
        const int status = kveMemFree(mSession, output.pFeaturePoints);
        output.pFeaturePoints = nullptr;
        if (status != KVE_SUCCESS) AR_LOG_ERROR("KveHcd::deInit() kveMemFree() failed with error code %d", status);
    }
}

void KveHcd::callback(int status, kveFeaturePointOutput* output, kveHandle, void* pSessionUserData,
                      void* pTaskUserData) {
    AR_LOG_INFO("kveHcd_async_cb() - pSessionUserData(%p), pTaskUserData(%p)", pSessionUserData, pTaskUserData);
    KveSynchronizer* sync = static_cast<KveSynchronizer*>(pTaskUserData);
    // An output or session pointer that is null counts as a failure even with KVE_SUCCESS; the
    // mark then gets KVE_ERROR, so that run() returns 0 and leaves the buffer unread.
    if (pSessionUserData && output && sync && status == KVE_SUCCESS) {
        sync->complete(KVE_SUCCESS);
        AR_LOG_INFO("kveHcd_async_cb() - synchronizer signal is set");
        return;
    }
    AR_LOG_ERROR("kveHcd_async_cb(): KVE returned error(%d)/nullptr", status);
    // The collecting detection learns of the failure instead of waiting for ever.
    if (sync) sync->complete(status != KVE_SUCCESS ? status : KVE_ERROR);
}

}  // namespace KVE
