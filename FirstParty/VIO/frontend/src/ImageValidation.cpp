/*
 * Diagnostics for camera images and their calibration, which report through the log and PNG files;
 * apart from a small checksum, nothing is returned to the caller. The functions that take a whole
 * pyramid set or calibration loop over the cameras and pass single images or lens models to the
 * functions that do the work. The picture tests push pixels through the lens model, draw the
 * outcome on enlarged canvases with the shared helpers, and save them. The numeric tests print
 * radii, corners and stereo reprojections. The one piece of shared state is a flag that lets the
 * distortion pictures be made once per process.
 */
#include "VIO/frontend/ImageValidation.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Integer.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// Neighbouring rows that differ by more than this count as a step.
const int kBandingStep = 20;
// What a colour means depends on the picture. Red marks a pixel that cannot be undistorted in
// both, while green and blue stand for gap sizes in one and for the result of a round trip in the
// other.
const AR::CV::Pixel24 kRed = {255, 0, 0};
const AR::CV::Pixel24 kGreen = {0, 255, 0};
const AR::CV::Pixel24 kBlue = {0, 0, 255};
const AR::CV::Pixel24 kWhite = {255, 255, 255};
const AR::CV::Pixel24 kBlack = {0, 0, 0};

// Lets callers skip work whose only product is log text.
bool loggerAtLeast(int level) { return AR::Common::Logger::getInstance().getLevel() >= level; }

// Row pitch in pixels (the image's stride counts bytes).
template <class P>
size_t pitch(const AR::CV::Image<P>& image) {
    // Rows may be padded for alignment, so stepping by the visible width could land in the wrong
    // row.
    return size_t(image.bufferSize().getItem(0));
}

// Has no bounds check; x and y must lie inside the image.
uint8_t pixelAt(const AR::CV::Image8& image, int x, int y) { return image.pixels()[size_t(y) * pitch(image) + size_t(x)]; }

int imageWidth(const AR::CV::Image8& image) { return image.size().getItem(0); }
int imageHeight(const AR::CV::Image8& image) { return image.size().getItem(1); }

