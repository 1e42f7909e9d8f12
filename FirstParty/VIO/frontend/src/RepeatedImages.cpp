/*
 * Finds cameras that deliver the same picture twice in a row and supplies black images to use in
 * their place. For each frame compare must run first: it checks each camera's image against a kept
 * copy of the last one and updates the flags and repeat counts per camera. firstRepeatOfEvery and
 * darkInPlaceOfRepeated rely on that result, so they need the same images that compare saw.
 * darkInPlaceOfRepeated raises the dark frame count, and compare reads and clears it when the run
 * of repeats ends.
 */
#include "VIO/frontend/RepeatedImages.h"

#include <cstring>

#include "AR/Common/Logger.h"

namespace VIO {

namespace {

bool sameSize(const AR::CV::Image8& a, const AR::CV::Image8& b) {
    return a.size().getItem(0) == b.size().getItem(0) && a.size().getItem(1) == b.size().getItem(1);
}

}  // namespace

bool RepeatedImages::compare(const ImgPtrVector& images) {
    bool any = false;
    for (uint32_t c = 0; c < MAX_CAMERAS; ++c) {
        const ImgPtrVector::Image8* image = c < images.size() ? images[c] : nullptr;
        Camera& camera = mCameras[c];
        camera.repeated = image && repeatsLast(camera, *image);
        // Saved before the reset below, because the warning reports how long the run was that ends
        // now.
        const int32_t repeats = camera.repeats;
        camera.repeats = camera.repeated ? repeats + 1 : 0;
        // A gap breaks the sequence: the next image of this camera counts as new even if it equals
        // the one before the gap.
        if (!image) camera.kept = false;
        any = any || camera.repeated;
        // The count is of the repeats, a first one carried without a stand-in too.
        if (!camera.repeated && mDarkFrames[c] > 0) {
            if (camera.stuckSaid) {
                AR_LOG_WARNING("Camera %u sends new images again after %d repeated ones", unsigned(c), int(repeats));
            } else if (!camera.singleSaid) {
                // A camera slower than the others repeats single images frame
                // after frame: said once, not twice a frame.
                AR_LOG_WARNING("Camera %u repeated an image once while the device turned: a dark image stood in "
                               "(single repeats are not reported again)",
                               unsigned(c));
                camera.singleSaid = true;
            }
            camera.stuckSaid = false;
            mDarkFrames[c] = 0;
        }
    }
    return any;
}

// True only if each camera with an image is at exactly its first repeat: counts of 1 and 1 give
// true, 1 and 2 or 1 and 0 give false. Cameras without an image are skipped, and with no image at
// all the result is false.
bool RepeatedImages::firstRepeatOfEvery(const ImgPtrVector& images) const {
    bool any = false;
    for (uint32_t c = 0; c < MAX_CAMERAS && c < images.size(); ++c) {
        if (!images[c]) continue;
        if (mCameras[c].repeats != 1) return false;
        any = true;
    }
    return any;
}

// The result refers to a member that the next call overwrites. Cameras that did not repeat keep
// the pointer they came with.
const ImgPtrVector& RepeatedImages::darkInPlaceOfRepeated(const ImgPtrVector& images) {
    mImages = images;
    for (uint32_t c = 0; c < MAX_CAMERAS && c < images.size(); ++c) {
        Camera& camera = mCameras[c];
        if (!camera.repeated || !images[c]) continue;
        ++mDarkFrames[c];
        // Stuck: a second repeat in a row.
        if (camera.repeats >= 2 && !camera.stuckSaid) {
            AR_LOG_WARNING("%fs: camera %u repeats its last image while the device turns: a dark image stands in",
                           double(images[c]->getDataTimestamp().getAsNanoSeconds()) * 1e-9, unsigned(c));
            camera.stuckSaid = true;
        }
        // Without room for the stand-in the frame keeps its image.
        const AR::CV::Image8* dark = darkInPlaceOf(camera, *images[c]);
        if (dark) mImages[c] = dark;
    }
    return mImages;
}

bool RepeatedImages::repeatsLast(Camera& camera, const AR::CV::Image8& image) {
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    if (!image.pixels() || width <= 0 || height <= 0) {
        camera.kept = false;
        return false;
    }
    // Compares row by row and only the visible width, so padding bytes and different strides do
    // not matter. It stops at the first row that differs.
    bool same = camera.kept && sameSize(camera.last, image);
    for (int y = 0; same && y < height; ++y)
        same = std::memcmp(camera.last.pixels(0, y), image.pixels(0, y), size_t(width)) == 0;
    if (same) return true;
    // The kept buffer is reused while the image fits it.
    camera.last.copyPixels(image.pixels(), image.size(), image.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    camera.kept = camera.last.pixels() != nullptr;
    return false;
}

// The zeros are written only when the buffer is allocated for a new size; later calls change just
// the timestamp. The buffer belongs to the camera, so the pointer handed out last time shows the
// new timestamp too.
const AR::CV::Image8* RepeatedImages::darkInPlaceOf(Camera& camera, const AR::CV::Image8& image) {
    if (!sameSize(camera.dark, image) || !camera.dark.pixels()) {
        if (!camera.dark.allocPixels(image.size(), AR::Common::MEMORY_ALIGNMENT_16)) return nullptr;
        for (int y = 0; y < image.size().getItem(1); ++y)
            std::memset(camera.dark.pixels(0, y), 0, size_t(image.size().getItem(0)));
    }
    camera.dark.setDataTimestamp(image.getDataTimestamp());
    return &camera.dark;
}

}  // namespace VIO
