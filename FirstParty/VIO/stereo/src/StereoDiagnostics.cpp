// What shows how stereo matching performs: the failure counters and their
// summary, the match-rate lines, the response file and the debug images. Only
// the counters are kept by the matching itself; the rest are debugging aids
// that callers use when they want them.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "AR/CV/Draw.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/Path.h"
#include "AR/Math/Median.h"
#include "StereoGeometry.h"
#include "VIO/stereo/Stereo.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

using AR::CV::Image16;
using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;

const char* const kResponseFileName = "StereoMatchStrength.csv";

const Pixel24 kRed = {255, 0, 0};
const Pixel24 kGreen = {0, 255, 0};
const Pixel24 kBlue = {0, 0, 255};

// In the 565 packing that packGrey565 uses, these come out as yellow for matched, blue for
// unmatched and cyan for the connecting line.
const unsigned short kMatchedColour = 0xFF00;
const unsigned short kUnmatchedColour = 0x00FF;
const unsigned short kLineColour = 0x0FFF;

bool debugLevel() { return AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG; }

// 100 x / divisor, 0 without a positive divisor.
float percent(int32_t x, int32_t divisor) { return divisor > 0 ? 100.0f * float(x) / float(divisor) : 0.0f; }

// Used for averages per tested point; like percent it yields 0 rather than dividing by zero.
float ratio(int32_t x, int32_t divisor) { return divisor > 0 ? float(x) / float(divisor) : 0.0f; }

// A grey value in RGB565 packing: the same level in all three channels.
unsigned short packGrey565(unsigned char v) {
    // Red and blue keep 5 bits and green 6, hence the different shifts. A value of 200 gives 25,
    // 50 and 25, packed as 0xCE59.
    return static_cast<unsigned short>(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3));
}

// Pixels outside the image are dropped silently. The drawing helpers rely on this to clip shapes
// and columns that run over the edge.
template <class IMAGE>
void setPixel(IMAGE& image, int x, int y, const typename IMAGE::Pixel& colour) {
    if (x < 0 || y < 0 || x >= image.size().getItem(0) || y >= image.size().getItem(1)) return;
    // Rows are stepped by the buffer width, not the visible width used for the bounds test.
    image.pixels()[ptrdiff_t(y) * image.bufferSize().getItem(0) + x] = colour;
}

// Two arms of 5 pixels crossing at (x, y), only at least 2 pixels inside the border.
void drawCross(Image16& image, int x, int y, unsigned short colour) {
    // The cross is drawn whole or not at all: in an image 640 wide, x must lie between 2 and 637.
    if (x < 2 || y < 2 || x > image.size().getItem(0) - 3 || y > image.size().getItem(1) - 3) return;
    for (int k = -2; k <= 2; ++k) {
        setPixel(image, x + k, y, colour);
        setPixel(image, x, y + k, colour);
    }
}

// The outline of the square of half-side r around (x, y), without its corners
// when skipCorners is set.
void drawSquareOutline(Image24& image, int x, int y, int r, bool skipCorners, const Pixel24& colour) {
    // For r = 4, skipping the corners shortens each side from 9 pixels to 7, which gives the
    // outline a rounded look.
    const int reach = skipCorners ? r - 1 : r;
    for (int k = -reach; k <= reach; ++k) {
        setPixel(image, x + r, y + k, colour);
        setPixel(image, x - r, y + k, colour);
        setPixel(image, x + k, y + r, colour);
        setPixel(image, x + k, y - r, colour);
    }
}

