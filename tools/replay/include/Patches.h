// replay: small textured patches of one image sought in another by their
// normalised correlation, for the checks of a recording's geometry that look
// at its images (the stereo pair's sides, the view's turns).
#ifndef REPLAY_PATCHES_H
#define REPLAY_PATCHES_H

#include "Sequence.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Replay {

// Patches of 11 x 11; a match is taken where the correlation reaches 0.9.
const int kPatchRadius = 5;
const double kPatchMatch = 0.9;

// The patch of the image centred at (x, y), made zero-mean and of unit length;
// false where it is not whole inside the image or has no texture of more than
// a grey level's spread.
bool patchAt(const std::vector<uint8_t>& image, int width, int height, int x, int y, std::vector<double>& patch);

// The patch's normalised correlation with the one centred at (x, y) of the
// image; -1 outside it or on a flat patch.
double correlation(const std::vector<uint8_t>& image, int width, int height, int x, int y,
                   const std::vector<double>& patch);

// The same centred between pixels at (x, y), the image read bilinearly.
double correlationBetween(const std::vector<uint8_t>& image, int width, int height, double x, double y,
                          const std::vector<double>& patch);

// The centres of a grid over the middle half of the image (where a lens
// distorts least), some fifty of them.
template <class F>
void forEachPatchCentre(int width, int height, F&& f) {
    const int grid = std::max(24, width / 16);
    for (int y = std::max(height / 4, kPatchRadius); y <= std::min(3 * height / 4, height - 1 - kPatchRadius);
         y += grid)
        for (int x = std::max(width / 4, kPatchRadius); x <= std::min(3 * width / 4, width - 1 - kPatchRadius);
             x += grid)
            f(x, y);
}

// The half-width of the window a patch is sought in about where a quarter of a
// second's turn puts it: 24 pixels at a focal length of 450 (the walk's own
// parallax over it, which scales with the focal length; the turn alone is
// predicted), 8 at the least.
int turnWindow(const CameraCalibration& camera);

// Patches counted for the geometry the recording gives and for the one a
// setup mistake would make: the mistake is taken where twenty patches at
// least, and four in five, fit it better.
struct PatchVotes {
    size_t asGiven = 0;
    size_t mistaken = 0;

    void add(const PatchVotes& other) {
        asGiven += other.asGiven;
        mistaken += other.mistaken;
    }
    bool mistakeFits() const { return mistaken >= 20 && mistaken >= 4 * asGiven; }
};

// Textured patches of `first` found at the same place in `second` with a
// correlation of `least` at least (as given), and those not (mistaken).
PatchVotes patchesInPlace(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int width, int height,
                          double least);

// How sharp an image is: the mean square of its steps between neighbouring
// pixels over the middle half, against its variance there (a blurred view's
// steps are smaller for its contrast).
double sharpnessOf(const std::vector<uint8_t>& image, int width, int height);

// The image (rows packed) blurred by a Gaussian of `sigma` pixels, the border
// pixel repeated beyond the edge.
void blurImage(std::vector<uint8_t>& image, int width, int height, double sigma);

// A lens smudged on one camera of a pair (or focused apart from the other's)
// blurs its view more, and a sharp patch matched in a blurred image lies
// moved by the texture about it, or is not matched at all. The blur that
// makes the sharper camera's views look no sharper than the other's (to a
// tenth of a pixel, 4 at the most), over a few frames' images of each
// (rows packed, of one size); none where they lie within a pixel's blur of
// one another.
struct BlurApart {
    int sharper = 0;  // the camera whose views are to be blurred
    double sigma = 0.0;
};
BlurApart blurApartOf(const std::vector<std::vector<uint8_t>>& views0, const std::vector<std::vector<uint8_t>>& views1,
                      int width, int height);

// Images are looked at no wider than this (a 752-pixel-wide camera's at its
// own size): a patch of a larger one covers too little of the scene to be told
// from its neighbours.
const int kPatchImageWidth = 800;

// Two images of one size, each with its camera, halved by the vision
// library's 2 x 2 means until no wider than `widest`. False where one cannot be
// (an odd size).
bool halveToPatchWidth(CameraCalibration cameras[2], std::vector<uint8_t> images[2], int widest = kPatchImageWidth);
// The same for one image and its camera.
bool halveToPatchWidth(CameraCalibration& camera, std::vector<uint8_t>& image, int widest = kPatchImageWidth);

}  // namespace Replay

#endif
