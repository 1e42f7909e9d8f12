// Drawing into debug images: lines, circles, discs and the tiny 3 x 5 digit font.
// The drawers are templates over the image type (colour and grey images alike);
// a pixel is written as a whole, and nothing outside the image is ever written.
#ifndef AR_CV_DRAW_H
#define AR_CV_DRAW_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Math/Conversion.h"
#include "AR/Math/Rectangle.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace AR {
namespace CV {

class Draw {
public:
    // Cohen-Sutherland clipping of the segment p0-p1 to rect (inclusive bounds), in
    // place; true when part of the segment lies in the rectangle. On false the end
    // points may already have moved.
    static bool clipLine(const Math::Rectangle<int>& rect, Math::Vec2I& p0, Math::Vec2I& p1);

    // The segment from nPt0 to nPt1, end points included, one pixel per step along
    // the longer axis; the other coordinate runs in 16.16 fixed point from the
    // pixel centre. With clip the segment is first clipped to the image (nothing
    // drawn when it misses); without, both end points must lie inside, and pixels
    // outside are skipped after the report.
    template <class IMAGE>
    static void drawLine(IMAGE& nImage, PixelPos nPt0, PixelPos nPt1, const typename IMAGE::Pixel& colour, bool clip);

    // One glyph of the 3 x 5 digit font centred on nPos; false, drawing nothing,
    // for a digit outside 0..9 or a glyph that does not fit.
    template <class IMAGE>
    static bool drawTinyDigit(IMAGE& nImage, int digit, const PixelPos& nPos, const typename IMAGE::Pixel& colour);

    // A non-negative decimal number whose last digit is centred on nPos, the
    // other digits 4 pixels apart to its left; stops at the first digit that does
    // not fit. A negative number is reported and drawn as nothing.
    template <class IMAGE>
    static void drawNumber(IMAGE& nImage, int nNumber, const PixelPos& nPos, const typename IMAGE::Pixel& colour);

    // A short text in cells 4 pixels wide, the k-th of n characters centred at
    // x = anchor.x - 4 n + 4 k: digits in the tiny font, '-' a 3-pixel stroke, '.'
    // one pixel, any other character a ring of the cell centre's 8 neighbours.
    // Characters that do not fit are skipped.
    template <class IMAGE>
    static void drawString(IMAGE& nImage, const char* text, const PixelPos& anchor,
                           const typename IMAGE::Pixel& colour);

    // The outline of the circle of radius r: in each octant the pixels (a, b), a from
    // 0 while a <= b, with b the largest integer for which a^2 + b^2 < r^2, mirrored
    // into all eight octants. Radius 1 is the centre pixel. False, drawing nothing,
    // when r <= 0 or the circle does not fit (x < r, x >= width - r, likewise y).
    template <class IMAGE>
    static bool drawCircle(IMAGE& nImage, const PixelPos& centre, int radius, const typename IMAGE::Pixel& colour);

    // Every pixel (x + a, y + b) with a^2 + b^2 < r^2: the circle above filled. False,
    // drawing nothing, when r <= 0 or any of those pixels lies outside the image.
    template <class IMAGE>
    static bool drawDisc(IMAGE& nImage, const PixelPos& centre, int radius, const typename IMAGE::Pixel& colour);

private:
    // 10 glyphs of 3 x 5 pixels: 5 rows of 39 characters, digit d in columns 4d to 4d + 2.
    static const char* tinyFont() {
        return "111001001110111010101110111011101110111101001000010001010101000100000101010101101001001110011011101110"
               "111000101110111101001001000001000100010101000101010001111001001110111000101110111000101110111";
    }

    template <class IMAGE>
    static bool isInside(const IMAGE& nImage, int x, int y) {
        return x >= 0 && y >= 0 && x < nImage.size().getItem(0) && y < nImage.size().getItem(1);
    }

    // Callers have checked the position.
    template <class IMAGE>
    static void setPixel(IMAGE& nImage, int x, int y, const typename IMAGE::Pixel& colour) {
        nImage.pixels()[ptrdiff_t(y) * nImage.bufferSize().getItem(0) + x] = colour;
    }

    template <class IMAGE>
    static void setPixelIfInside(IMAGE& nImage, int x, int y, const typename IMAGE::Pixel& colour) {
        if (isInside(nImage, x, y)) setPixel(nImage, x, y, colour);
    }

