// Tells a camera stream that hands over its last image again (a stuck stream:
// the same buffer delivered frame after frame), and stands a dark image of the
// same size in for it. A repeated image keeps the features where they were
// while the device moves; a tracker takes that for the device holding still,
// and its updates pull the pose off the motion at full quality. A dark image
// is what the trackers already cope with: nothing tracked, the IMU carries the
// pose and the quality says so.
//
// A still scene can repeat itself pixel for pixel (a noise-free render), so
// the caller decides, from the gyroscope, whether a repeat is a stuck stream.
// The kept copies and the stand-ins grow only when the images do: a frame
// allocates nothing once the first images of its size are seen.
#ifndef VIO_REPEATEDIMAGES_H
#define VIO_REPEATEDIMAGES_H

#include <cstdint>

#include "AR/CV/Image/Image.h"
#include "VIO/common/ImgPtrVector.h"

namespace VIO {

class RepeatedImages {
public:
    static const uint32_t MAX_CAMERAS = 2;

    // Compares each camera's image with the one it gave last time and keeps it
    // for the next frame; true when any camera repeats its last image.
    bool compare(const ImgPtrVector& images);
    // The images of the last compare() with a black image (its size and time
    // stamp) in place of each repeated one; valid until the next compare().
    const ImgPtrVector& darkInPlaceOfRepeated(const ImgPtrVector& images);
    // How many frames in a row camera has been given a dark image.
    int32_t darkFrames(uint32_t camera) const { return camera < MAX_CAMERAS ? mDarkFrames[camera] : 0; }
    // True when, at the last compare(), every camera of images repeated the
    // image it gave the frame before, and none had repeated it before that:
    // a frame that shows nothing new (a camera filled up to the frame rate
    // with its last image), not yet a stuck stream.
    bool firstRepeatOfEvery(const ImgPtrVector& images) const;

private:
    struct Camera {
        AR::CV::Image8 last;
        AR::CV::Image8 dark;
        bool kept = false;
        bool repeated = false;
        int32_t repeats = 0;  // frames in a row that repeated the one before
        bool stuckSaid = false;   // the stuck warning of this stretch is out
        bool singleSaid = false;  // a single repeat's stand-in was reported
    };
    // True when image holds, pixel for pixel, camera's kept image; keeps it.
    static bool repeatsLast(Camera& camera, const AR::CV::Image8& image);
    static const AR::CV::Image8* darkInPlaceOf(Camera& camera, const AR::CV::Image8& image);

    Camera mCameras[MAX_CAMERAS];
    int32_t mDarkFrames[MAX_CAMERAS] = {0, 0};
    ImgPtrVector mImages;
};

}  // namespace VIO

#endif