// Level 0 of the pyramid written into dst at (offsetX, offsetY), grey packed as RGB565.
void copyGrey565(const ImgPyramid8UWithIdx& pyramid, Image16& dst, int offsetX, int offsetY) {
    // The destination is not bounds-checked, so the caller must make it large enough for the
    // offset plus the source size. A pyramid without levels or pixels leaves the destination
    // untouched.
    if (pyramid.numLevels() == 0) return;
    const AR::CV::Image8& src = pyramid.level(0);
    if (!src.pixels()) return;
    const int stride = src.bufferSize().getItem(0);
    for (int y = 0; y < src.size().getItem(1); ++y) {
        const unsigned char* row = src.pixels() + ptrdiff_t(y) * stride;
        unsigned short* out = dst.pixels() + ptrdiff_t(y + offsetY) * dst.bufferSize().getItem(0) + offsetX;
        for (int x = 0; x < src.size().getItem(0); ++x) out[x] = packGrey565(row[x]);
    }
}

// An empty pyramid counts as 0 by 0, so the match image can still be laid out when only one side
// has a picture.
AR::CV::PixelPos levelSize(const ImgPyramid8UWithIdx& pyramid) {
    return pyramid.numLevels() == 0 ? PixelPos(0, 0) : pyramid.level(0).size();
}

}  // namespace

// ---- counters ----

Stereo::StereoDebugStats::StereoDebugStats()
    : numPointsTested(0),
      numSitesTotal(0),
      numMatched(0),
      numFailBecauseAmbiguous(0),
      numFailBecauseTooWeak(0),
      numFailBecauseInterpFailed(0),
      numFailBecauseFlatMax(0),
      numFailBecauseCannotDistort(0),
      numFailBecauseCannotTriangulate(0),
      numFailBecausePatchExtractFailed(0),
      numEpipolarLineSitesProjected(0),
      numSitesRedundent(0),
      numSitesOutsideIm(0) {}

// Prints the summary when the counters are destroyed, provided a point was tested and debug
// logging is on. The shared totals are loaded once into locals, so the rates derived from them use
// the same values as the printed counts.
Stereo::StereoDebugStats::~StereoDebugStats() {
    const int32_t tested = numPointsTested.load();
    if (tested <= 0 || !debugLevel()) return;
    const int32_t sitesTotal = numSitesTotal.load();
    const int32_t outside = numSitesOutsideIm.load();
    const int32_t projected = numEpipolarLineSitesProjected.load();
    const int32_t redundant = numSitesRedundent.load();
    const int32_t sitesTested = sitesTotal - outside;
    // The format must take an integer and then a floating-point value, in that order. 150 of 200
    // tested points prints as 75.00 percent.
    const auto line = [tested](const char* format, int32_t value) {
        AR_LOG_DEBUG(format, value, double(percent(value, tested)));
    };
    AR_LOG_DEBUG("Stereo numPointsTested=%d", tested);
    line("Stereo numMatched (should be 60-90 percent)=%d (%.2f percent)", numMatched.load());
    line("Stereo numFailBecauseTooWeak=%d (%.2f percent)", numFailBecauseTooWeak.load());
    line("Stereo numFailBecauseAmbiguous=%d (%.2f percent)", numFailBecauseAmbiguous.load());
    line("Stereo numFailBecauseInterpFailed=%d (%.2f percent)", numFailBecauseInterpFailed.load());
    line("Stereo numFailBecauseFlatMax=%d (%.2f percent)", numFailBecauseFlatMax.load());
    line("Stereo numFailBecauseCannotDistort=%d (%.2f percent)", numFailBecauseCannotDistort.load());
    line("Stereo numFailBecauseCannotTriangulate=%d (%.2f percent)", numFailBecauseCannotTriangulate.load());
    line("Stereo numFailBecausePatchExtractFailed=%d (%.2f percent)", numFailBecausePatchExtractFailed.load());
    AR_LOG_DEBUG("Stereo numSitesTested=%d Average=%f", sitesTested, double(ratio(sitesTested, tested)));
    AR_LOG_DEBUG("Stereo numSitesTotal=%d Average=%f", sitesTotal, double(ratio(sitesTotal, tested)));
    // The bases differ from here on: the success and redundant rates are shares of the projected
    // line pixels, while the outside rate is a share of all sites.
    AR_LOG_DEBUG("Stereo numEpipolarLineSitesProjected=%d Success rate (percent of total epipolar line pixels)=%.2f "
                 "percent",
                 projected, double(percent(sitesTested, projected)));
    AR_LOG_DEBUG("Stereo numSitesRedundent=%d Prop of tested rate=%.2f percent", redundant,
                 double(percent(redundant, projected)));
    AR_LOG_DEBUG("Stereo numSitesOutsideIm=%d Prop of epipolar line outside image=%.2f percent", outside,
                 double(percent(outside, sitesTotal)));
}