// Moves a pixel to the plane at distance 1 without removing the distortion. With a principal point
// of 320 and a focal length of 400, x = 520 gives 0.5.
IntrinsicCamera::Vec2 normalised(const IntrinsicCamera& camera, float x, float y) {
    return IntrinsicCamera::Vec2((x - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
                                 (y - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
}

// Returns false if the memory cannot be had, and the canvas must then not be used. The fill covers
// the visible pixels and leaves any row padding as it is.
template <class P>
bool allocCanvas(AR::CV::Image<P>& canvas, int width, int height, const P& fill) {
    if (!canvas.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    for (int y = 0; y < height; ++y) {
        P* row = canvas.pixels() + size_t(y) * pitch(canvas);
        for (int x = 0; x < width; ++x) row[x] = fill;
    }
    return true;
}

template <class P>
bool inside(const AR::CV::Image<P>& image, int x, int y) {
    return x >= 0 && y >= 0 && x < image.size().getItem(0) && y < image.size().getItem(1);
}

// Unchecked access; coordinates that come out of the lens model have to pass inside() first.
template <class P>
P& canvasAt(AR::CV::Image<P>& canvas, int x, int y) {
    return canvas.pixels()[size_t(y) * pitch(canvas) + size_t(x)];
}

std::atomic<bool> gDistortionTestDone(false);

}  // namespace

// Adds the first and the last pixel of the full-size image of each available camera. Corners of 10
// and 20 in one camera and 30 and 40 in another give 100. Different images can share a sum, so
// equality proves nothing. Images must have at least one pixel.
int imageChecksum(const ImgPyramids& pyramids) {
    unsigned int sum = 0;
    for (uint32_t c = 0; c < pyramids.numImgPyramids(); ++c) {
        if (!pyramids.isAvailable(int(c))) continue;
        const AR::CV::Image8& image = pyramids.getImgPyramid(int(c)).level(0);
        sum += pixelAt(image, 0, 0);
        sum += pixelAt(image, imageWidth(image) - 1, imageHeight(image) - 1);
    }
    return int(sum);
}

void validateImages(const ImgPyramids& pyramids) {
    for (uint32_t c = 0; c < pyramids.numImgPyramids(); ++c) {
        if (pyramids.isAvailable(int(c))) {
            validateImage(pyramids.getImgPyramid(int(c)).level(0), int(c), true);
        } else {
            AR_LOG_DEBUG("VALIDATE_ONLINE: Frame %zu unavailable", size_t(c));
        }
    }
}

// Looks for the row whose sampled pixels jump most often against the row below, and collects mean
// and deviation from the same samples.
void validateImage(const AR::CV::Image8& image, int cameraIndex, bool log) {
    const int w = imageWidth(image);
    const int h = imageHeight(image);
    // One column in eight is sampled, so this is three quarters of the samples in a row: for a
    // width of 640, more than 60 of the 80 must jump.
    int threshold = 3 * w / 32;
    int maxStepRow = -1;
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    // The last row has no row below it to compare with, so it is left out of the statistics too.
    for (int y = 0; y + 1 < h; ++y) {
        const uint8_t* row = image.pixels() + size_t(y) * pitch(image);
        const uint8_t* next = row + pitch(image);
        int steps = 0;
        for (int x = 0; x < w; x += 8) {
            const int p = row[x];
            const int q = next[x];
            sum += uint64_t(p);
            sumSq += uint64_t(p * p);
            if (std::abs(p - q) > kBandingStep) ++steps;
        }
        if (steps > threshold) {
            maxStepRow = y;
            // Raising the bar to the count just found leaves the strongest row at the end; of rows
            // with equal counts the first is kept.
            threshold = steps;
        }
    }
    // Number of samples taken, in closed form: 640 x 480 gives 640 * 479 / 8 = 38320. The product
    // is formed in 64 bits.
    const float n = float(int64_t(w) * (h - 1) / 8);
    const float mean = float(sum) / n;
    // Uses the mean of the squares minus the square of the mean, so one pass over the pixels is
    // enough.
    const float deviation = std::sqrt(float(sumSq) / n - mean * mean);
    if (log && loggerAtLeast(AR::Common::Logger::LEVEL_DEBUG)) {
        AR_LOG_DEBUG("%s time %lld size=%d,%d ptr=%p mean=%f std=%f maxStepRow=%d", cameraIndex == 0 ? "LEFT" : "RIGHT",
                     static_cast<long long>(image.getDataTimestamp().getAsNanoSeconds()), w, h, static_cast<const void*>(image.pixels()),
                     double(mean), double(deviation), maxStepRow);
    }
    // This error does not depend on the log argument, which controls just the statistics line.
    if (maxStepRow > 0) {
        AR_LOG_ERROR("Banding detected in image %lld on row %d", static_cast<long long>(image.getDataTimestamp().getAsNanoSeconds()),
                     maxStepRow);
    }
}

void testCameraDistortion(const FullStereoCameraCalibration& calibration, const ImgPyramids& pyramids) {
    // The exchange reads and sets the flag in one step, so of several threads calling at once a
    // single one continues. The flag is set before the work, so a call that finds no images still
    // uses up the one run.
    if (gDistortionTestDone.exchange(true)) return;
    for (uint32_t i = 0; i < calibration.size(); ++i) {
        AR_ASSERT(pyramids.isAvailable(int(i)));
        AR_ASSERT(calibration[i].isInitialized());
        if (!pyramids.isAvailable(int(i))) continue;
        const ImgPyramid8UWithIdx& pyramid = pyramids.getImgPyramid(int(i));
        testCameraDistortion(pyramid.getFrameId(), calibration[i].getIntrinsics(), pyramid.level(0));
    }
}

// Draws two pictures: the undistorted image on a large canvas, and the original with marks where
// neighbouring pixels are torn apart or cannot be undistorted.
void testCameraDistortion(const FrameId& frameId, const IntrinsicCamera& camera, const AR::CV::Image8& image) {
    const int w = imageWidth(image);
    const int h = imageHeight(image);
    AR::CV::Image8 rectified;
    AR::CV::Image24 original;
    // Undistortion pushes pixels outwards, hence five times the size. Zero also serves as the mark
    // for "not yet drawn" below. The template argument is spelled out because a plain 0 would be
    // deduced as int and clash with the image type.
    if (!allocCanvas<uint8_t>(rectified, 5 * w, 5 * h, 0)) return;
    if (!original.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16)) return;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t g = pixelAt(image, x, y);
            canvasAt(original, x, y) = AR::CV::Pixel24{g, g, g};
        }
    }
    const float fx = camera.focalLength.getItem(0);
    const float fy = camera.focalLength.getItem(1);
    const float cx = camera.principalPoint.getItem(0);
    const float cy = camera.principalPoint.getItem(1);
    for (int y = 0; y < h; ++y) {
        // Restarted for each row, so the end of one row is not compared with the start of the
        // next; -1, -1 means no earlier point.
        int previousU = -1;
        int previousV = -1;
        for (int x = 0; x < w; ++x) {
            const uint8_t g = pixelAt(image, x, y);
            IntrinsicCamera::Vec2 ideal;
            if (!camera.tryUndistort(normalised(camera, float(x), float(y)), ideal)) {
                canvasAt(original, x, y) = kRed;
                // Skipping ahead leaves the previous point alone, so the next good pixel is
                // measured against the last good one across the gap.
                continue;
            }
            // The shift by twice the image size puts the original frame in the middle of the
            // canvas: with a width of 640, a point at x = 0 lands in column 1280.
            const int u = int(std::lround(ideal.getItem(0) * fx + cx + float(2 * w)));
            const int v = int(std::lround(ideal.getItem(1) * fy + cy + float(2 * h)));
            // Points undistorted beyond the canvas are not drawn.
            if (inside(rectified, u, v)) {
                canvasAt(rectified, u, v) = g;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Spreads the grey value into empty neighbours to close the holes between
                        // stretched pixels. A drawn neighbour is kept here, yet a pixel that maps
                        // there directly later still overwrites it.
                        if ((dx || dy) && inside(rectified, u + dx, v + dy) && canvasAt(rectified, u + dx, v + dy) == 0)
                            canvasAt(rectified, u + dx, v + dy) = g;
                    }
                }
            }
            if (x != 0 && !(previousU == -1 && previousV == -1)) {
                const int64_t du = int64_t(u) - previousU;
                const int64_t dv = int64_t(v) - previousV;
                // Distance between the undistorted places of two successive good pixels, with the
                // squares taken in 64 bits. Steps of 6 and 8 give 10, which is not above 10 and is
                // therefore marked blue.
                const uint32_t d = AR::Math::Integer::sqrt(uint64_t(du * du + dv * dv));
                if (d > 10) {
                    canvasAt(original, x, y) = kGreen;
                } else if (d > 5) {
                    canvasAt(original, x, y) = kBlue;
                }
            }
            previousU = u;
            previousV = v;
        }
    }
    const AR::Common::String frameText = frameId.toARString();
    AR::CV::ImageIO::writePNG(AR::Common::Path(AR::Common::String("Rectified-") + frameText + ".png"), rectified);
    AR::CV::ImageIO::writePNG(AR::Common::Path(AR::Common::String("Original-") + frameText + ".png"), original);
    showPixelsInView(frameId, camera, image);
}

