/*
 * Compares square patches of grey images by normalised correlation, and measures and matches image
 * blur. patchAt brings a patch to zero mean and unit length, which lets correlationWith score it
 * in one pass over the other image, at whole pixels or interpolated ones. Images are packed rows
 * of width bytes, without padding. The blur search repeatedly blurs copies of the sharper views
 * and compares their summed sharpness with that of the other views.
 */
#include "Patches.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageOps.h"

#include <algorithm>
#include <cmath>

namespace Replay {

namespace {

// The image halved, and its camera with it; false for an odd size.
bool halve(CameraCalibration& camera, std::vector<uint8_t>& image) {
    if (camera.width % 2 != 0 || camera.height % 2 != 0) return false;
    AR::CV::Image8 full, half;
    if (!full.allocPixels(AR::CV::PixelPos(camera.width, camera.height), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    // Rows are copied one by one because the library's buffer may be wider than the picture; its
    // bufferSize gives the step between rows.
    for (int y = 0; y < camera.height; ++y)
        std::copy_n(image.begin() + ptrdiff_t(y) * camera.width, camera.width,
                    full.pixels() + ptrdiff_t(y) * full.bufferSize().getItem(0));
    if (!AR::CV::ImageOps::downScaleToHalf(full, half)) return false;
    // Camera and image change only from here on, so a false return above leaves both as they were.
    camera.width /= 2;
    camera.height /= 2;
    image.resize(size_t(camera.width) * size_t(camera.height));
    for (int y = 0; y < camera.height; ++y)
        std::copy_n(half.pixels() + ptrdiff_t(y) * half.bufferSize().getItem(0), camera.width,
                    image.begin() + ptrdiff_t(y) * camera.width);
    camera.fu *= 0.5;
    camera.fv *= 0.5;
    // Pixel centres lie at whole numbers, so the image's edge is at -0.5 and the scaling is about
    // that edge: 319.5, the middle of 640 columns, becomes 0.5 * 320 - 0.5 = 159.5, the middle of
    // 320.
    camera.cu = 0.5 * (camera.cu + 0.5) - 0.5;
    camera.cv = 0.5 * (camera.cv + 0.5) - 0.5;
    return true;
}

}  // namespace

bool patchAt(const std::vector<uint8_t>& image, int width, int height, int x, int y, std::vector<double>& patch) {
    if (x - kPatchRadius < 0 || y - kPatchRadius < 0 || x + kPatchRadius >= width || y + kPatchRadius >= height)
        return false;
    const int n = (2 * kPatchRadius + 1) * (2 * kPatchRadius + 1);
    patch.resize(size_t(n));
    double mean = 0.0;
    size_t k = 0;
    for (int v = -kPatchRadius; v <= kPatchRadius; ++v)
        for (int u = -kPatchRadius; u <= kPatchRadius; ++u)
            mean += (patch[k++] = image[size_t(y + v) * size_t(width) + size_t(x + u)]);
    mean /= n;
    double length = 0.0;
    for (double& p : patch) {
        p -= mean;
        length += p * p;
    }
    // length is still the sum of squares here, so the test refuses a variance below 1; a flat
    // patch would otherwise be divided by zero. On this return patch already holds values with the
    // mean removed.
    if (length < double(n)) return false;
    for (double& p : patch) p /= std::sqrt(length);
    return true;
}

namespace {

// The patch's normalised correlation with the pixels read(u, v) gives about a
// centre; -1 on a flat patch.
template <class Read>
double correlationWith(const std::vector<double>& patch, Read&& read) {
    double sum = 0.0, sum2 = 0.0, cross = 0.0;
    size_t k = 0;
    for (int v = -kPatchRadius; v <= kPatchRadius; ++v)
        for (int u = -kPatchRadius; u <= kPatchRadius; ++u, ++k) {
            const double q = read(u, v);
            sum += q;
            sum2 += q * q;
            // The patch sums to zero, so the mean of q cancels out of this sum and need not be
            // subtracted.
            cross += q * patch[k];
        }
    const double n = double(k);
    // The sum of squared deviations, not divided by n: the limit below is the same variance of 1
    // that patchAt asks for.
    const double variance = sum2 - sum * sum / n;
    if (variance < n) return -1.0;
    return cross / std::sqrt(variance);
}

}  // namespace

double correlation(const std::vector<uint8_t>& image, int width, int height, int x, int y,
                   const std::vector<double>& patch) {
    if (x - kPatchRadius < 0 || y - kPatchRadius < 0 || x + kPatchRadius >= width || y + kPatchRadius >= height)
        return -1.0;
    return correlationWith(patch,
                           [&](int u, int v) { return double(image[size_t(y + v) * size_t(width) + size_t(x + u)]); });
}

double correlationBetween(const std::vector<uint8_t>& image, int width, int height, double x, double y,
                          const std::vector<double>& patch) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // Needs one more column and row than correlation does, as the interpolation reads row[1] and
    // row[width + 1] even when x and y are whole.
    if (x0 - kPatchRadius < 0 || y0 - kPatchRadius < 0 || x0 + kPatchRadius + 1 >= width ||
        y0 + kPatchRadius + 1 >= height)
        return -1.0;
    const double fx = x - x0, fy = y - y0;
    return correlationWith(patch, [&](int u, int v) {
        const uint8_t* row = &image[size_t(y0 + v) * size_t(width) + size_t(x0 + u)];
        return (1.0 - fy) * ((1.0 - fx) * row[0] + fx * row[1]) + fy * ((1.0 - fx) * row[width] + fx * row[width + 1]);
    });
}

// A focal length of 450 gives 24 pixels and 900 gives 48; below about 150 the floor of 8 holds.
int turnWindow(const CameraCalibration& camera) { return std::max(8, int(std::lround(24.0 * camera.fu / 450.0))); }

PatchVotes patchesInPlace(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int width, int height,
                          double least) {
    PatchVotes out;
    std::vector<double> patch;
    forEachPatchCentre(width, height, [&](int x, int y) {
        if (!patchAt(first, width, height, x, y, patch)) return;
        ++(correlation(second, width, height, x, y, patch) >= least ? out.asGiven : out.mistaken);
    });
    return out;
}

double sharpnessOf(const std::vector<uint8_t>& image, int width, int height) {
    return AR::CV::ImageOps::sharpness(image.data(), width, height, size_t(width));
}

void blurImage(std::vector<uint8_t>& image, int width, int height, double sigma) {
    // Written as a negation so that a NaN sigma also leaves the image alone.
    if (!(sigma > 0.0) || width <= 0 || height <= 0) return;
    const int radius = std::max(1, int(std::ceil(3.0 * sigma)));
    std::vector<double> kernel;
    double total = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        kernel.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
        total += kernel.back();
    }
    for (double& k : kernel) k /= total;
    const size_t w = size_t(width);
    // The horizontal pass goes to a separate buffer, since writing into image would feed blurred
    // pixels to neighbours still to be computed. It stays in double, so rounding happens once,
    // after the vertical pass.
    std::vector<double> rows(image.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double s = 0.0;
            for (int i = -radius; i <= radius; ++i)
                s += kernel[size_t(i + radius)] * image[size_t(y) * w + size_t(std::clamp(x + i, 0, width - 1))];
            rows[size_t(y) * w + size_t(x)] = s;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double s = 0.0;
            for (int i = -radius; i <= radius; ++i)
                s += kernel[size_t(i + radius)] * rows[size_t(std::clamp(y + i, 0, height - 1)) * w + size_t(x)];
            image[size_t(y) * w + size_t(x)] = uint8_t(std::lround(std::clamp(s, 0.0, 255.0)));
        }
}

BlurApart blurApartOf(const std::vector<std::vector<uint8_t>>& views0, const std::vector<std::vector<uint8_t>>& views1,
                      int width, int height) {
    const double kLeastApart = 1.0, kMostApart = 4.0, kStep = 0.1;
    BlurApart out;
    const size_t n = std::min(views0.size(), views1.size());
    double sharpness[2] = {0.0, 0.0};
    for (size_t i = 0; i < n; ++i) {
        sharpness[0] += sharpnessOf(views0[i], width, height);
        sharpness[1] += sharpnessOf(views1[i], width, height);
    }
    out.sharper = sharpness[0] >= sharpness[1] ? 0 : 1;
    const std::vector<std::vector<uint8_t>>& sharper = out.sharper == 0 ? views0 : views1;
    const double other = sharpness[1 - out.sharper];
    const auto sharperThanOther = [&](double sigma) {
        double blurred = 0.0;
        for (size_t i = 0; i < n; ++i) {
            std::vector<uint8_t> image = sharper[i];
            blurImage(image, width, height, sigma);
            blurred += sharpnessOf(image, width, height);
        }
        return blurred > other;
    };
    if (n == 0 || !sharperThanOther(kLeastApart)) return out;
    // Bisection relies on sharpness falling as sigma grows: at lo the views are still sharper than
    // the others, at hi no longer. The width of 3 halves five times, to 0.094, before it is within
    // kStep.
    double lo = kLeastApart, hi = kMostApart;
    // Still sharper at the largest sigma: the result is then 4, a lower bound and not a match.
    if (sharperThanOther(hi))
        lo = hi;
    else
        while (hi - lo > kStep) {
            const double mid = 0.5 * (lo + hi);
            (sharperThanOther(mid) ? lo : hi) = mid;
        }
    out.sigma = hi;
    return out;
}

bool halveToPatchWidth(CameraCalibration& camera, std::vector<uint8_t>& image, int widest) {
    while (camera.width > widest)
        if (!halve(camera, image)) return false;
    return true;
}

bool halveToPatchWidth(CameraCalibration cameras[2], std::vector<uint8_t> images[2], int widest) {
    // The first camera's width decides for both, so the pair is halved equally often. After false
    // the two may differ in scale.
    while (cameras[0].width > widest)
        if (!halve(cameras[0], images[0]) || !halve(cameras[1], images[1])) return false;
    return true;
}

}  // namespace Replay
