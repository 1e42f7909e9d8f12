/*
 * Draws small debug pictures into a 24-bit colour image and scales grey images in place. Each
 * patch renderer copies its patch as grey pixels and then frames it with drawRectangleAroundPoint,
 * which drops the parts of the outline that fall outside the image. The two patch sizes land side
 * by side, in columns 1 to 19 and 20 to 28, so one image can show both.
 */
#include "VIO/common/Debugging.h"

#include <cmath>

namespace VIO {

using AR::CV::Image;
using AR::CV::Pixel24;

namespace {

void setIfInside(Image<Pixel24>& image, int x, int y, const Pixel24& colour) {
    if (x < 0 || y < 0 || x >= image.size().getItem(0) || y >= image.size().getItem(1)) return;
    image.at(x, y) = colour;
}

// Pixels outside the image get the image's bounds report and are not written.
template <int W, int H>
void copyPatchInGrey(Image<Pixel24>& image, const AR::CV::SmallImage<unsigned char, W, H>& patch, int x0, int y0) {
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            const unsigned char grey = patch.pixels()[r * W + c];
            image.at(x0 + c, y0 + r) = Pixel24{grey, grey, grey};
        }
    }
}

}  // namespace

void drawRectangleAroundPoint(Image<Pixel24>& image, const AR::Math::Vec2I& centre, int halfSize,
                              const Pixel24& colour) {
    const int cx = centre.getItem(0);
    const int cy = centre.getItem(1);
    for (int y = cy - halfSize; y <= cy + halfSize; ++y) {
        setIfInside(image, cx - halfSize, y, colour);
        setIfInside(image, cx + halfSize, y, colour);
    }
    // The vertical sides already drew the corners, so these sides stop one pixel short of them.
    // With halfSize 0 the loop above sets the centre pixel and this one does nothing.
    for (int x = cx - halfSize + 1; x < cx + halfSize; ++x) {
        setIfInside(image, x, cy - halfSize, colour);
        setIfInside(image, x, cy + halfSize, colour);
    }
}

void renderPatchIntoDebugImage(Image<Pixel24>& image, const AR::CV::SmallImage<unsigned char, 18, 18>& patch) {
    copyPatchInGrey(image, patch, 1, 1);
    // The patch fills rows and columns 1 to 18 and the frame runs from 1 to 19, so it covers the
    // patch's first row and column but lies just outside its last ones.
    drawRectangleAroundPoint(image, AR::Math::Vec2I(10, 10), 9, Pixel24{0, 255, 0});
}

void renderPatchIntoDebugImage(Image<Pixel24>& image, const AR::CV::SmallImage<unsigned char, 8, 8>& patch) {
    copyPatchInGrey(image, patch, 20, 1);
    drawRectangleAroundPoint(image, AR::Math::Vec2I(24, 5), 4, Pixel24{255, 0, 0});
}

void scalePixelVals(Image<unsigned char>& image, float scale) {
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char& pixel = image.at(x, y);
            // A black pixel times an infinite scale gives NaN, which ends up as 255 like the
            // products that are too large. Other fractions are cut off: 101 * 0.5 = 50.5 is stored
            // as 50.
            const float product = float(pixel) * scale;
            // Saturate: products from 256 up would otherwise wrap to dark values.
            if (std::isnan(product) || product >= 255.0f) {
                pixel = 255;
            } else if (product <= 0.0f) {
                pixel = 0;
            } else {
                pixel = static_cast<unsigned char>(product);
            }
        }
    }
}

}  // namespace VIO