// ---- log lines ----

void Stereo::printMatchInfo(const char* label, const StereoFeatureMatchVector& matches,
                            const FullStereoCameraCalibration& calib) const {
    // The counter is shared by all Stereo objects and is atomic, so calls from several threads
    // each get their own number.
    static std::atomic<uint32_t> calls(0);
    int matched = 0;
    for (const StereoFeatureMatch& match : matches) matched += match.foundMatch() ? 1 : 0;
    AR_LOG_DEBUG("VALIDATE_ONLINE: %s: Stereo matched %d/%d features.", label, matched, int(matches.size()));
    // fetch_add returns the old value, so the cameras are printed on the 1st, 21st and 41st call
    // and so on; the match line above is logged each time.
    if (calls.fetch_add(1) % 20 != 0) return;
    for (uint32_t c = 0; c < 2 && c < calib.size(); ++c) printCamInfo(calib[c]);
}

void Stereo::printCamInfo(const FullCamera& camera) const {
    if (!debugLevel()) return;
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const SE3Pose& extrinsics = camera.getCamReferenceToLocal();
    AR_LOG_DEBUG("Cam ID=%d T=%f %f %f R(0,0)=%f dist mode=%d dist(0)=%f dist(7)=%f f=%f", camera.getCameraIdx(),
                 double(extrinsics.translation().getItem(0)), double(extrinsics.translation().getItem(1)),
                 double(extrinsics.translation().getItem(2)), double(extrinsics.rotation().getItem(0, 0)),
                 int(intrinsics.distortionMode), double(intrinsics.distortion.getItem(0)),
                 double(intrinsics.distortion.getItem(7)), double(intrinsics.focalLength.getItem(0)));
}

// Stops early when there is too little to judge, so the median and the list of depths are reached
// only with a reasonable share of matches.
void Stereo::printInitMatchInfo(const StereoFeatureMatchVector& matches) const {
    AR::Common::Vector<float> depths;
    depths.reserve(matches.size());
    for (const StereoFeatureMatch& match : matches)
        if (match.foundMatch()) depths.push_back(match.depthEst.depth);
    const int requests = int(matches.size());
    const int matched = int(depths.size());
    // This return also keeps an empty match list from causing a division by zero below.
    if (requests <= 19) {
        AR_LOG_DEBUG("STEREO_DEPTH: Too few features detected (%d). Find somewhere with more features!", requests);
        return;
    }
    const float fraction = float(matched) / float(requests);
    AR_LOG_DEBUG("STEREO_DEPTH: %d/%d features have a stereo match", matched, requests);
    if (fraction < 0.45f) {
        AR_LOG_DEBUG("STEREO_DEPTH: Too few features matched (fraction %f < 0.45); possibly the calibration is bad "
                     "(epipolar lines are not aligned). Turn on FeatureDebugLogger::FEATURE_LOGGING to investigate.",
                     double(fraction));
        // Between 0.3 and 0.45 the warning is logged but the depths still follow. With at least 20
        // requests, passing this test means at least 6 depths, so the median never sees an empty
        // range.
        if (fraction < 0.3f) return;
    }
    AR_LOG_DEBUG("STEREO_DEPTH: Median depth %f", double(AR::Math::median(depths.begin(), depths.end())));
    for (const StereoFeatureMatch& match : matches) {
        if (!match.foundMatch()) continue;
        AR_LOG_INFO("STEREO_DEPTH: Depth=%f stdev=%f Pixel loc=(%f,%f)", double(match.depthEst.depth),
                    double(match.depthEst.depthStd), double(match.keypointCovRight.pix.getItem(0)),
                    double(match.keypointCovRight.pix.getItem(1)));
    }
}

