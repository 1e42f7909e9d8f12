// Thresholding: the grey image becomes a two-level image (dots 255, background 0)
// with one threshold per tile of STEP x STEP pixels, placed between a dark and a
// bright percentile of a histogram sampled every STEP pixels over the 10 x 10 tiles
// around it. The ranks follow from how much of the target the dots cover.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "AR/CV/Draw.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "VIOCalib/frontend/Util.h"

#include "visilib_box.h"

#include <algorithm>
#include <cstddef>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Image8;
using AR::CV::Pixel24;
using AR::CV::PixelPos;

namespace {

// Written into the last pixel before the bands run; the last band must overwrite it.
const unsigned char TEST_INIT_VAL = 123;
// The window reaches this many tiles to each side of the tile's centre line.
const int kWindowTiles = 5;
// The band and tile whose histogram the "histRegion" debug image shows.
const int kDebugBandRow = 300;
const int kDebugTileColumn = 320;

}  // namespace

void DotPatternDetector::thresholdForDotsAtScale(const Image8& image, int step, Image8& binaryIm) {
    switch (step) {
        case 1:
            return thresholdForDots_percentiles<1>(image, binaryIm);
        case 2:
            return thresholdForDots_percentiles<2>(image, binaryIm);
        case 3:
            return thresholdForDots_percentiles<3>(image, binaryIm);
        case 4:
            return thresholdForDots_percentiles<4>(image, binaryIm);
        case 5:
            return thresholdForDots_percentiles<5>(image, binaryIm);
        case 6:
            return thresholdForDots_percentiles<6>(image, binaryIm);
        case 7:
            return thresholdForDots_percentiles<7>(image, binaryIm);
        case 8:
            return thresholdForDots_percentiles<8>(image, binaryIm);
        case 9:
            return thresholdForDots_percentiles<9>(image, binaryIm);
        case 10:
            return thresholdForDots_percentiles<10>(image, binaryIm);
        default:
            AR::Common::logError("0 && \"Unhandled step\"", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
}

template <int STEP>
void DotPatternDetector::thresholdForDots_percentiles(const Image8& imageIn, Image8& binaryIm) {
    const int width = imageIn.size().getItem(0);
    const int height = imageIn.size().getItem(1);
    if (!(width > 0 && binaryIm.size() == imageIn.size() && binaryIm.pixels())) {
        // The bands would write outside the output.
        AR::Common::logError("imageIn.size()(0) > 0 && binaryIm.size() == imageIn.size()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    binaryIm.at(width - 1, height - 1) = TEST_INIT_VAL;
    {
        ScopedTimer timer(stageTiming, "thresholdForDots");
        Image8 smoothed;
        if (!smoothed.allocPixels(imageIn.size(), AR::Common::MEMORY_ALIGNMENT_16)) return;
        vslBoxFilter3x3u8_v2(imageIn.pixels(), width, height, imageIn.bufferSize().getItem(0), smoothed.pixels(),
                             width, VSL_BORDER_REPLICATE, 0);
        const uint32_t bands = uint32_t((height + STEP - 1) / STEP);
        AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        pool->dispatch(
            [this, &smoothed, &binaryIm](uint32_t band) {
                thresholdForDots_percentiles_1row<STEP>(smoothed, int(band) * STEP, binaryIm);
            },
            bands, 1);
        if (config.Logging.saveThresholdImages) saveDebugIm(binaryIm, "BinarizedIm");
        if (binaryIm.at(width - 1, height - 1) == TEST_INIT_VAL)
            AR::Common::logError("binaryIm.at(binaryIm.width()-1, binaryIm.height()-1) != TEST_INIT_VAL", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
    }
}

template <int STEP>
void DotPatternDetector::thresholdForDots_percentiles_1row(const Image8& img, int y0, Image8& binaryIm) const {
    const int S = STEP;
    const int h = S / 2;
    const int width = img.size().getItem(0);
    const int height = img.size().getItem(1);
    const int pitch = img.bufferSize().getItem(0);
    const int outPitch = binaryIm.bufferSize().getItem(0);

    Histogram hist;
    hist.resize(256);
    std::fill(hist.begin(), hist.end(), 0);
    int count = 0;
    // Sums of 16 bins each, so that the percentile search skips whole blocks.
    int blocks[16] = {0};

    // The sample rows of this band's window: every S-th row from its top, clipped.
    const unsigned char* rows[2 * kWindowTiles + 1];
    int numRows = 0;
    const int rowStart = y0 + h - kWindowTiles * S > 0 ? y0 + h - kWindowTiles * S : 0;
    const int rowEnd = y0 + h + kWindowTiles * S < height ? y0 + h + kWindowTiles * S : height;
    for (int r = rowStart; r < rowEnd && numRows < 2 * kWindowTiles + 1; r += S)
        rows[numRows++] = img.pixels() + ptrdiff_t(r) * pitch;

    // Sample columns lie on the grid h (mod S), the grid on which the window's edges
    // move, so every column taken out was put in: the bins stay true counts.
    int* bins = hist.begin();
    auto addColumn = [&](int c, int delta) {
        for (int k = 0; k < numRows; ++k) {
            const unsigned char v = rows[k][c];
            bins[v] += delta;
            blocks[v >> 4] += delta;
        }
        count += delta * numRows;
    };
    for (int k = 0; k < kWindowTiles && h + k * S < width; ++k) addColumn(h + k * S, 1);

    // Each tile's threshold is spread over its columns in the band's first output row,
    // which the rows below are compared against before that row itself is written.
    unsigned char* thresholds = binaryIm.pixels() + ptrdiff_t(y0) * outPitch;
    for (int x = 0; x < width; x += S) {
        const int leaving = x + h - kWindowTiles * S;
        if (leaving >= 0) addColumn(leaving, -1);
        const int entering = x + h + kWindowTiles * S;
        if (entering < width) addColumn(entering, 1);
        const int t = blockThreshold(bins, blocks, count);
        const int tileEnd = x + S < width ? x + S : width;
        std::fill(thresholds + x, thresholds + tileEnd, static_cast<unsigned char>(t));

        if (x == kDebugTileColumn && y0 == kDebugBandRow && config.Logging.saveThresholdImages) {
            Image24 tile;
            greyToColour(img, tile);
            const Pixel24 red = {255, 0, 0};
            const Pixel24 green = {0, 255, 0};
            const Pixel24 blue = {0, 0, 255};
            for (int i = 0; i < 256; ++i) {
                AR_LOG_INFO("%d: %d", i, hist[i]);
                // Bin counts can reach beyond the image: the bars are clipped.
                AR::CV::Draw::drawLine(tile, PixelPos(i, height - 1), PixelPos(i, height - 1 - hist[i]), red, true);
            }
            AR::CV::Draw::drawLine(tile, PixelPos(t, height - 1), PixelPos(t, 0), green, true);
            AR_LOG_INFO("Threshold %d", t);
            const int r = kWindowTiles * S;
            auto mark = [&](int px, int py) {
                if (px >= 0 && py >= 0 && px < width && py < height) tile.at(px, py) = blue;
            };
            for (int py = y0 - r; py <= y0 + r; ++py) {
                mark(x - r, py);
                mark(x + r, py);
            }
            for (int px = x - r + 1; px <= x + r - 1; ++px) {
                mark(px, y0 - r);
                mark(px, y0 + r);
            }
            saveDebugIm(tile, "histRegion");
        }
    }
    const int bandEnd = y0 + S < height ? y0 + S : height;
    for (int v = bandEnd - 1; v >= y0; --v) {
        const unsigned char* in = img.pixels() + ptrdiff_t(v) * pitch;
        unsigned char* out = binaryIm.pixels() + ptrdiff_t(v) * outPitch;
        for (int u = 0; u < width; ++u) out[u] = in[u] > thresholds[u] ? 0 : 255;
    }
}

int DotPatternDetector::blockThreshold(const int* bins, const int* blocks, int count) const {
    // The percentile rule on true counts, whose cumulative sum never falls: the black
    // level is the first bin reaching rankBlack (bin 1 when that is bin 0), the white
    // level the first bin after it reaching rankWhite.
    const int rankWhite = int(fractionBright * float(count));
    const int rankBlack = int(fractionDark * float(count));
    AR_ASSERT(rankWhite > rankBlack);
    int cumulative = 0;
    int block = 0;
    while (block < 16 && cumulative + blocks[block] < rankBlack) cumulative += blocks[block++];
    if (block == 16) return 0;
    int black = block * 16;
    while (cumulative + bins[black] < rankBlack) cumulative += bins[black++];
    cumulative += bins[black];
    if (black == 0) {
        black = 1;
        cumulative += bins[1];
    }
    int j = black + 1;
    for (; j < 256 && (j & 15) != 0; ++j) {
        cumulative += bins[j];
        if (cumulative >= rankWhite) return black + (j - black) / 2;
    }
    while (j < 256 && cumulative + blocks[j >> 4] < rankWhite) {
        cumulative += blocks[j >> 4];
        j += 16;
    }
    for (; j < 256; ++j) {
        cumulative += bins[j];
        if (cumulative >= rankWhite) return black + (j - black) / 2;
    }
    return black + (0 - black) / 2;
}

int DotPatternDetector::computeThreshold(const Histogram& hist, int count) const {
    const int rankWhite = int(fractionBright * float(count));
    const int rankBlack = int(fractionDark * float(count));
    AR_ASSERT(rankWhite > rankBlack);
    const int* bins = hist.begin();
    const int numBins = int(hist.size());
    int black = 0;
    int white = 0;
    int cumulative = 0;
    for (int i = 0; i < numBins; ++i) {
        cumulative += bins[i];
        // A black level at bin 0 counts as not found yet.
        if (black == 0 && cumulative >= rankBlack) {
            black = i;
        } else if (cumulative >= rankWhite) {
            white = i;
            break;
        }
    }
    return black + (white - black) / 2;
}

}  // namespace VIOCalib
