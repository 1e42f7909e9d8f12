/*
 * Converts pyramid levels through the accelerator's scale-down engine and lets readers wait for
 * each converted level. A run in asynchronous mode takes the handle and the mark of its camera and
 * level, prepares the mark and passes it along as task data; the callback completes that mark,
 * which releases whoever waits for the level. Synchronous mode uses a single handle and no marks.
 * The session has to be set before init(), and deInit() releases the handles while the marks stay
 * until the destructor.
 */
#include "KveDownScaler.h"

#include <cstring>
#include <new>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace KVE {

KveDownScaler::KveDownScaler() : mSynchronizers(nullptr), mNumSynchronizers(0), mParams(nullptr), mSession(nullptr) {
    for (kveHandle& handle : mHandle) handle = nullptr;
}

// Started conversions carry a pointer to their mark, so the marks have to outlive them: deInit()
// comes first.
KveDownScaler::~KveDownScaler() { delete[] mSynchronizers; }

bool KveDownScaler::init(size_t numCameras, const KveScalerParam& params) {
    // Only the pointer is kept, so the settings must outlive this object. The octave count is read
    // again for every index and must not change after init().
    mParams = &params;
    // A negative octave count is taken as 0. Three octaves with two cameras need 6 handles and
    // just fit; four octaves with two cameras would need 8 and are refused.
    const size_t needed = size_t(params.octaves > 0 ? params.octaves : 0) * numCameras;
    if (needed > MAX_HANDLES) {
        AR_LOG_ERROR("KveDownScaler::init() - number of handles (%zu) are less than expected (%zu)", MAX_HANDLES,
                     needed);
        return false;
    }
    if (!params.bAsyncEnable) {
        mHandle[0] = kveInitScaledown(mSession, 30, nullptr, nullptr);
        if (!mHandle[0]) {
            AR_LOG_ERROR("kveInitScaledown() failed");
            return false;
        }
        AR_LOG_VERBOSE("kveInitScaledown sync handle[0] - %p", mHandle[0]);
        return true;
    }
    AR_LOG_VERBOSE("async kveInitScaledown() - session(%p)", static_cast<void*>(mSession));
    for (size_t k = 0; k < needed; ++k) {
        // The address of mSession is the session user data. The callback only tests it for null
        // and never reads through it.
        mHandle[k] = kveInitScaledown(mSession, 30, &KveDownScaler::callback, &mSession);
        if (!mHandle[k]) {
            AR_LOG_ERROR("kveInitScaledown() failed");
            return false;
        }
        AR_LOG_VERBOSE("kveInitScaledown async handle[%zu] - %p", k, mHandle[k]);
    }
    delete[] mSynchronizers;
    // The count drops to 0 before the allocation, so that after a failure synchronizer() refuses
    // each index instead of reaching into a null array.
    mNumSynchronizers = 0;
    mSynchronizers = new (std::nothrow) KveSynchronizer[needed > 0 ? needed : 1];
    if (!mSynchronizers) {
        AR_LOG_ERROR("KveDownScaler::init() failed - malloc for synchronizer returned nullptr");
        return false;
    }
    mNumSynchronizers = needed;
    return true;
}

KveSynchronizer* KveDownScaler::synchronizer(int camera, int level) {
    // The marks lie camera after camera: with 3 octaves, level 2 of camera 1 is 2 + 3 * 1 = 5. The
    // level needs its own check, because level 3 of camera 0 would also give 3, which is level 0
    // of camera 1.
    const int index = level + mParams->octaves * camera;
    if (level < 0 || level >= mParams->octaves || camera < 0 || size_t(index) >= mNumSynchronizers) {
        AR::Common::logError("index < mNumSynchronizers", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }
    return &mSynchronizers[index];
}

// In asynchronous mode KVE_SUCCESS means only that the conversion was started; its outcome comes
// from waitForLevel().
int KveDownScaler::runSingleOutput(const kveImage& source, kveImage& destination, int camera, int level) {
    if (!mParams->bAsyncEnable) {
        AR_LOG_INFO("kveScaledown_Sync");
        return kveScaledown_Sync(mHandle[0], 1, &source, &destination);
    }
    KveSynchronizer* sync = synchronizer(camera, level);
    if (!sync) return KVE_ERROR_BAD_PARAM;
    kveHandle handle = mHandle[level + mParams->octaves * camera];
    AR_LOG_INFO("kveScaledown_Async - synchronizer(%p) handle(%p)", static_cast<void*>(sync), handle);
    // The mark is prepared before the start, since the callback may complete it before
    // kveScaledown_Async() has returned.
    sync->prepare();
    const int status = kveScaledown_Async(handle, 1, &source, &destination, sync);
    // No callback follows a refused start: the level's readers must not wait for one.
    if (status != KVE_SUCCESS) sync->startFailed(status);
    return status;
}

// Goes through the same prepare and callback steps as a real run, so waiting readers see no
// difference. Neither image is touched.
void KveDownScaler::fakeZbfcConversion(const kveImage&, kveImage&, int camera, int level) {
    if (!mParams || !mParams->bAsyncEnable) return;
    AR_LOG_INFO("KveDownScaler::fakeZbfcConversion");
    KveSynchronizer* sync = synchronizer(camera, level);
    if (!sync) return;
    kveHandle handle = mHandle[level + mParams->octaves * camera];
    AR_LOG_INFO("kveScaledown_Async - synchronizer(%p) handle(%p)", static_cast<void*>(sync), handle);
    sync->prepare();
    // The callback takes a null output for a failure, so it gets the address of an empty image,
    // which it does not read.
    kveImage zeroed;
    std::memset(&zeroed, 0, sizeof(zeroed));
    callback(KVE_SUCCESS, &zeroed, handle, &mSession, sync);
}

bool KveDownScaler::waitForLevel(int camera, int level) {
    KveSynchronizer* sync = synchronizer(camera, level);
    return sync && sync->wait();
}

void KveDownScaler::deInit() {
    AR_LOG_INFO("KveDownScaler::deInit()");
    int status = KVE_SUCCESS;
    for (kveHandle& handle : mHandle) {
        // Empty entries are normal: synchronous mode fills only the first one, and an init() that
        // failed halfway leaves the rest null. Clearing each handle makes a second call harmless.
        if (!handle) continue;
        status = kveDeInitScaledown(handle);
        handle = nullptr;
    }
    if (status != KVE_SUCCESS) AR_LOG_ERROR("kveDeInitScaledown() failed with error code %d", status);
}

void KveDownScaler::callback(int status, kveImage* output, kveHandle, void* pSessionUserData, void* pTaskUserData) {
    AR_LOG_INFO("kvedownscaler_async_cb() - pSessionUserData(%p), pTaskUserData(%p)", pSessionUserData,
                pTaskUserData);
    KveSynchronizer* sync = static_cast<KveSynchronizer*>(pTaskUserData);
    // Success needs all four conditions. A run that reports KVE_SUCCESS but delivers no output is
    // completed with KVE_ERROR below, so that the reader does not take the level as converted.
    if (pSessionUserData && output && sync && status == KVE_SUCCESS) {
        sync->complete(KVE_SUCCESS);
        AR_LOG_INFO("kvedownscaler_async_cb() - synchronizer signal is set");
        return;
    }
    AR_LOG_ERROR("kvedownscaler_async_cb(): KVE returned error(%d)/nullptr", status);
    // The level's readers learn of the failure instead of waiting for ever.
    if (sync) sync->complete(status != KVE_SUCCESS ? status : KVE_ERROR);
}

}  // namespace KVE