// Appends one CSV row for a sample of the searches: the number of positive strengths, the highest
// peak, the second peak and the distance between them. The rows help to choose the acceptance
// limits for strength and ambiguity.
void logResponsesForFindingThresholds(const MatchStrengthVector& s) {
    static std::atomic<uint32_t> calls(0);
    // Adding 1 makes the 10th, 20th and later tenth calls write a row, and not the first.
    if ((calls.fetch_add(1) + 1) % 10 != 0) return;
    const uint32_t n = s.size();
    if (n <= 2) return;
    int positive = 0;
    // Without a second strict local maximum its value and site stay 0.
    float largest = 0.0f, second = 0.0f;
    int largestSite = 0, secondSite = 0;
    bool haveLargest = false, haveSecond = false;
    // The end sites lack a neighbour on one side, so they are neither tested as peaks nor counted
    // as positive. Writing i + 1 < n avoids an unsigned subtraction.
    for (uint32_t i = 1; i + 1 < n; ++i) {
        if (s[i] > 0.0f) ++positive;
        // Both comparisons are strict, so a flat top of equal strengths is not a peak.
        if (!(s[i] > s[i - 1] && s[i] > s[i + 1])) continue;
        // For strengths 0, 5, 1, 9, 2, 7, 0 the peak 5 is taken first, 9 pushes it down to second,
        // and 7 then replaces it. The row holds 5 positives, peaks 9 and 7, and distance 2. The
        // flags, rather than a start value, let a peak with a negative strength be taken too.
        if (!haveLargest || s[i] > largest) {
            // The old largest is at least as high as the old second, so it can move down without a
            // comparison.
            if (haveLargest) {
                second = largest;
                secondSite = largestSite;
                haveSecond = true;
            }
            largest = s[i];
            largestSite = int(i);
            haveLargest = true;
        } else if (!haveSecond || s[i] > second) {
            second = s[i];
            secondSite = int(i);
            haveSecond = true;
        }
    }
    // Searches with four or fewer positive inner strengths write nothing. A curve with enough
    // positives but no peak still gives a row, with zeros for the peaks.
    if (positive <= 4) return;
    const int distance = haveSecond ? (largestSite > secondSite ? largestSite - secondSite : secondSite - largestSite) : 0;
    AR::Common::String text = toARString(positive);
    text.append(",");
    text.append(toARString(double(largest)));
    text.append(",");
    text.append(toARString(double(second)));
    text.append(",");
    text.append(toARString(distance));
    text.append("\n");
    // Append mode lets rows from many calls, and from earlier runs, collect in one file. It is
    // opened and released again for each row.
    AR::Common::OutFile* file = AR::Common::FileSystem::getInstance()->openFileForWriting(
        AR::Common::Path(kResponseFileName), AR::Common::FILE_OPEN_APPEND | AR::Common::FILE_OPEN_TEXT);
    if (!file) {
        AR_LOG_ERROR("Cannot open %s for appending", kResponseFileName);
        return;
    }
    file->write(text);
    AR::Common::OutFile::destroy(file);
}

// ---- images ----

