// Tells from the pixels alone whether camera 0's image is changing: the coarsest
// pyramid level, reduced once more to a small image, is compared with a kept
// reference at its textured pixels. A tracker core asks it every frame while it
// waits to bootstrap, and holds the bootstrap back while the camera moves. One
// core owns it and calls it from its frame thread; after the first frames it
// allocates nothing (the images are exchanged, not copied).
#ifndef VIO_IMAGEMOTIONCHECKER_H
#define VIO_IMAGEMOTIONCHECKER_H

#include "AR/CV/Image/Image.h"
#include "VIO/common/ImgPyramids.h"

namespace VIO {

class ImageMotionChecker {
public:
    enum Result { NOT_MOVING = 0, MOVING = 1, NO_DECISION = 2 };

    ImageMotionChecker() : hasReference(false) {}

    // Drops the reference; the images keep their buffers.
    void reset() { hasReference = false; }

    // NOT_MOVING or MOVING against the reference; NO_DECISION when a reference
    // was taken now, or when the image no longer fits the reference (which is
    // then dropped).
    int isMoving(const ImgPyramids& pyramids);

    // The reduction of a coarsest level of width x height: 4, 2 or 1.
    static unsigned int chooseScale(int width, int height);

    bool hasReference;
    AR::CV::Image8 referenceImage;
    AR::CV::Image8 currentImage;
    AR::CV::Image8 scratchImage;
};

// dst becomes src reduced by scale (1, 2 or 4) in both directions; scratch is a
// work image whose buffer is exchanged with dst's. False when the reduction
// fails (a size that is not a multiple of the scale) or the scale is not one of these.
bool createSmallImage(const AR::CV::Image8& src, AR::CV::Image8& scratch, AR::CV::Image8& dst, unsigned int scale);

}  // namespace VIO

#endif
