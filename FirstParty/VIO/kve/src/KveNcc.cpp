/*
 * Searches 8x8 patches on the accelerator, around predicted positions for tracking or in four
 * windows along an image row for stereo. Both kinds of search encode their start points into the
 * same record buffer, copy the patches next to it, flush both from the cache and then run
 * synchronously. The raw positions and scores land in one shared output, so they have to be read
 * before the next search of either kind. A stereo batch is collected in the member vectors
 * beforehand and stays there until it is cleared. The session must be set before init().
 */
#include "KveNcc.h"

#include <algorithm>
#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "zorb_cache.h"

namespace KVE {

namespace {

// Search-record fields: word 0 holds whole pixels in bits 4-16 (x) and 19-31
// (y); words 1 to 3 quarter pixels in bits 0-14 (x) and 16-30 (y), keeping
// their bits 15 and 31.
constexpr uint32_t kWhole = 0x1FFFu;
constexpr uint32_t kQuarter = 0x7FFFu;
constexpr uint32_t kKeptBits = 0x80008000u;
// Goes into the lowest bits of word 0, below the x field; tracking records carry 0 there.
constexpr uint32_t kStereoMode = 3u;

// Coordinates are stored relative to 9, so callers raise them to at least 9 first: 8 would become
// -1 and wrap to 8191 in the 13-bit field. For mode 0 and (100, 50) the fields are 91 and 41, and
// the word is 0x014805B0.
uint32_t word0(uint32_t mode, int x, int y) {
    return mode | (uint32_t(x - 9) & kWhole) << 4 | (uint32_t(y - 9) & kWhole) << 19;
}

// The same offset of 9, but in quarter pixels: (100, 50) gives 91 * 4 = 364 and 41 * 4 = 164. The
// bits kept from the old word lie just above each 15-bit field, so the new values cannot run into
// them.
uint32_t wordN(uint32_t old, int x, int y) {
    return (old & kKeptBits) | (uint32_t((x - 9) * 4) & kQuarter) | (uint32_t((y - 9) * 4) & kQuarter) << 16;
}

}  // namespace

KveNcc::KveNcc()
    : mParams(nullptr),
      mRequirement{0, 0},
      mSession(nullptr),
      mSearchInfo(nullptr),
      mPatchBuffer(nullptr),
      mNumCameras(0) {
    std::memset(&mOutput, 0, sizeof(mOutput));
    std::memset(&mConfig, 0, sizeof(mConfig));
    for (kveHandle& handle : mHandle) handle = nullptr;
}

KveNcc::~KveNcc() = default;

bool KveNcc::init(const kvePyramidImage& pyramid, size_t numCameras, const KveNccParam& params) {
    mParams = &params;
    mNumCameras = numCameras;
    mConfig.config = 256;
    const int levels = int(pyramid.nOctaves);
    if (levels > NUM_LEVELS) {
        AR::Common::logError("mHandle.size() >= pyrImg.nOctaves", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (params.StartLevel < 0 || params.StartLevel >= levels) {
        AR_LOG_ERROR("configured StartLevel out of range [0, %u] : %d", unsigned(levels), params.StartLevel);
        return false;
    }
    // mHandle has three entries; a deeper pyramid has to be refused before the loop below writes
    // past them.
    if (levels > NUM_LEVELS) {
        AR_LOG_ERROR("input pyramid image levels (%d) not below expected (%d)", levels, NUM_LEVELS);
        return false;
    }
    for (int i = 0; i < levels; ++i) {
        // Each level has its own handle because a handle is created for one image layout. The
        // image passed to a search must therefore belong to the level whose handle is used.
        mConfig.imageInfo = pyramid.pImage[i].info;
        mHandle[i] = kveInitNcc(mSession, &mConfig, &mRequirement, 30, nullptr, nullptr);
        if (!mHandle[i]) {
            AR_LOG_ERROR("kveInitNcc() failed");
            return false;
        }
    }
    mOutput.pPositions = static_cast<uint32_t*>(kveMemAlloc(mSession, mRequirement.size2, nullptr));
    mOutput.pScores = static_cast<int16_t*>(kveMemAlloc(mSession, 2 * mRequirement.size, nullptr));
    // Both buffers are sized for a full stereo batch of 750: 12000 bytes give 16 per record, which
    // is four 32-bit words, and 48000 give 64 per patch, one byte per pixel. Tracking with up to
    // 400 slots fits as well.
    mSearchInfo = static_cast<kveNccSearchInfo*>(kveMemAlloc(mSession, SEARCH_INFO_BYTES, nullptr));
    mPatchBuffer = static_cast<uint8_t*>(kveMemAlloc(mSession, PATCH_BUFFER_BYTES, nullptr));
    if (!mOutput.pPositions || !mOutput.pScores || !mSearchInfo || !mPatchBuffer) {
        AR_LOG_ERROR("KveNcc::init() - kveMemAlloc failed");
        return false;
    }
    return true;
}

// Positions are input and output: usable ones come back moved to the start point really searched,
// the others as (-1, -1). The matches themselves are left in mOutput. camIdx is only logged; the
// image decides which camera is searched.
bool KveNcc::run(const kveImage& image, const Patch* patches, AR::Math::Vec2I* positions, size_t count, int nScale,
                 int camIdx) {
    AR_LOG_VERBOSE("KveNcc::run() - enter : cam idx(%d) scale idx(%d)", camIdx, nScale);
    if (!(-1 < nScale && nScale < NUM_LEVELS)) {
        AR::Common::logError("-1 < nScale && nScale < KVE_NUMBER_OF_LEVELS", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        AR_LOG_ERROR("nScale out of range [0;%d] : %d", NUM_LEVELS, nScale);
        return false;
    }
    // The callers' blocks hold 400 slots; more would also overrun the search buffer.
    if (count > size_t(KveProcessor::MAX_NCC_FEATURES)) {
        AR::Common::logError("nFeatures <= MAX_NCC_FEATURES", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const int w = int(image.info.width), h = int(image.info.height);
    for (size_t i = 0; i < count; ++i) {
        const int px = positions[i].getItem(0), py = positions[i].getItem(1);
        // A position at 6 or less, or at or beyond the width or height, is unusable. In a 640x480
        // image (7, 20) is still accepted and moves to (9, 20), while (6, 20) becomes (-1, -1). An
        // unusable slot gets a record all the same, so that patches, records and results keep the
        // same index.
        const bool invalid = px <= 6 || py <= 6 || px >= w || py >= h;
        const int x = std::max(px, 9), y = std::max(py, 9);
        positions[i] = invalid ? AR::Math::Vec2I(-1, -1) : AR::Math::Vec2I(x, y);
        kveNccSearchInfo& record = mSearchInfo[i];
        record.word[0] = word0(0, x, y);
        // Tracking searches a single window. The other three are cleared, because an earlier
        // stereo batch may have left its start points in this shared buffer.
        for (int k = 1; k < 4; ++k) record.word[k] &= kKeptBits;
    }
    // The accelerator reads memory, not the processor's cache, so the flush must follow the last
    // write to the records and precede the start of the search.
    zorb_mem_cache_clean(mSearchInfo, count * sizeof(kveNccSearchInfo), ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    // Only the searched slots: the accelerator reads no others.
    if (count > 0) std::memcpy(mPatchBuffer, patches, count * sizeof(Patch));
    zorb_mem_cache_clean(mPatchBuffer, count * sizeof(Patch), ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    const int status = kveNcc_Sync(mHandle[nScale], &image, mPatchBuffer, mSearchInfo, uint32_t(count), &mOutput);
    if (status != KVE_SUCCESS) {
        AR_LOG_ERROR("kveNcc_Sync() failed with error code %d", status);
        return false;
    }
    AR_LOG_VERBOSE("KveNcc::run() - exit");
    return true;
}

// Request i and patch i belong together, so both vectors must have been filled in step. The batch
// is not cleared here; its requests remain available for judging the raw results.
bool KveNcc::runStereo(const kveImage& image) {
    AR_LOG_VERBOSE("KveNcc::runStereo() - enter");
    const size_t n = mStereoRightCamPix.size();
    // Both sizes are checked because each vector is copied into its own buffer of 750 entries.
    if (mPatches.size() > size_t(BATCH_CAPACITY) || n > size_t(BATCH_CAPACITY)) {
        AR_LOG_ERROR("KveNcc::runStereo() failed - patches(%zu) more than capacity(%d)", size_t(mPatches.size()),
                     BATCH_CAPACITY);
        return false;
    }
    const int w = int(image.info.width);
    for (size_t i = 0; i < n; ++i) {
        const StereoRightCamPix& request = mStereoRightCamPix[uint32_t(i)];
        const int sx = request.searchStart.getItem(0), sy = request.searchStart.getItem(1);
        // The first window starts 17 pixels left of the prediction, but never below 9: 26 gives 9,
        // and everything up to 25 is set to 9 as well.
        const int xs = sx > 25 ? sx - 17 : 9;
        const int y = std::max(sy, 9);
        int x1 = xs + 11;
        // Windows follow every 11 pixels and are capped at the last column. A prediction of x =
        // 100 gives 83, 94, 105 and 116 in a wide image, but 83, 94, 105 and 109 at a width of
        // 110. Near the right edge several windows may share a start.
        if (x1 >= w) x1 = w - 1;
        int x2 = x1 + 11;
        if (x2 >= w) x2 = w - 1;
        int x3 = x2 + 11;
        if (x3 >= w) x3 = w - 1;
        kveNccSearchInfo& record = mSearchInfo[i];
        // The first window is given in whole pixels together with the mode, the other three in
        // quarter pixels, all on the same row.
        record.word[0] = word0(kStereoMode, xs, y);
        record.word[1] = wordN(record.word[1], x1, y);
        record.word[2] = wordN(record.word[2], x2, y);
        record.word[3] = wordN(record.word[3], x3, y);
    }
    AR_LOG_VERBOSE("KveNcc::runStereo() - patches(%zu) capacity(%d)", size_t(mPatches.size()), BATCH_CAPACITY);
    zorb_mem_cache_clean(mSearchInfo, n * sizeof(kveNccSearchInfo), ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    // Taking the address of element 0 needs at least one patch, so an empty batch is reported and
    // the copy left out.
    if (mPatches.empty()) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else {
        std::memcpy(mPatchBuffer, &mPatches[0], mPatches.size() * sizeof(Patch));
        zorb_mem_cache_clean(mPatchBuffer, mPatches.size() * sizeof(Patch), ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    }
    // Stereo always uses the handle of level 0, so the caller has to pass a level 0 image.
    const int status = kveNcc_Sync(mHandle[0], &image, mPatchBuffer, mSearchInfo, uint32_t(n), &mOutput);
    if (status != KVE_SUCCESS) {
        AR_LOG_ERROR("kveNcc_Sync() failed with error code %d", status);
        return false;
    }
    AR_LOG_VERBOSE("KveNcc::runStereo() - exit");
    return true;
}

// The three vectors are emptied together; a leftover in one would pair the next batch's patches
// with the wrong requests or matches.
void KveNcc::clearMatchingBatchData() {
    mStereoRightCamPix.clear();
    mPatches.clear();
    mMatches.clear();
}

void KveNcc::deInit() {
    AR_LOG_INFO("KveNcc::deInit()");
    // These are copies of the pointers, which is why the members are set to null separately below.
    // The buffers can go before the handles here, since searches run through kveNcc_Sync() and
    // none is still writing once it has returned.
    void* buffers[4] = {mOutput.pPositions, mOutput.pScores, mSearchInfo, mPatchBuffer};
    for (void* buffer : buffers) {
        if (buffer) kveMemFree(mSession, buffer);
    }
    mOutput.pPositions = nullptr;
    mOutput.pScores = nullptr;
    mSearchInfo = nullptr;
    mPatchBuffer = nullptr;
    int status = KVE_SUCCESS;
    for (kveHandle& handle : mHandle) {
        // Levels the pyramid did not have, or that a failed init() never reached, hold no handle.
        if (!handle) continue;
        status = kveDeInitNcc(handle);
        handle = nullptr;
    }
    if (status != KVE_SUCCESS) AR_LOG_ERROR("KveNcc::deInit() failed with error code %d", status);
}

}  // namespace KVE