void Stereo::writeStereoMatchImageNew(const AR::Common::String& path, const ImgPyramid8UWithIdx& left,
                                      const ImgPyramid8UWithIdx& right, const StereoFeatureMatchVector& matches,
                                      bool stacked) const {
    const PixelPos leftSize = levelSize(left);
    const PixelPos rightSize = levelSize(right);
    // The right image goes below the left one when stacked, else beside it. Two 640 by 480 images
    // give 640 by 960 with offset (0, 480), or 1280 by 480 with offset (640, 0).
    const int offsetX = stacked ? 0 : leftSize.getItem(0);
    const int offsetY = stacked ? leftSize.getItem(1) : 0;
    const int width = stacked ? std::max(leftSize.getItem(0), rightSize.getItem(0))
                              : leftSize.getItem(0) + rightSize.getItem(0);
    const int height = stacked ? leftSize.getItem(1) + rightSize.getItem(1)
                               : std::max(leftSize.getItem(1), rightSize.getItem(1));
    if (width <= 0 || height <= 0) return;
    Image16 both;
    if (!both.allocPixels(PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16)) return;
    // Images of different sizes leave part of the canvas uncovered, so it is blacked out before
    // the copies.
    for (int y = 0; y < height; ++y) {
        unsigned short* row = both.pixels() + ptrdiff_t(y) * both.bufferSize().getItem(0);
        for (int x = 0; x < width; ++x) row[x] = 0;
    }
    copyGrey565(left, both, 0, 0);
    copyGrey565(right, both, offsetX, offsetY);
    Image16 image;
    // The canvas is doubled before anything is drawn on it, which is why the keypoint coordinates
    // below are multiplied by 2 while digits and crosses keep their pixel size.
    if (!image.allocPixels(PixelPos(2 * width, 2 * height), AR::Common::MEMORY_ALIGNMENT_16)) return;
    AR::CV::ImageOps::scale(both, image, true);

    for (uint32_t i = 0; i < matches.size(); ++i) {
        const StereoFeatureMatch& match = matches[i];
        const int x = int(2.0f * match.keypoint.getItem(0));
        const int y = int(2.0f * match.keypoint.getItem(1));
        int digitX = x - 4;
        // Digits are drawn from the last to the first, moving 4 pixels left each time. The match
        // at index 11 is labelled 12: the 2 at x - 4, then the 1 at x - 8. Counting from 1 ensures
        // that at least one digit is drawn.
        for (uint32_t number = i + 1; number > 0; number /= 10, digitX -= 4) {
            if (!AR::CV::Draw::drawTinyDigit(image, int(number % 10), PixelPos(digitX, y), kMatchedColour)) break;
        }
        drawCross(image, x, y, match.foundMatch() ? kMatchedColour : kUnmatchedColour);
        // An unmatched feature gets only its number and a cross in the left image, as it has no
        // right position or depth to show.
        if (!match.foundMatch()) continue;
        const V2& rightPix = match.keypointCovRight.pix;
        // The offset belongs to the undoubled canvas, so it is added before doubling: a right
        // pixel at 10.5 with offset 640 lands at 1301.
        const int mx = int(2.0f * (float(offsetX) + rightPix.getItem(0)));
        const int my = int(2.0f * (float(offsetY) + rightPix.getItem(1)));
        drawCross(image, mx, my, kMatchedColour);
        AR::CV::Draw::drawLine(image, PixelPos(x, y), PixelPos(mx, my), kLineColour, true);
        char depth[32];
        std::snprintf(depth, sizeof(depth), "%0.4g", double(match.depthEst.depth));
        // The label starts a cell to the right of the match.
        AR::CV::Draw::drawString(image, depth, PixelPos(mx + 4 + 4 * int(std::strlen(depth)), my), kMatchedColour);
    }
    AR::CV::ImageIO::writePNG(AR::Common::Path(path), image);
}

// Saves level 0 as a colour image with a green outline around the point. Without pixels, or if the
// allocation fails, no file is written.
void saveFeatureInImage(const ImgPyramid8UWithIdx& pyramid, const AR::Math::Vec2F& point,
                        const AR::Common::String& path) {
    if (pyramid.numLevels() == 0 || !pyramid.level(0).pixels()) return;
    const AR::CV::Image8& level = pyramid.level(0);
    const int width = level.size().getItem(0);
    const int height = level.size().getItem(1);
    Image24 image;
    if (!image.allocPixels(level.size(), AR::Common::MEMORY_ALIGNMENT_16)) return;
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = level.pixels() + ptrdiff_t(y) * level.bufferSize().getItem(0);
        Pixel24* dst = image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0);
        for (int x = 0; x < width; ++x) dst[x] = Pixel24{src[x], src[x], src[x]};
    }
    const int x = int(point.getItem(0));
    const int y = int(point.getItem(1));
    // The outline reaches 4 pixels, and the test keeps one more free on each side: x from 5 to 634
    // in a width of 640. A point nearer the edge is not marked, but the image is still saved.
    if (x >= 5 && x <= width - 6 && y >= 5 && y <= height - 6) drawSquareOutline(image, x, y, 4, true, kGreen);
    // The image library logs its own error when the file is not written.
    if (AR::CV::ImageIO::writePNG(AR::Common::Path(path), image)) AR_LOG_INFO("Saved %s", path.c_str());
}

