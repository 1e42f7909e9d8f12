// Drawing into colour debug images and scaling of grey pixel values.
#ifndef VIO_DEBUGGING_H
#define VIO_DEBUGGING_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/Math/Vector.h"

namespace VIO {

// The outline of the square with corners centre - halfSize and centre + halfSize
// (x column, y row); pixels outside the image are skipped.
void drawRectangleAroundPoint(AR::CV::Image<AR::CV::Pixel24>& image, const AR::Math::Vec2I& centre, int halfSize,
                              const AR::CV::Pixel24& colour);

// The patch in grey with its top-left pixel at (1, 1), framed in green.
void renderPatchIntoDebugImage(AR::CV::Image<AR::CV::Pixel24>& image,
                               const AR::CV::SmallImage<unsigned char, 18, 18>& patch);
// The patch in grey with its top-left pixel at (20, 1), framed in red.
void renderPatchIntoDebugImage(AR::CV::Image<AR::CV::Pixel24>& image,
                               const AR::CV::SmallImage<unsigned char, 8, 8>& patch);

// Every pixel becomes pixel * scale, truncated and saturated to 0..255.
void scalePixelVals(AR::CV::Image<unsigned char>& image, float scale);

}  // namespace VIO

#endif
