/*
 * Keeps one image pyramid per camera and refills the set for each frame. Both setImages overloads
 * first call setup, which creates the pyramids once, then set each pyramid's levels, scale and
 * acceleration and pass the image to setPyramidImage. Readers afterwards find a camera's pyramid
 * by its index and can ask isAvailable whether it is usable.
 */
#include "VIO/common/ImgPyramids.h"

#include <atomic>
#include <utility>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"

namespace VIO {

namespace {

// Each warning once per process: a stereo source feeding a mono configuration
// would otherwise write one per frame.
std::atomic<bool> g_taskWarningShown{false};
std::atomic<bool> g_stereoWarningShown{false};

constexpr uint32_t kMaxLevels = 8;

// The sign is tested before the cast, which would turn a negative count into a huge one. So -1
// gives 0, 3 stays 3 and 12 is cut to 8.
uint32_t cappedLevels(int levels) {
    if (levels <= 0) return 0;
    return uint32_t(levels) < kMaxLevels ? uint32_t(levels) : kMaxLevels;
}

}  // namespace

// The flags belong to the process, so this brings the warnings back for every ImgPyramids object.
void ImgPyramids::resetWarningsForTesting() {
    g_taskWarningShown.store(false);
    g_stereoWarningShown.store(false);
}

void ImgPyramids::setup(const int numPyramids) {
    AR_ASSERT(numPyramids > 0);
    // Pyramids that exist are kept, so the first successful call fixes their number: after
    // setup(1), a call of setup(2) still leaves one.
    if (numPyramids <= 0 || mImgPyrVector.size() != 0) return;
    mImgPyrVector.resize(uint32_t(numPyramids));
    for (uint32_t i = 0; i < mImgPyrVector.size(); ++i) {
        ImgPyramid8UWithIdx* pyramid = new ImgPyramid8UWithIdx(int32_t(i));
        // Four levels and scale 0.5 are starting values; setImages sets both again for the cameras
        // it handles.
        pyramid->setNumLevels(4);
        pyramid->setScale(0.5f);
        mImgPyrVector[i] = pyramid;
    }
}

// The caller must have checked imageIdx, since it is used here as it is. The checks that follow
// setImage log what they find and do not undo the assignment.
void ImgPyramids::setPyramidImage(int imageIdx, const AR::CV::Image<unsigned char>& im) {
    ImgPyramid8UWithIdx& pyramid = *mImgPyrVector[uint32_t(imageIdx)];
    pyramid.setImage(im, false, AR::Common::MEMORY_ALIGNMENT_16);
    if (!(im.getDataTimestamp() == pyramid.getDataTimestamp()))
        AR::Common::logError("im->getDataTimestamp() == mImgPyrVector[imageIdx]->getDataTimestamp().data()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    if (!(im.bufferSize().getItem(0) > 0 && im.bufferSize().getItem(1) > 0))
        AR::Common::logError("im->bufferSize()(0) > 0 && im->bufferSize()(1) > 0", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    if (!im.pixels()) AR::Common::logError("im->pixels()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // Level 0 is asked for when there is at least one level. Otherwise the pointer stays null and
    // both checks below report it.
    const AR::CV::Image<unsigned char>* level0 = pyramid.numLevels() > 0 ? &pyramid.level(0) : nullptr;
    if (!(level0 && level0->bufferSize().getItem(0) > 0 && level0->bufferSize().getItem(1) > 0))
        AR::Common::logError(
            "mImgPyrVector[imageIdx]->level(0).bufferSize()(0) > 0 && "
            "mImgPyrVector[imageIdx]->level(0).bufferSize()(1) > 0",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!(level0 && level0->pixels()))
        AR::Common::logError("mImgPyrVector[imageIdx]->level(0).pixels()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

void ImgPyramids::setImages(const ImgPtrVector& images, const TaskPerCameraVector& tasks, bool accelerated) {
    uint32_t numImagesToUse = 0;
    // A task with no levels wants no image, so it does not count towards the number of pyramids.
    for (const TaskPerCamera& task : tasks) numImagesToUse += task.numLevels > 0 ? 1 : 0;
    if (numImagesToUse > images.size())
        AR::Common::logError("images.numImages() >= numImagesToUse", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    setup(int(numImagesToUse));
    // The surplus is tested first, so the flag stays unset while the counts match. exchange
    // returns the old value, which lets one thread alone write the warning.
    if (images.size() > numImagesToUse && !g_taskWarningShown.exchange(true)) {
        AR_LOG_WARNING("ImgPyramids::setImages: %zu images loaded, but only %zu will be passed to VIO because "
                       "useStereoVIO=false",
                       size_t(images.size()), size_t(numImagesToUse));
    }
    for (const TaskPerCamera& task : tasks) {
        const int imageIdx = task.cameraIdx;
        const AR::CV::Image<unsigned char>* im = images[uint32_t(imageIdx)];
        // The number of pyramids comes from the active tasks, but the slot is picked by camera
        // index, so active cameras should be numbered from 0 without gaps. With one pyramid,
        // camera 1 fails the test 1 >= 2 and its task is skipped.
        if (!(imageIdx >= 0 && mImgPyrVector.size() >= size_t(imageIdx + 1))) {
            AR::Common::logError("mImgPyrVector.size() >= size_t(imageIdx + 1)", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
            continue;
        }
        ImgPyramid8UWithIdx& pyramid = *mImgPyrVector[uint32_t(imageIdx)];
        pyramid.setNumLevels(cappedLevels(task.numLevels));
        pyramid.setScale(0.5f);
        pyramid.setAccelerated(accelerated);
        if (!im) {
            AR_LOG_WARNING("ImgPyramids::setImages() - camera %d image pointer %p", imageIdx,
                           static_cast<const void*>(im));
            // An emptied level 0 takes the camera out of this frame.
            if (pyramid.numLevels() > 0) pyramid.level(0) = AR::CV::Image<unsigned char>();
            continue;
        }
        setPyramidImage(imageIdx, *im);
    }
}

void ImgPyramids::setImages(const ImgPtrVector& images, const bool useStereoVIO, const int numLevels) {
    const uint32_t numImagesToUse = useStereoVIO ? images.size() : 1;
    setup(int(numImagesToUse));
    if (images.size() > numImagesToUse) {
        AR_ASSERT(numImagesToUse==1 && !useStereoVIO);
        if (!g_stereoWarningShown.exchange(true)) {
            AR_LOG_WARNING("ImgPyramids::setImages: %zu images loaded, but only 1 will be passed to VIO because "
                           "useStereoVIO=false",
                           size_t(images.size()));
        }
    }
    // The second bound matters when an earlier call made fewer pyramids than this frame has
    // images, because setup does not add any.
    for (uint32_t i = 0; i < numImagesToUse && i < mImgPyrVector.size(); ++i) {
        const AR::CV::Image<unsigned char>* im = i < images.size() ? images[i] : nullptr;
        int levels = 0;
        if (im) {
            const int width = im->size().getItem(0);
            const int height = im->size().getItem(1);
            const int larger = width > height ? width : height;
            // A 1280 by 720 image may have 5 levels and a 640 by 480 one 4; a side of exactly 800
            // still gives 4. getTrackingLevels repeats this rule, so the two must change together.
            const int cap = larger > 800 ? 5 : 4;
            levels = numLevels < cap ? numLevels : cap;
        }
        ImgPyramid8UWithIdx& pyramid = *mImgPyrVector[i];
        // Without an image levels is still 0, so the pyramid is set to no levels and gets no new
        // pixels.
        pyramid.setNumLevels(cappedLevels(levels));
        pyramid.setScale(0.5f);
        pyramid.setAccelerated(false);
        if (im) setPyramidImage(int(i), *im);
    }
}

uint32_t ImgPyramids::numValidImgPyramids() const {
    uint32_t n = 0;
    // The condition covers the whole && expression, so an empty slot adds 0 and is not
    // dereferenced.
    for (const PyramidPtr& p : mImgPyrVector) n += p && p->isAvailable() ? 1 : 0;
    return n;
}

bool ImgPyramids::isAvailable(int cameraIdx) const {
    if (cameraIdx < 0 || uint32_t(cameraIdx) >= mImgPyrVector.size()) return false;
    const PyramidPtr& p = mImgPyrVector[uint32_t(cameraIdx)];
    return p && p->isAvailable();
}

const ImgPyramid8UWithIdx& ImgPyramids::getImgPyramid(int cameraIdx) const {
    AR_ASSERT(isAvailable(cameraIdx));
    // An existing pyramid is returned even when it is not available and the assertion above has
    // reported it. The shared empty one stands in for an index out of range or an empty slot.
    if (cameraIdx >= 0 && uint32_t(cameraIdx) < mImgPyrVector.size() && mImgPyrVector[uint32_t(cameraIdx)])
        return *mImgPyrVector[uint32_t(cameraIdx)];
    // A camera without a pyramid reads as an empty one.
    static const ImgPyramid8UWithIdx empty(-1);
    return empty;
}

// The first available camera in index order decides; the stamps of the others are not compared
// with it. With none available the result is UNINIT_TIMESTAMP.
AR::Common::TimeStamp ImgPyramids::getTimestamp() const {
    for (const PyramidPtr& p : mImgPyrVector) {
        if (p && p->isAvailable()) return p->getDataTimestamp();
    }
    AR_ASSERT(0);
    return AR::Common::UNINIT_TIMESTAMP;
}

// With a = 1280 and c = 6 the result is 5, with a = 640 it is 4, and c = 2 comes back unchanged.
int ImgPyramids::getTrackingLevels(int a, int b, int c) const {
    (void)b;
    const int cap = a > 800 ? 5 : 4;
    return c < cap ? c : cap;
}

ImgPyramids ImgPyramids::makeEmpty1CamImgPyramidForTesting() {
    ImgPyramids set;
    AR::CV::Image<unsigned char> testImage;
    ImgPtrVector images(1);
    if (testImage.allocPixels(AR::CV::PixelPos(100, 100), AR::Common::MEMORY_ALIGNMENT_16)) {
        const AR::CV::PixelPos& buffer = testImage.bufferSize();
        // The fill covers the whole buffer, which may be larger than the 100 by 100 image because
        // of alignment.
        for (int i = 0; i < buffer.getItem(0) * buffer.getItem(1); ++i) testImage.pixels()[i] = 99;
        testImage.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(99));
        images.addImage(0, &testImage);
    }
    // The stereo flag makes the image count follow images.size(), here 1. The larger side of 100
    // allows 4 levels, so the 3 asked for are kept. If the allocation failed, images[0] is null
    // and the set is returned without a usable image.
    set.setImages(images, true, 3);
    if (images[0]) {
        // Level 0 takes over the pixels it refers to, so the set outlives the image.
        AR_ASSERT(testImage.isOwner());
        set.mImgPyrVector[0]->level(0) = std::move(testImage);
        AR_ASSERT(!testImage.isOwner());
    }
    return set;
}

}  // namespace VIO