    // Largest b with a^2 + b^2 < r^2, for 0 <= a < r.
    static int circleHeight(int a, int r) {
        int b = r - 1;
        while (b > 0 && a * a + b * b >= r * r) --b;
        return b;
    }
};

// ---- implementation ----

template <class IMAGE>
void Draw::drawLine(IMAGE& nImage, PixelPos nPt0, PixelPos nPt1, const typename IMAGE::Pixel& colour, bool clip) {
    if (!nImage.pixels()) return;
    if (clip) {
        const Math::Rectangle<int> rect = {0, nImage.size().getItem(0) - 1, 0, nImage.size().getItem(1) - 1};
        if (!clipLine(rect, nPt0, nPt1)) return;
    } else if (!(isInside(nImage, nPt0.getItem(0), nPt0.getItem(1)) &&
                 isInside(nImage, nPt1.getItem(0), nPt1.getItem(1)))) {
        ::AR::Common::logError("nImage.isInside(nPt0) && nImage.isInside(nPt1)", __FILE__, __PRETTY_FUNCTION__,
                               __LINE__);
    }
    const int x0 = nPt0.getItem(0), y0 = nPt0.getItem(1);
    const int x1 = nPt1.getItem(0), y1 = nPt1.getItem(1);
    const int dx = x1 - x0;
    const int dy = y1 - y0;
    if (std::abs(dy) > std::abs(dx)) {
        int32_t fx = Math::Conversion::float2fixed32Fast(16, float(x0) + 0.5f);
        const int32_t step = Math::Conversion::float2fixed32Fast(16, float(dx) / float(std::abs(dy)));
        const int dir = dy > 0 ? 1 : -1;
        int y = y0;
        setPixelIfInside(nImage, fx >> 16, y, colour);
        while (y != y1) {
            y += dir;
            fx += step;
            setPixelIfInside(nImage, fx >> 16, y, colour);
        }
    } else {
        int32_t fy = Math::Conversion::float2fixed32Fast(16, float(y0) + 0.5f);
        setPixelIfInside(nImage, x0, fy >> 16, colour);
        if (dx == 0) return;
        const int32_t step = Math::Conversion::float2fixed32Fast(16, float(dy) / float(std::abs(dx)));
        const int dir = dx > 0 ? 1 : -1;
        int x = x0;
        while (x != x1) {
            x += dir;
            fy += step;
            setPixelIfInside(nImage, x, fy >> 16, colour);
        }
    }
}

template <class IMAGE>
bool Draw::drawTinyDigit(IMAGE& nImage, int digit, const PixelPos& nPos, const typename IMAGE::Pixel& colour) {
    const int x = nPos.getItem(0);
    const int y = nPos.getItem(1);
    if (digit < 0 || digit > 9 || x < 1 || y < 2 || x >= nImage.size().getItem(0) - 1 ||
        y >= nImage.size().getItem(1) - 2 || !nImage.pixels())
        return false;
    const char* font = tinyFont();
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
            if (font[39 * r + 4 * digit + k] != '0') setPixel(nImage, x - 1 + k, y - 2 + r, colour);
    return true;
}

template <class IMAGE>
void Draw::drawNumber(IMAGE& nImage, int nNumber, const PixelPos& nPos, const typename IMAGE::Pixel& colour) {
    if (nNumber < 0) {
        ::AR::Common::logError("nNumber >= 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    PixelPos at = nPos;
    bool drawn = drawTinyDigit(nImage, nNumber % 10, at, colour);
    while (drawn && nNumber > 9) {
        at.getItem(0) -= 4;
        nNumber /= 10;
        drawn = drawTinyDigit(nImage, nNumber % 10, at, colour);
    }
}

template <class IMAGE>
void Draw::drawString(IMAGE& nImage, const char* text, const PixelPos& anchor, const typename IMAGE::Pixel& colour) {
    if (!text || !nImage.pixels()) return;
    const int w = nImage.size().getItem(0);
    const int h = nImage.size().getItem(1);
    const int n = int(std::strlen(text));
    int x = anchor.getItem(0) - 4 * n;
    const int y = anchor.getItem(1);
    for (int k = 0; k < n; ++k, x += 4) {
        const char c = text[k];
        if (c >= '0' && c <= '9') {
            drawTinyDigit(nImage, c - '0', PixelPos(x, y), colour);
        } else if (c == '-') {
            drawLine(nImage, PixelPos(x - 1, y), PixelPos(x + 1, y), colour, true);
        } else if (c == '.') {
            if (x > 0 && x < w - 1 && y > 0 && y < h - 1) setPixel(nImage, x, y, colour);
        } else if (x > 1 && x < w - 2 && y > 1 && y < h - 2) {
            for (int b = -1; b <= 1; ++b)
                for (int a = -1; a <= 1; ++a)
                    if (a != 0 || b != 0) setPixel(nImage, x + a, y + b, colour);
        }
    }
}

template <class IMAGE>
bool Draw::drawCircle(IMAGE& nImage, const PixelPos& centre, int radius, const typename IMAGE::Pixel& colour) {
    const int x = centre.getItem(0);
    const int y = centre.getItem(1);
    if (radius <= 0 || x < radius || x >= nImage.size().getItem(0) - radius || y < radius ||
        y >= nImage.size().getItem(1) - radius || !nImage.pixels())
        return false;
    for (int a = 0;; ++a) {
        const int b = circleHeight(a, radius);
        if (a > b) break;
        const int xs[8] = {a, -a, a, -a, b, -b, b, -b};
        const int ys[8] = {b, b, -b, -b, a, a, -a, -a};
        for (int i = 0; i < 8; ++i) setPixel(nImage, x + xs[i], y + ys[i], colour);
    }
    return true;
}

template <class IMAGE>
bool Draw::drawDisc(IMAGE& nImage, const PixelPos& centre, int radius, const typename IMAGE::Pixel& colour) {
    const int x = centre.getItem(0);
    const int y = centre.getItem(1);
    const int reach = radius - 1;
    if (radius <= 0 || !nImage.pixels() || !isInside(nImage, x - reach, y - reach) ||
        !isInside(nImage, x + reach, y + reach))
        return false;
    for (int a = -reach; a <= reach; ++a) {
        const int b = circleHeight(std::abs(a), radius);
        for (int v = -b; v <= b; ++v) setPixel(nImage, x + a, y + v, colour);
    }
    return true;
}

}  // namespace CV
}  // namespace AR

#endif
