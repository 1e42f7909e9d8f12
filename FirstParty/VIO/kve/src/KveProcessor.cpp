/*
 * Runs corner detection, patch tracking and stereo matching on an accelerator, behind a client
 * object that forwards to a private part. Its init opens one session, shares it with the engines
 * and allocates a linear and a ZBFC pyramid per camera. Callers fill the linear levels through
 * getPyramidImg, runZbfcConverter converts them, and the searches work on the converted levels,
 * waiting for a level first when conversion is asynchronous. Stereo requests are gathered in a
 * batch before runStereo. The match views handed back point into engine storage that the next
 * matching call rewrites.
 */
#include "KVE/KveProcessor.h"

#include <cmath>
#include <cstring>

#include "AR/Common/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "KveProcessorImpl.h"
#include "zorb_cache.h"

namespace KVE {

namespace {

constexpr int kMaxOctaves = 3;

// The first result word of a slot holds x in bits 2 to 16 and y in bits 17 to 31, in quarter
// pixels counted from 4. A field of 384 therefore means 384 * 0.25 + 4 = 100.
float wordXY0(uint32_t word, bool y) { return float((word >> (y ? 17 : 2)) & 0x7FFFu) * 0.25f + 4.0f; }
// The other three words of a slot use the same units, but x starts at bit 0 and y at bit 16.
// Decoding them with the layout of the first word would give wrong places.
float wordXYN(uint32_t word, bool y) { return float((word >> (y ? 16 : 0)) & 0x7FFFu) * 0.25f + 4.0f; }

}  // namespace

// ---- private part ----

KveProcessor::PImpl::PImpl() : mNumCameras(0), mSession(nullptr) {}

KveProcessor::PImpl::~PImpl() = default;

// Builds everything in dependency order: session, pyramids, engines, session start. A failure
// after the session was created leaves mSession set, so the destructor still runs deInit and
// releases the pyramids built so far.
bool KveProcessor::PImpl::init(bool stereo, const KveProcessorConfig& config, AR::Math::Vec2I imageSize) {
    mConfig = config;
    mNumCameras = stereo ? 2 : 1;
    AR_LOG_INFO("KveProcessor::PImpl::init() #cameras(%zu)", mNumCameras);
    mSession = kveCreateSession(0, 0);
    if (!mSession) {
        AR_LOG_ERROR("kveCreateSession failed");
        return false;
    }
    AR_LOG_VERBOSE("kveCreateSession success, mSession(%p)", static_cast<void*>(mSession));
    // The engines borrow this handle and do not each open a session, so deInit has to shut them
    // down before the session is deleted.
    mNccProcessor.mSession = mSession;
    mDownScalerProcessor.mSession = mSession;
    mHcdProcessor.mSession = mSession;

    // A null pImage marks a pyramid as not built yet, which setupPyramids tests before it
    // allocates.
    const kvePyramidImage empty = {nullptr, 0, {0, 0}};
    mPyImgs.clear();
    mPyImgsZbfc.clear();
    for (size_t c = 0; c < mNumCameras; ++c) {
        mPyImgs.push_back(empty);
        mPyImgsZbfc.push_back(empty);
    }
    kveImageInfo info;
    std::memset(&info, 0, sizeof(info));
    info.format = KVE_FORMAT_LINEAR_8;
    info.width = uint32_t(imageSize.getItem(0));
    info.height = uint32_t(imageSize.getItem(1));
    info.nPlanes = 1;
    if (!setupPyramids(info)) {
        AR_LOG_ERROR("KVE linear pyramids setup failed");
        return false;
    }
    // The second pass differs only in the format, which is also what makes setupPyramids pick
    // mPyImgsZbfc instead of mPyImgs.
    info.format = KVE_FORMAT_ZBFC;
    if (!setupPyramids(info)) {
        AR_LOG_ERROR("KVE ZBFC pyramids setup failed");
        return false;
    }
    if (!mConfig.bUseDownScaler) {
        AR_LOG_VERBOSE("KVE pyramid scaler init begin");
        AR_LOG_ERROR("KVE pyramid scaler init failed");
        return false;
    }
    AR_LOG_VERBOSE("KVE down scaler init begin");
    if (!mDownScalerProcessor.init(mNumCameras, mConfig.ScalerParams)) {
        AR_LOG_ERROR("KVE down scaler init failed");
        return false;
    }
    AR_LOG_VERBOSE("KVE NCC init begin");
    // Camera 0 can stand for both cameras here, because setupPyramids gives every camera levels of
    // the same size and format.
    if (!mNccProcessor.init(mPyImgsZbfc[0], mNumCameras, mConfig.NccParams)) {
        AR_LOG_ERROR("KVE NCC init failed");
        return false;
    }
    AR_LOG_VERBOSE("KVE HCD init begin");
    if (!mHcdProcessor.init(mPyImgsZbfc[0], mNumCameras, mConfig.HcdParams)) {
        AR_LOG_ERROR("KVE HCD init failed");
        return false;
    }
    AR_LOG_VERBOSE("kveStartSession - begin");
    const int result = kveStartSession(mSession, 0);
    if (result != KVE_SUCCESS) {
        AR_LOG_ERROR("kveStartSession failed. Result(%d)", result);
        return false;
    }
    return true;
}

// Allocates the pyramid of info.format for every camera, each level half the size of the one
// before: 640 x 480 with three octaves gives 640 x 480, 320 x 240 and 160 x 120. When an
// allocation fails, the finished levels stay in place for freePyramids.
bool KveProcessor::PImpl::setupPyramids(const kveImageInfo& info) {
    const int octaves = mConfig.ScalerParams.octaves;
    if (octaves > kMaxOctaves) {
        AR_LOG_ERROR("KveProcessor::PImpl::setupPyramids() - configured octaves out of range [0, %d] : %d",
                     kMaxOctaves, octaves);
        return false;
    }
    // A negative octave count is treated as 0. The pyramid then gets one zeroed image but nOctaves
    // 0, so pImage is not null while every level lookup is still refused.
    const int levels = octaves > 0 ? octaves : 0;
    for (size_t c = 0; c < mNumCameras; ++c) {
        kvePyramidImage& pyramid = info.format == KVE_FORMAT_ZBFC ? mPyImgsZbfc[uint32_t(c)] : mPyImgs[uint32_t(c)];
        // A pyramid that already exists is reported and kept, since overwriting pImage would lose
        // its pixel buffers.
        if (pyramid.pImage) {
            AR_LOG_ERROR("KveProcessor::PImpl::setupPyramids() - mPyImg.pImage is not null");
            continue;
        }
        pyramid.nOctaves = uint32_t(levels);
        // The trailing parentheses zero the array. freePyramids relies on it: after a failed
        // allocation the levels not reached yet have null pPixels and are skipped.
        pyramid.pImage = new kveImage[levels > 0 ? levels : 1]();
        // Another ratio is reported but does not change the result, because the level sizes below
        // come from shifts and so halve each time.
        if (0.5f != mConfig.ScalerParams.ratio) {
            AR::Common::logError("0.5f == mConfig.ScalerParams.ratio", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        for (int i = 0; i < levels; ++i) {
            kveImage& level = pyramid.pImage[i];
            std::memset(&level.info, 0, sizeof(level.info));
            level.info.width = info.width >> i;
            level.info.height = info.height >> i;
            level.info.format = info.format;
            level.info.nPlanes = 1;
            const kveImageInfo& l = level.info;
            AR_LOG_VERBOSE(
                "Before kveQueryImageInfo for linear pyramid imgs: j(%d) W(%d) H(%d) F(%d) WS0(%d) WS1(%d) AS0(%d) "
                "AS1(%d) P(%d)",
                i, int(l.width), int(l.height), int(l.format), int(l.widthStride[0]), int(l.widthStride[1]),
                int(l.alignedSize[0]), int(l.alignedSize[1]), int(l.nPlanes));
            // The strides and aligned sizes were zeroed above and are filled in through the last
            // argument, so this call has to come before the allocation that adds up the aligned
            // sizes.
            const int status = kveQueryImageInfo(level.info.format, level.info.width, level.info.height, &level.info);
            AR_LOG_VERBOSE(
                "After kveQueryImageInfo for linear pyramid imgs: j(%d) status(%d) W(%d) H(%d) F(%d) WS0(%d) WS1(%d) "
                "AS0(%d) AS1(%d) P(%d)",
                i, status, int(l.width), int(l.height), int(l.format), int(l.widthStride[0]), int(l.widthStride[1]),
                int(l.alignedSize[0]), int(l.alignedSize[1]), int(l.nPlanes));
            uint32_t flags = 0;
            level.pPixels = kveMemAlloc(mSession, level.info.alignedSize[0] + level.info.alignedSize[1], &flags);
            if (!level.pPixels) {
                AR_LOG_ERROR("KveProcessor::PImpl::setupPyramids() - kveMemAlloc for image[%d] failed", i);
                return false;
            }
        }
    }
    return true;
}

// Needs a live session, because kveMemFree takes its handle. Pointers are nulled as they are freed
// and the vector is emptied at the end, so a second call finds nothing to release.
void KveProcessor::PImpl::freePyramids(AR::Common::Vector<kvePyramidImage>& pyramids) {
    int status = KVE_SUCCESS;
    for (kvePyramidImage& pyramid : pyramids) {
        if (!pyramid.pImage) continue;
        for (uint32_t i = 0; i < pyramid.nOctaves; ++i) {
            if (!pyramid.pImage[i].pPixels) continue;
            status = kveMemFree(mSession, pyramid.pImage[i].pPixels);
            pyramid.pImage[i].pPixels = nullptr;
        }
        delete[] pyramid.pImage;
        pyramid.pImage = nullptr;
    }
    if (status != KVE_SUCCESS) AR::Common::logError("KVE_SUCCESS == status", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    pyramids.clear();
}

// Takes things down in the reverse of their dependencies: the session stops before the engines and
// buffers it works on go away, and it is deleted last because freeing the pixels still needs it.
// The null handle then tells the destructor that nothing is left to do.
void KveProcessor::PImpl::deInit() {
    if (kveStopSession(mSession) != KVE_SUCCESS) AR_LOG_ERROR("kveStopsession failed");
    if (mConfig.bUseDownScaler) {
        AR_LOG_VERBOSE("mDownScalerProcessor.deinit - begin");
        mDownScalerProcessor.deInit();
        AR_LOG_VERBOSE("mDownScalerProcessor.deinit - end");
    } else {
        AR_LOG_VERBOSE("mPyrScalerProcessor.deinit - begin");
        AR_LOG_VERBOSE("mPyrScalerProcessor.deinit - end");
    }
    AR_LOG_VERBOSE("mNccProcessor.deinit - begin");
    mNccProcessor.deInit();
    AR_LOG_VERBOSE("mNccProcessor.deinit - end");
    AR_LOG_VERBOSE("mHcdProcessor.deinit - begin");
    mHcdProcessor.deInit();
    AR_LOG_VERBOSE("mHcdProcessor.deinit - end");
    freePyramids(mPyImgs);
    freePyramids(mPyImgsZbfc);
    if (kveDeleteSession(mSession) != KVE_SUCCESS) AR_LOG_ERROR("kveDeleteSession failed");
    mSession = nullptr;
}

bool KveProcessor::PImpl::waitForLevel(int camera, int level, const char* before, const char* after) {
    // In synchronous mode there is nothing to wait for and neither line is logged. A failed
    // conversion has then already shown in the return value of runZbfcConverter.
    if (!mConfig.ScalerParams.bAsyncEnable) return true;
    AR_LOG_INFO("%s", before);
    const bool ok = mDownScalerProcessor.waitForLevel(camera, level);
    AR_LOG_INFO("%s", after);
    if (!ok) AR_LOG_ERROR("KveProcessor - DS/ZBFC conversion of camera %d level %d failed", camera, level);
    return ok;
}

const kveImage* KveProcessor::PImpl::zbfcLevel(int camera, int level) const {
    // The camera is checked before it is used as an index, and the short circuit keeps the later
    // terms from reading outside the vector. Negative values are caught before the casts to
    // unsigned types.
    if (camera < 0 || size_t(camera) >= mPyImgsZbfc.size() || level < 0 ||
        uint32_t(level) >= mPyImgsZbfc[uint32_t(camera)].nOctaves || !mPyImgsZbfc[uint32_t(camera)].pImage) {
        AR::Common::logError("camIdx < mNumCameras && nScale < nOctaves", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }
    return &mPyImgsZbfc[uint32_t(camera)].pImage[level];
}

// Level 2 and above share one threshold. A negative level would get the one of level 0, but the
// detection calls pass through zbfcLevel first, which refuses it.
int KveProcessor::PImpl::hcdThreshold(int level) const {
    if (level <= 0) return mConfig.HcdParams.ThresholdL0;
    if (level == 1) return mConfig.HcdParams.ThresholdL1;
    return mConfig.HcdParams.ThresholdL2;
}

// ---- client ----

KveProcessor::StereoResult::StereoResult(int good, AR::Common::ArrayView<const Match> matchView,
                                         AR::Common::ArrayView<const StereoRightCamPix> searchView)
    : numGood(good), matches(matchView), searchInfo(searchView) {
    // Entry i of both views belongs to the same request, so a caller can walk them with one index.
    // runStereo hands over either the whole batch or two empty views.
    AR_ASSERT(matches.size() == searchInfo.size());
}

KveProcessor::KveProcessor() : impl(new PImpl()) {}

KveProcessor::~KveProcessor() {
    // The handle is null when init was not called, or when creating the session failed, and then
    // there is nothing to tear down.
    if (impl->mSession) {
        impl->deInit();
    } else {
        AR_LOG_VERBOSE("KveProcessor::~KveProcessor() - session handle is null, return");
    }
    delete impl;
}

bool KveProcessor::init(bool stereo, const KveProcessorConfig& config, AR::Math::Vec2I imageSize) {
    return impl->init(stereo, config, imageSize);
}

const KveProcessorConfig& KveProcessor::getConfig() const { return impl->mConfig; }

// Gives a view of a linear level, or an empty view for a camera or level outside the pyramids.
// Pixels written through it are what runZbfcConverter converts, so they must be written before
// that call, and the view must not be used once deInit has freed the level.
AR::CV::Image8 KveProcessor::getPyramidImg(size_t camera, size_t level) const {
    AR::CV::Image8 view;
    AR_ASSERT(camera < impl->mNumCameras);
    if (!(camera < impl->mNumCameras) || camera >= impl->mPyImgs.size()) return view;
    const kvePyramidImage& pyramid = impl->mPyImgs[uint32_t(camera)];
    AR_ASSERT(level < pyramid.nOctaves);
    if (!(level < pyramid.nOctaves) || !pyramid.pImage) return view;
    const kveImage& image = pyramid.pImage[level];
    const AR::Common::SmartPtr<AR::Common::Image> source = AR::Common::Image::create(
        AR::Common::Image::Size(int(image.info.width), int(image.info.height)), AR::Common::PIXEL_FORMAT_GRAYSCALE,
        image.pPixels, int(image.info.widthStride[0]));
    view.set(source.get());
    return view;
}

// Converts every level of every camera and stops at the first error, leaving the remaining levels
// as they were. With bAsyncEnable, true does not yet mean that the results are ready; readers wait
// for their own level through waitForLevel.
bool KveProcessor::runZbfcConverter() {
    for (size_t c = 0; c < impl->mNumCameras; ++c) {
        if (c >= impl->mPyImgs.size() || !impl->mPyImgs[uint32_t(c)].pImage ||
            !impl->mPyImgsZbfc[uint32_t(c)].pImage) {
            AR_LOG_ERROR("KveProcessor::runZbfcConverter() - mPyImgs.pImage or mPyImgsZbfc.pImage == nullptr");
            return false;
        }
        kvePyramidImage& linear = impl->mPyImgs[uint32_t(c)];
        kvePyramidImage& zbfc = impl->mPyImgsZbfc[uint32_t(c)];
        for (uint32_t i = 0; i < linear.nOctaves; ++i) {
            AR_LOG_INFO("KveProcessor::runZbfcConverter() - cache flush DS input image imgidx(%d) level(%d)", int(c),
                        int(i));
            // Pixels written by the CPU may still sit in its data cache. They have to reach memory
            // before the accelerator reads the buffer, or it could convert old contents.
            zorb_mem_cache_clean(linear.pImage[i].pPixels, linear.pImage[i].info.alignedSize[0], ZORB_CACHE_OP_FLUSH,
                                 ZORB_CACHE_DATA);
            AR_LOG_INFO("KveDownScaler::runSingleOutput(), level %d", int(i));
            const int status =
                impl->mDownScalerProcessor.runSingleOutput(linear.pImage[i], zbfc.pImage[i], int(c), int(i));
            if (status != KVE_SUCCESS) {
                AR_LOG_ERROR("runSingleOutput() failed with error code %d", status);
                return false;
            }
        }
    }
    return true;
}

void KveProcessor::waitForZbfcConverter() {
    if (!impl->mConfig.ScalerParams.bAsyncEnable) return;
    for (size_t c = 0; c < impl->mNumCameras && c < impl->mPyImgs.size(); ++c) {
        // A level never converted returns at once; a failed run has been reported by its reader.
        for (uint32_t i = 0; i < impl->mPyImgs[uint32_t(c)].nOctaves; ++i)
            impl->mDownScalerProcessor.waitForLevel(int(c), int(i));
    }
}

// Starts a detection whose corners are collected later by runHcd with bIsCallerAsync set. Despite
// its name it can block, because the ZBFC level has to be complete before the detector may read
// it.
void KveProcessor::runHcdAsync(int nScale, int camIdx) {
    AR_LOG_INFO("KveProcessor::runHcdAsync() - enter : nScale(%d) camIdx(%d)", nScale, camIdx);
    const kveImage* image = impl->zbfcLevel(camIdx, nScale);
    if (!image) return;
    if (!impl->waitForLevel(camIdx, nScale, "KveProcessor::runHcdAsync() - wait here till DS/ZBFC is done...",
                            "KveProcessor::runHcdAsync() - DS/ZBFC results ready. out of wait.")) {
        // The detection's collector must fail too rather than wait for a run never started.
        const int index = impl->mHcdProcessor.indexOf(nScale, camIdx);
        if (index >= 0) {
            // prepare comes first because it waits for an earlier run and clears its mark.
            // startFailed then stores the error and signals, so the collector's wait returns false
            // at once.
            impl->mHcdProcessor.mSynchronizers[index].prepare();
            impl->mHcdProcessor.mSynchronizers[index].startFailed(KVE_ERROR);
        }
        return;
    }
    impl->mHcdProcessor.runAsync(*image, impl->hcdThreshold(nScale), nScale, camIdx);
}

// Appends the accepted corners to keypoints without clearing it and returns how many were added. A
// return of 0 stands for a failure as well as for a level without corners. A null mask lets every
// position through.
int KveProcessor::runHcd(int nScale, AR::CV::FASTHarris::KeypointVector& keypoints, const AR::CV::Image8* mask,
                         bool bIsCallerAsync, int camIdx) {
    AR_LOG_INFO("KveProcessor::runHcd() - enter : camIdx(%d) nScale(%d) mask(%p) bIsCallerAsync(%d)", camIdx, nScale,
                static_cast<const void*>(mask), int(bIsCallerAsync));
    const kveImage* image = impl->zbfcLevel(camIdx, nScale);
    if (!image) return 0;
    if (!impl->waitForLevel(camIdx, nScale, "KveProcessor::runHcd() - wait here till DS/ZBFC is done...",
                            "KveProcessor::runHcd() - DS/ZBFC results ready. out of wait.")) {
        return 0;
    }
    const int n = impl->mHcdProcessor.run(*image, impl->hcdThreshold(nScale), nScale, bIsCallerAsync, camIdx);
    if (n == 0) return 0;
    const int index = impl->mHcdProcessor.indexOf(nScale, camIdx);
    const kveFeaturePoint* entries = impl->mHcdProcessor.mOutput[index].pFeaturePoints;
    // The level's size from level 0: the corners must lie inside it.
    const kveImage& level0 = impl->mPyImgs[0].pImage[0];
    // The same shifts as in setupPyramids, so the sizes agree: 640 x 480 at level 2 gives 160 x
    // 120. Camera 0 serves for either camera, as their levels have equal sizes.
    const int width = int(level0.info.width) >> nScale, height = int(level0.info.height) >> nScale;
    const int maskWidth = mask ? mask->size().getItem(0) : 0, maskHeight = mask ? mask->size().getItem(1) : 0;
    int appended = 0;
    for (int i = 0; i < n; ++i) {
        const kveFeaturePoint& entry = entries[i];
        const int x = entry.x, y = entry.y;
        if (entry.score == 0 || x >= width || y >= height) continue;
        if (mask) {
            // A mask that does not cover the level is never read outside; such corners are dropped.
            if (x >= maskWidth || y >= maskHeight || !mask->pixels()) {
                AR::Common::logError("mask position inside the mask", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                continue;
            }
            // A nonzero mask byte suppresses the corner. Rows are stepped by the buffer width,
            // which may exceed the visible width: in a buffer 176 wide, (5, 2) is byte 2 * 176 + 5
            // = 357.
            if (mask->pixels()[ptrdiff_t(y) * mask->bufferSize().getItem(0) + x] != 0) continue;
        }
        AR::CV::FASTHarris::Keypoint keypoint;
        keypoint.pos = AR::Math::Vec2I(x, y);
        // Both halves become -1, as no cell is worked out here.
        keypoint.cell = AR::Math::Vec2S(short(0xFFFF), short(0xFFFF));
        // Widening comes before the multiplication, so a score of 20000 gives 80000, which 16 bits
        // could not hold.
        keypoint.score = int32_t(entry.score) * 4;
        keypoints.push_back(keypoint);
        ++appended;
    }
    return appended;
}

// Searches for patch i around positions[i] and returns one match per slot, good or not. The
// positions are also output: the engine moves those too near the border inwards and sets unusable
// ones to (-1, -1). The returned view is valid until the next runNcc or runStereo.
KveProcessor::NCCResult KveProcessor::runNcc(int nScale, Patch* patches, AR::Math::Vec2I* positions, float minScore,
                                             int nFeatures, int camIdx) {
    NCCResult result = {0, AR::Common::ArrayView<const Match>()};
    const kveImage* image = impl->zbfcLevel(camIdx, nScale);
    // A negative count has to be refused here, since the cast to size_t below would turn it into a
    // huge one.
    if (!image || nFeatures < 0) return result;
    AR_LOG_VERBOSE("KveProcessor::runNcc() - nScale(%d) Patch(%d x %d) minScore(%f) nFeatures(%d)", nScale, 8, 8,
                   double(minScore), nFeatures);
    if (!impl->waitForLevel(camIdx, nScale, "KveProcessor::runNcc() - wait here till DS/ZBFC is done...",
                            "KveProcessor::runNcc() - DS/ZBFC results ready. out of wait.")) {
        return result;
    }
    KveNcc& ncc = impl->mNccProcessor;
    if (!ncc.run(*image, patches, positions, size_t(nFeatures), nScale, camIdx)) return result;
    ncc.mMatches.clear();
    // A result of another length than the request cannot be paired slot by slot.
    if (ncc.mOutput.nBestPositionSize != uint32_t(nFeatures)) {
        AR::Common::logError("results.nBestPositionSize == (uint32_t)nFeatures", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        return result;
    }
    const float w = float(image->info.width), h = float(image->info.height);
    for (uint32_t i = 0; i < ncc.mOutput.nBestPositionSize; ++i) {
        // Each slot owns four scores and four positions, of which tracking reads the first. Scores
        // come in sixteenths, so 1440 means 90.
        float s = float(ncc.mOutput.pScores[4 * i]) / 16.0f;
        // Values above 1024 count as no match: 16400 gives 1025 and becomes 0, while 16384 gives
        // exactly 1024 and is kept.
        if (s > 1024.0f) s = 0.0f;
        const uint32_t word = ncc.mOutput.pPositions[4 * i];
        const float x = wordXY0(word, false), y = wordXY0(word, true);
        // The score must be above the minimum, so 85 fails against 85. The position test drops
        // slots the engine marked as unusable, whatever score came back for them.
        const bool good = s > minScore && x >= 0.0f && x < w && y >= 0.0f && y < h && positions[i].getItem(0) > -1;
        const Match match = {x, y, good ? s : 0.0f, int32_t(i), uint8_t(good ? 0 : 1)};
        // Bad slots are stored too, with score 0 and status 1, so that matches[i] still belongs to
        // patches[i].
        ncc.mMatches.push_back(match);
        if (good) ++result.numGood;
    }
    result.matches = AR::Common::ArrayView<const Match>(ncc.mMatches.begin(), ncc.mMatches.size());
    return result;
}

// Matches the gathered batch against level 0 of the given camera. Each request is searched in four
// windows, and the best of the four is judged by the status rules below. The batch itself is left
// untouched, so it must be cleared before the next one is gathered.
KveProcessor::StereoResult KveProcessor::runStereo(int camIdx, int minScore) {
    const StereoResult failed(0, AR::Common::ArrayView<const Match>(),
                              AR::Common::ArrayView<const StereoRightCamPix>());
    const kveImage* image = impl->zbfcLevel(camIdx, 0);
    KveNcc& ncc = impl->mNccProcessor;
    // Emptied before the first check, so a failing call leaves no matches of an earlier run
    // behind.
    ncc.mMatches.clear();
    if (!image) return failed;
    if (!impl->waitForLevel(camIdx, 0, "KveProcessor::runStereo() - wait here till DS/ZBFC is done...",
                            "KveProcessor::runStereo() - DS/ZBFC results ready. out of wait.")) {
        return failed;
    }
    if (!ncc.runStereo(*image)) return failed;
    if (ncc.mOutput.nBestPositionSize != ncc.mStereoRightCamPix.size()) {
        AR::Common::logError("results.nBestPositionSize == impl->mNccProcessor.mStereoRightCamPix.size()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
        return failed;
    }
    const float w = float(image->info.width), h = float(image->info.height);
    int good = 0;
    for (uint32_t i = 0; i < ncc.mOutput.nBestPositionSize; ++i) {
        float s[4];
        float px[4], py[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = float(ncc.mOutput.pScores[4 * i + uint32_t(k)]) / 16.0f;
            const uint32_t word = ncc.mOutput.pPositions[4 * i + uint32_t(k)];
            px[k] = k == 0 ? wordXY0(word, false) : wordXYN(word, false);
            py[k] = k == 0 ? wordXY0(word, true) : wordXYN(word, true);
        }
        // The runner-up starts at 0, so only a positive score can take that place. With 95, 100,
        // 50, 40 the 95 leads first, moves to second when 100 arrives, and the result is best 100
        // and second 95.
        float best = -1000.0f, second = 0.0f;
        int bestIdx = 0, secondIdx = 0;
        for (int k = 0; k < 4; ++k) {
            if (s[k] > best) {
                if (best > second) {
                    second = best;
                    secondIdx = bestIdx;
                }
                best = s[k];
                bestIdx = k;
            } else if (s[k] > second) {
                second = s[k];
                secondIdx = k;
            }
        }
        const float x = px[bestIdx], y = py[bestIdx];
        const StereoRightCamPix& request = ncc.mStereoRightCamPix[i];
        float score = best;
        uint8_t status;
        if (float(minScore) > best) {
            status = 1;
        } else if (best - second < 8.0f &&
                   (std::fabs(px[bestIdx] - px[secondIdx]) > 2.0f || std::fabs(py[bestIdx] - py[secondIdx]) > 2.0f)) {
            // Two nearly equal scores at different places are ambiguous. 100 at x 110 against 95
            // at x 113 ends here, while 95 at x 111 is taken as the same peak and 91 at x 113 is
            // far enough below.
            status = 2;
            score = 0.0f;
        } else if (x < request.xRange.getItem(0) - 1.0f || x > request.xRange.getItem(1) + 1.0f ||
                   y < request.yRange.getItem(0) - 3.0f || y > request.yRange.getItem(1) + 3.0f) {
            // The result may leave the requested range by 1 pixel in x and 3 rows in y. For an x
            // range of 100 to 120, 99 passes and 98.75 is refused. The score is kept, unlike in
            // the ambiguous case.
            status = 3;
        } else {
            // The tolerance can reach past the image, so its bounds are tested as well: a range
            // ending at 639 lets 640 through above, which is outside a width of 640.
            status = (x >= 0.0f && x < w && y >= 0.0f && y < h) ? 0 : 3;
        }
        // featureIdx is the caller's own number from the request, whereas runNcc stores the slot
        // number.
        const Match match = {x, y, score, request.featureIdx, status};
        ncc.mMatches.push_back(match);
        if (status == 0) ++good;
    }
    return StereoResult(good, AR::Common::ArrayView<const Match>(ncc.mMatches.begin(), ncc.mMatches.size()),
                        AR::Common::ArrayView<const StereoRightCamPix>(ncc.mStereoRightCamPix.begin(),
                                                                       ncc.mStereoRightCamPix.size()));
}

void KveProcessor::clearStereoMatchData() { impl->mNccProcessor.clearMatchingBatchData(); }

// Queues one request for runStereo. The patch and its search data go into two vectors that must
// grow together, because results are paired with requests by index.
void KveProcessor::addStereoMatchData(int featureIdx, const Patch& patch, const AR::Math::Vec2I& searchStart,
                                      const AR::Math::Vec2I& xRange, const AR::Math::Vec2I& yRange,
                                      const AR::Math::Vec2F& rightCamMin, const AR::Math::Vec2F& rightCamMax,
                                      const AR::Math::Vec2F& rightCamInf) {
    KveNcc& ncc = impl->mNccProcessor;
    // A full batch drops the request before either vector changes, so they keep equal lengths. The
    // caller gets no return value but can compare getBatchFeatureNumber.
    if (ncc.mPatches.size() >= uint32_t(KveNcc::BATCH_CAPACITY)) {
        AR::Common::logError("current_size<MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    ncc.mPatches.push_back(patch);
    StereoRightCamPix request;
    request.featureIdx = featureIdx;
    request.searchStart = searchStart;
    // Kept as floats because runStereo compares them with quarter pixel positions and adds its
    // tolerances.
    request.xRange = AR::Math::Vec2F(float(xRange.getItem(0)), float(xRange.getItem(1)));
    request.yRange = AR::Math::Vec2F(float(yRange.getItem(0)), float(yRange.getItem(1)));
    request.rightCamMin = rightCamMin;
    request.rightCamMax = rightCamMax;
    request.rightCamInf = rightCamInf;
    ncc.mStereoRightCamPix.push_back(request);
}

size_t KveProcessor::getBatchFeatureNumber() const { return impl->mNccProcessor.mPatches.size(); }

bool KveProcessor::registerBuffer(int, void*, uint32_t) {
    // The arguments are not used; the answer only tells whether a session exists.
    if (impl && impl->mSession) return true;
    AR_LOG_ERROR("KveProcessor::registerBuffer() failed");
    return false;
}

bool KveProcessor::deregisterBuffer(int, void*, uint32_t) {
    if (impl && impl->mSession) return true;
    AR_LOG_ERROR("KveProcessor::deregisterBuffer() failed - impl or session handle is null");
    return false;
}

}  // namespace KVE