// Draws one bar per site, rising from the bottom edge, followed by four columns that show the
// acceptance limits. The image should be at least 4 columns wider than the number of strengths, as
// setPixel drops whatever falls outside.
void Stereo::drawResponses(Image24& image, const MatchStrengthVector& s, float maxResponse, bool accepted) const {
    const int H = image.size().getItem(1);
    const int n = int(s.size());
    const float ambiguity = maxResponse - float(stereoCfg->minScoreDiffForAccept);
    const auto column = [&image](int x, int top, int bottom, const Pixel24& colour) {
        for (int y = top; y <= bottom; ++y) setPixel(image, x, y, colour);
    };
    for (int i = 0; i < n; ++i) {
        const float v = s[uint32_t(i)];
        // Blue marks strict peaks within minScoreDiffForAccept of the best response. With a best
        // of 90 and a difference of 10, a peak of 85 is blue and one of 80 is not, so a second
        // blue bar shows a close rival.
        const bool peak = i >= 1 && i <= n - 2 && v > s[uint32_t(i - 1)] && v > s[uint32_t(i + 1)] && v > ambiguity;
        const Pixel24& colour = peak ? kBlue : (accepted ? kGreen : kRed);
        // A zero or negative strength still gets a stub 2 pixels high, so each site stays visible.
        column(i, H - std::max(int(v), 2), H - 1, colour);
    }
    // The lower end of this mark lies at the minimum score, so a bar is strong enough when it
    // reaches up to that row.
    if (stereoCfg->minScoreForAcceptSAD <= 127) {
        column(n, H - 127, H - stereoCfg->minScoreForAcceptSAD, kBlue);
        column(n + 1, H - 127, H - stereoCfg->minScoreForAcceptSAD, kBlue);
    }
    // The band covers the ambiguity margin below the best response. For a height of 128, a best of
    // 90 and a difference of 10 it spans rows 38 to 48, and a bar of 80 just touches its lower
    // end.
    const int bandTop = int(float(H) - maxResponse);
    const int bandBottom = int(float(H) - maxResponse + float(stereoCfg->minScoreDiffForAccept));
    column(n + 2, bandTop, bandBottom, kBlue);
    column(n + 3, bandTop, bandBottom, kBlue);
}

// Shows the searched pixels in red and the two ends of the line as green squares. The squares come
// last so that the red pixels cannot cover them.
void drawEpipolarLinePixels(Image24& image, const Stereo::EpipolarLine& line, const PixelCoordVector& pixels,
                            const FullCamera& camera) {
    const int W = image.size().getItem(0);
    const int H = image.size().getItem(1);
    for (const AR::Math::Vec2I& p : pixels) setPixel(image, p.getItem(0), p.getItem(1), kRed);
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    for (const V2* end : {&line.rightCamMin, &line.rightCamMax}) {
        V2 pixel;
        // The ends are stored in ideal coordinates and need the camera's intrinsics to become
        // pixels; an end that cannot be converted is left out.
        if (!StereoGeometry::idealToPixel(intrinsics, *end, pixel)) continue;
        const int x = int(pixel.getItem(0));
        const int y = int(pixel.getItem(1));
        if (x >= 3 && x <= W - 4 && y >= 3 && y <= H - 4) drawSquareOutline(image, x, y, 2, false, kGreen);
    }
}

}  // namespace VIO