// Sends pixels from an area three times the image size through undistortion and back, to show
// where the lens model brings them into the image.
void showPixelsInView(const FrameId& frameId, const IntrinsicCamera& camera, const AR::CV::Image8& image) {
    const int w = imageWidth(image);
    const int h = imageHeight(image);
    AR::CV::Image24 view;
    if (!allocCanvas(view, 3 * w, 3 * h, kBlack)) return;
    const float fx = camera.focalLength.getItem(0);
    const float fy = camera.focalLength.getItem(1);
    const float cx = camera.principalPoint.getItem(0);
    const float cy = camera.principalPoint.getItem(1);
    for (int y = -h; y < 2 * h; ++y) {
        for (int x = -w; x < 2 * w; ++x) {
            // The loop runs over image coordinates that start at minus one image size; the shift
            // makes them canvas indices, so image pixel (0, 0) sits at (w, h).
            AR::CV::Pixel24& out = canvasAt(view, x + w, y + h);
            IntrinsicCamera::Vec2 ideal;
            if (!camera.tryUndistort(normalised(camera, float(x), float(y)), ideal)) {
                out = kRed;
                continue;
            }
            IntrinsicCamera::Vec2 distorted;
            if (!camera.tryDistort(ideal, distorted)) {
                out = kBlue;
                continue;
            }
            const float px = fx * distorted.getItem(0) + cx;
            const float py = fy * distorted.getItem(1) + cy;
            // Pixels that return but land outside the image stay black. Green outside the white
            // frame means that a point beyond the image is mapped back into it.
            if (px >= 0.0f && py >= 0.0f && px < float(w) && py < float(h)) out = kGreen;
        }
    }
    // The frame is drawn last so that the colours do not cover it. For a width of 640 it runs from
    // column 640 to 1280.
    for (int x = w; x <= 2 * w; ++x) {
        if (inside(view, x, h)) canvasAt(view, x, h) = kWhite;
        if (inside(view, x, 2 * h)) canvasAt(view, x, 2 * h) = kWhite;
    }
    for (int y = h; y <= 2 * h; ++y) {
        if (inside(view, w, y)) canvasAt(view, w, y) = kWhite;
        if (inside(view, 2 * w, y)) canvasAt(view, 2 * w, y) = kWhite;
    }
    AR::CV::ImageIO::writePNG(AR::Common::Path(AR::Common::String("InViewPx-") + frameId.toARString() + ".png"),
                              view);
}

void testFisheye(const FullStereoCameraCalibration& calibration) {
    for (uint32_t i = 0; i < calibration.size(); ++i) {
        AR_ASSERT(calibration[i].isInitialized());
        testFisheye(calibration[i].getIntrinsics());
    }
}

void testFisheye(const IntrinsicCamera& camera) {
    // The table costs 2000 evaluations of both functions, so it is left out when its lines would
    // not be logged.
    if (loggerAtLeast(AR::Common::Logger::LEVEL_INFO)) {
        // r = 0, 0.01, ... below 20, each step from the index so that no error accumulates.
        for (int i = 0; i < 2000; ++i) {
            const float r = float(i) * 0.01f;
            // Both functions take the squared radius and yield a factor, not a radius, which is
            // why the output multiplies it by r. The columns are r, the distorted radius and the
            // undistorted radius.
            const float fd = IntrinsicCamera::distort_fishEyeCoreLoop(r * r, camera.distortion);
            const float fu = IntrinsicCamera::undistort_fishEyeCoreLoop(r * r, camera.distortion,
                                                                         camera.undistMaxIterations);
            AR_LOG_INFO("%f, %f, %f", double(r), double(r * fd), double(r * fu));
        }
    }
    // Fractions of the image size: 640 x 480 yields the corners (0, 0), (640, 0), (0, 480) and
    // (640, 480).
    const float corners[2] = {0.0f, 1.0f};
    for (float cy : corners) {
        for (float cx : corners) {
            const float x = cx * camera.imageSize.getItem(0);
            const float y = cy * camera.imageSize.getItem(1);
            const IntrinsicCamera::Vec2 distorted = normalised(camera, x, y);
            IntrinsicCamera::Vec2 ideal;
            // A corner that cannot be undistorted is passed over without a message.
            if (!camera.tryUndistort(distorted, ideal) || !loggerAtLeast(AR::Common::Logger::LEVEL_INFO)) continue;
            AR::Common::String text("r=");
            text.append(toARString(int(y)));
            text.append(" r2=");
            text.append(toARString(double(AR::Math::length(ideal))));
            text.append(" ");
            auto pair = [&text](double a, double b) {
                text.append("(");
                text.append(toARString(a));
                text.append(",");
                text.append(toARString(b));
                text.append(")");
            };
            // The pairs are the pixel, its normalised position with distortion, and the same
            // position without it.
            pair(x, y);
            pair(distorted.getItem(0), distorted.getItem(1));
            pair(ideal.getItem(0), ideal.getItem(1));
            LOG_STRING(text, AR::Common::Logger::LEVEL_INFO);
        }
    }
}

// Lays a grid of points 50 pixels apart over the first camera's image and reprojects each at three
// depths. For 640 x 480 that is 11 columns, 8 rows and 264 calls.
void testStereoDiff(const FullStereoCameraCalibration& calibration) {
    if (calibration.size() == 0) return;
    const IntrinsicCamera& left = calibration[0].getIntrinsics();
    const float width = left.imageSize.getItem(0);
    const float height = left.imageSize.getItem(1);
    const float depths[3] = {0.5f, 1.0f, 1.5f};
    for (int y = 50; float(y) <= height - 50.0f; y += 50) {
        for (int x = 50; float(x) < width - 50.0f; x += 50) {
            for (float depth : depths) printStereoReproj(calibration, AR::Math::Vec2F(float(x), float(y)), depth);
        }
    }
}

void printStereoReproj(const FullStereoCameraCalibration& calibration, const AR::Math::Vec2F& left, float depth) {
    // Stays at -1, -1 in the log if there is no second camera or the left pixel cannot be
    // undistorted.
    AR::Math::Vec2F right(-1.0f, -1.0f);
    AR_ASSERT(calibration.size() > 1);
    if (calibration.size() > 1) {
        const IntrinsicCamera& camera = calibration[0].getIntrinsics();
        IntrinsicCamera::Vec2 ideal;
        if (camera.tryUndistort(normalised(camera, left.getItem(0), left.getItem(1)), ideal)) {
            // The undistorted point lies at depth 1, so scaling it gives the 3D point in the first
            // camera's frame: (0.2, -0.1) at depth 1.5 becomes (0.3, -0.15, 1.5).
            const AR::Math::Vec3F point(ideal.getItem(0) * depth, ideal.getItem(1) * depth, depth);
            calibration[1].projectCameraToDevicePix(point, true, right);
        }
    }
    if (loggerAtLeast(AR::Common::Logger::LEVEL_DEBUG)) {
        AR_LOG_DEBUG("STEREO_COMP left %f %f depth %f right %f %f", double(left.getItem(0)), double(left.getItem(1)),
                     double(depth), double(right.getItem(0)), double(right.getItem(1)));
    }
}

}  // namespace VIO
