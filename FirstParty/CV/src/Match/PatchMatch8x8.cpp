/*
 * Searches a region of an image, given by a raster shape, for the places where an 8x8 template
 * matches best, by squared differences or normalised correlation. A search turns the shape into
 * spans, builds summed-area tables and template sums, scores the candidates into maps, and then
 * picks and refines the winners. These steps hand over through member tables indexed by
 * tableWidth, so they have to run in that order on one matcher. Two of the batch entry points
 * compute the dot products in one kernel call and share the entries among up to four jobs, each
 * with its own matcher.
 */
#include "AR/CV/Match/PatchMatch8x8.h"

#include "AR/CV/Fitting.h"
#include "AR/Common/LogError.h"

#include <visilib_integral.h>
#include <visilib_match.h>
#include <TesselPelundi/vrBEX_dotProduct.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>

// Reports a broken precondition whose text is not itself a C++ expression here.
#define PM_REPORT(condition, text)                                                 \
    do {                                                                           \
        if (!(condition)) ::AR::Common::logError(text, __FILE__, __PRETTY_FUNCTION__, __LINE__); \
    } while (0)

namespace AR {
namespace CV {

// Standard normal distribution function, sampled from -6 to 6 in steps of 0.1.
// calculateMeasNoiseCov picks the entry 10 * x + 60.5, cut to a whole number: x = 0 gives entry
// 60, which is 0.5, and x = 1 gives entry 70, about 0.841.
const float PatchMatch8x8::cdfGaussLookupTable[121] = {
    9.86587700e-10f, 1.81750781e-09f, 3.31574590e-09f, 5.99037131e-09f, 1.07175904e-08f,
    1.89895619e-08f, 3.33204468e-08f, 5.79013388e-08f, 9.96442608e-08f, 1.69826734e-07f,
    2.86651584e-07f, 4.79183257e-07f, 7.93328127e-07f, 1.30080741e-06f, 2.11245469e-06f,
    3.39767303e-06f, 5.41254394e-06f, 8.53990514e-06f, 1.33457488e-05f, 2.06575078e-05f,
    3.16712431e-05f, 4.80963427e-05f, 7.23480407e-05f, 1.07799737e-04f, 1.59108589e-04f,
    2.32629085e-04f, 3.36929254e-04f, 4.83424141e-04f, 6.87137945e-04f, 9.67603235e-04f,
    1.34989806e-03f, 1.86581328e-03f, 2.55513028e-03f, 3.46697378e-03f, 4.66118800e-03f,
    6.20966544e-03f, 8.19753576e-03f, 1.07241096e-02f, 1.39034474e-02f, 1.78644210e-02f,
    2.27501318e-02f, 2.87165605e-02f, 3.59303206e-02f, 4.45654616e-02f, 5.47992922e-02f,
    6.68072030e-02f, 8.07566568e-02f, 9.68004838e-02f, 1.15069672e-01f, 1.35666057e-01f,
    1.58655256e-01f, 1.84060127e-01f, 2.11855397e-01f, 2.41963655e-01f, 2.74253130e-01f,
    3.08537543e-01f, 3.44578266e-01f, 3.82088572e-01f, 4.20740277e-01f, 4.60172176e-01f,
    5.00000000e-01f, 5.39827824e-01f, 5.79259694e-01f, 6.17911398e-01f, 6.55421734e-01f,
    6.91462457e-01f, 7.25746870e-01f, 7.58036375e-01f, 7.88144588e-01f, 8.15939903e-01f,
    8.41344774e-01f, 8.64333928e-01f, 8.84930313e-01f, 9.03199494e-01f, 9.19243336e-01f,
    9.33192790e-01f, 9.45200682e-01f, 9.55434561e-01f, 9.64069664e-01f, 9.71283436e-01f,
    9.77249861e-01f, 9.82135594e-01f, 9.86096561e-01f, 9.89275873e-01f, 9.91802454e-01f,
    9.93790329e-01f, 9.95338798e-01f, 9.96533036e-01f, 9.97444868e-01f, 9.98134196e-01f,
    9.98650074e-01f, 9.99032378e-01f, 9.99312878e-01f, 9.99516547e-01f, 9.99663055e-01f,
    9.99767363e-01f, 9.99840915e-01f, 9.99892175e-01f, 9.99927640e-01f, 9.99951899e-01f,
    9.99968350e-01f, 9.99979317e-01f, 9.99986649e-01f, 9.99991477e-01f, 9.99994576e-01f,
    9.99996603e-01f, 9.99997914e-01f, 9.99998689e-01f, 9.99999225e-01f, 9.99999523e-01f,
    9.99999702e-01f, 9.99999821e-01f, 9.99999881e-01f, 9.99999940e-01f, 9.99999940e-01f,
    1.00000000e+00f, 1.00000000e+00f, 1.00000000e+00f, 1.00000000e+00f, 1.00000000e+00f,
    1.00000000e+00f,
};

// Normal density divided by the distribution function at the same sample points, so one index
// serves both tables. Entry 60 is 0.3989 / 0.5 = 0.7979. The quotient lets calculateMeasNoiseCov
// take one candidate's factor out of a product and put its density in without a division.
const float PatchMatch8x8::pdfDivCdfLookupTable[121] = {
    6.15848255e+00f, 6.06091642e+00f, 5.96342325e+00f, 5.86600542e+00f, 5.76866674e+00f,
    5.67141008e+00f, 5.57424021e+00f, 5.47716045e+00f, 5.38017464e+00f, 5.28328753e+00f,
    5.18650389e+00f, 5.08982849e+00f, 4.99326658e+00f, 4.89682388e+00f, 4.80050611e+00f,
    4.70431995e+00f, 4.60827160e+00f, 4.51236820e+00f, 4.41661739e+00f, 4.32102776e+00f,
    4.22560692e+00f, 4.13036537e+00f, 4.03531218e+00f, 3.94045758e+00f, 3.84581327e+00f,
    3.75139117e+00f, 3.65720439e+00f, 3.56326628e+00f, 3.46959186e+00f, 3.37619710e+00f,
    3.28309870e+00f, 3.19031525e+00f, 3.09786606e+00f, 3.00577259e+00f, 2.91405725e+00f,
    2.82274485e+00f, 2.73186111e+00f, 2.64143491e+00f, 2.55149627e+00f, 2.46207786e+00f,
    2.37321544e+00f, 2.28494692e+00f, 2.19731307e+00f, 2.11035800e+00f, 2.02412891e+00f,
    1.93867719e+00f, 1.85405719e+00f, 1.77032781e+00f, 1.68755198e+00f, 1.60579717e+00f,
    1.52513528e+00f, 1.44564307e+00f, 1.36740232e+00f, 1.29049933e+00f, 1.21502578e+00f,
    1.14107776e+00f, 1.06875622e+00f, 9.98165965e-01f, 9.29415822e-01f, 8.62617493e-01f,
    7.97884583e-01f, 7.35331774e-01f, 6.75073206e-01f, 6.17220879e-01f, 5.61882675e-01f,
    5.09160459e-01f, 4.59147125e-01f, 4.11924750e-01f, 3.67561430e-01f, 3.26108903e-01f,
    2.87599981e-01f, 2.52046317e-01f, 2.19436541e-01f, 1.89735040e-01f, 1.62881210e-01f,
    1.38789743e-01f, 1.17351621e-01f, 9.84359160e-02f, 8.18925872e-02f, 6.75557852e-02f,
    5.52478619e-02f, 4.47836295e-02f, 3.59747671e-02f, 2.86341123e-02f, 2.25796271e-02f,
    1.76378246e-02f, 1.36465784e-02f, 1.04571898e-02f, 7.93572795e-03f, 5.96365938e-03f,
    4.43783915e-03f, 3.26998299e-03f, 2.38572760e-03f, 1.72340206e-03f, 1.23263453e-03f,
    8.72885750e-04f, 6.11999305e-04f, 4.24826081e-04f, 2.91968056e-04f, 1.98665031e-04f,
    1.33834459e-04f, 8.92634998e-05f, 5.89438532e-05f, 3.85355270e-05f, 2.49426066e-05f,
    1.59837946e-05f, 1.01408732e-05f, 6.36983350e-06f, 3.96130235e-06f, 2.43896193e-06f,
    1.48671995e-06f, 8.97243694e-07f, 5.36103585e-07f, 3.17134948e-07f, 1.85736184e-07f,
    1.07697602e-07f, 6.18262064e-08f, 3.51395499e-08f, 1.97731964e-08f, 1.10157634e-08f,
    6.07588291e-09f,
};

namespace {

typedef Common::Vector<Math::Vec2I>::size_type SpanIndex;

inline int item0(const Math::Vec2I& v) { return v.getItem(0); }
inline int item1(const Math::Vec2I& v) { return v.getItem(1); }

// 64 times the variance of a block, rounded up: Q - ((S * S) >> 6), S * S unsigned.
inline int32_t varianceTerm(int32_t sum, int32_t sumSquared) {
    // A block sum is at most 64 * 255 = 16320, and its square, 266342400, fits 32 bits. Cutting
    // off the fraction of the subtrahend is what rounds the result up: 63 pixels of 1 and one of 2
    // give S = 65, Q = 67 and 67 - (4225 >> 6) = 1, where the exact value is 0.98.
    return sumSquared - static_cast<int32_t>((static_cast<uint32_t>(sum) * static_cast<uint32_t>(sum)) >> 6);
}

Math::Matrix22F zeroMatrix() { return Math::Matrix22F(0.0f, 0.0f, 0.0f, 0.0f); }

PatchMatch8x8::Match makeMatch(float x, float y, float score) {
    PatchMatch8x8::Match m;
    m.position = Math::Vec2F(x, y);
    m.score = score;
    m.covariance = zeroMatrix();
    return m;
}

// The end is read once: the stores could otherwise alias the vector's own size,
// which then would be reloaded for every element.
template <class VECTOR, class T>
void fillAll(VECTOR& v, T value) {
    std::fill(v.begin(), v.end(), value);
}

// The summed-area tables' corners of the 8 x 8 windows at table columns u0 .. u0 +
// count - 1 of table row `row`, and from them the NCC numerator and the variance
// term: the same integer arithmetic as getImageSums and varianceTerm, one
// candidate at a time here, eight at a time below.
struct RowTermsArgs {
    const uint32_t* sums;
    const uint32_t* squares;
    uint32_t tableWidth;
    int row;
    int u0;
    int count;
    // Starts at the first candidate of the row: dots[i], numerators[i] and variances[i] belong to
    // table column u0 + i.
    const int32_t* dots;
    int32_t patchSum;
    int32_t* numerators;
    int32_t* variances;
};

inline void rowTermsFrom(const RowTermsArgs& a, int first) {
    const size_t top = size_t(a.row) * a.tableWidth + size_t(a.u0);
    const size_t bottom = top + 8 * size_t(a.tableWidth);
    for (int i = first; i < a.count; ++i) {
        // The unsigned differences may wrap on the way, but the result is right modulo 2^32, and a
        // window sum is far smaller than that.
        const uint32_t sum = a.sums[bottom + i + 8] - a.sums[top + i + 8] - a.sums[bottom + i] + a.sums[top + i];
        const uint32_t squared =
            a.squares[bottom + i + 8] - a.squares[top + i + 8] - a.squares[bottom + i] + a.squares[top + i];
        // Subtracting patchSum * sum / 64 takes both means out of the dot product. A template of
        // tens on a window of twenties has the dot product 12800 and the sums 640 and 1280; 819200
        // >> 6 is 12800 as well, so the numerator is 0.
        a.numerators[i] = a.dots[i] - ((a.patchSum * static_cast<int32_t>(sum)) >> 6);
        a.variances[i] = varianceTerm(static_cast<int32_t>(sum), static_cast<int32_t>(squared));
    }
}

void rowTermsPlain(const RowTermsArgs& a) { rowTermsFrom(a, 0); }

__attribute__((target("avx2"))) inline __m256i windowSums8(const uint32_t* top, const uint32_t* bottom) {
    const __m256i topLeft = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    // The right corners of a window lie eight columns after its left ones, so two adjoining loads
    // give both for eight windows. The second load ends at the right corner of the eighth window
    // and reads nothing beyond it.
    const __m256i topRight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 8));
    const __m256i bottomLeft = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    const __m256i bottomRight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 8));
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(bottomRight, topRight), bottomLeft), topLeft);
}

__attribute__((flatten, target("avx2"))) void rowTermsAvx2(const RowTermsArgs& a) {
    const size_t top = size_t(a.row) * a.tableWidth + size_t(a.u0);
    const size_t bottom = top + 8 * size_t(a.tableWidth);
    const __m256i patchSum = _mm256_set1_epi32(a.patchSum);
    int i = 0;
    for (; i + 8 <= a.count; i += 8) {
        const __m256i sum = windowSums8(a.sums + top + i, a.sums + bottom + i);
        const __m256i squared = windowSums8(a.squares + top + i, a.squares + bottom + i);
        const __m256i dots = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.dots + i));
        // The numerator takes the arithmetic shift because the scalar code shifts a signed
        // product; the square below is unsigned there and takes the logical shift. Both paths have
        // to give the same integers, since the CPU decides which one runs.
        const __m256i numerator = _mm256_sub_epi32(dots, _mm256_srai_epi32(_mm256_mullo_epi32(patchSum, sum), 6));
        const __m256i variance = _mm256_sub_epi32(squared, _mm256_srli_epi32(_mm256_mullo_epi32(sum, sum), 6));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.numerators + i), numerator);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.variances + i), variance);
    }
    rowTermsFrom(a, i);
}

}  // namespace

// Fills rowNumerators and rowVariances for the candidates first to last of one row, with index 0
// for first rather than for minX. The next row overwrites them, so searchImageNCC reads them
// before it moves on. An empty span leaves them untouched.
void PatchMatch8x8::rowTermsNCC(int row, int first, int last, int minX, const RowDots& rd) {
    const int u0 = first - minX;
    const int count = last - first + 1;
    if (count <= 0) return;
    if (rowNumerators.size() < static_cast<uint32_t>(count)) {
        rowNumerators.resize(static_cast<uint32_t>(count));
        rowVariances.resize(static_cast<uint32_t>(count));
    }
    int32_t* numerators = rowNumerators.begin();
    int32_t* variances = rowVariances.begin();
    // Windows outside the tables go through getImageSums, which reports them.
    if (u0 < 0 || row < 0 || last - minX + 8 >= tableWidth || row + 8 >= tableHeight) {
        for (int i = 0; i < count; ++i) {
            const Sums s = getImageSums(u0 + i, row);
            numerators[i] = rd.values[first + i - rd.base] - ((patchSum * s.sum) >> 6);
            variances[i] = varianceTerm(s.sum, s.sumSquared);
        }
        return;
    }
    // rd.values begins at offset rd.base, which is the left edge of the area or the start of the
    // span, depending on the source; the shift makes dots[0] belong to first.
    const RowTermsArgs args = {sumTable.begin(), sumSquaredTable.begin(), static_cast<uint32_t>(tableWidth),
                               row, u0, count, rd.values + (first - rd.base), patchSum, numerators, variances};
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        rowTermsAvx2(args);
    else
        rowTermsPlain(args);
}

bool sortByScore(const PatchMatch8x8::Match& a, const PatchMatch8x8::Match& b) { return a.score > b.score; }

PatchMatch8x8::PatchMatch8x8()
    : tableWidth(0), tableHeight(0), patchSum(-1), patchSumSquared(-1), method(3) {
    // findBest, findAll and the batch functions use element 0 directly, so it has to exist from
    // the start.
    searchAreas.resize(1);
}

PatchMatch8x8::~PatchMatch8x8() {}

float PatchMatch8x8::scoreSSD(uint32_t ssd) {
    // ssd covers 64 pixels, so the shift by 6 gives the mean square error and the root its size in
    // grey levels. No difference scores 127.5; an ssd of 6400 has the root 10 and scores 117.5.
    // The largest possible error, 255 per pixel, would give -127.5 and is raised to -127.
    const float score = 128.0f - (std::sqrt(static_cast<float>(ssd >> 6)) + 0.5f);
    return score < -127.0f ? -127.0f : score;
}

// ---- search area and preparation ----

void PatchMatch8x8::calculateSearchArea(const RasterShape& shape, SearchArea& area) {
    area.minY = shape.getMinMaxY().getItem(0);
    area.maxY = shape.getMinMaxY().getItem(1);
    shape.rasterize(area.spans, area.minX, area.maxX);
    AR_ASSERT(area.height()==static_cast<int>(area.spans.size()));
    int64_t pixels = 0;
    for (SpanIndex i = 0; i < area.spans.size(); ++i) pixels += item1(area.spans[i]) - item0(area.spans[i]) + 1;
    area.numPixels = static_cast<int32_t>(pixels);
    // Share of the bounding box that the shape covers, in whole percent: 100 pixels in a 12 by 12
    // box give 69. An empty shape gives 0 without a division.
    const int64_t box = static_cast<int64_t>(area.spans.size()) * (area.maxX - area.minX + 1);
    area.fillPercent = area.numPixels > 0 && box > 0 ? static_cast<int32_t>(pixels * 100 / box) : 0;
}

// The limits are differences of inclusive ends, so they admit 12 columns and 11 rows. The grid
// holds 132 dot products whatever the shape covers, so a shape with fewer than min12x11Pixels is
// left to the row by row path.
bool PatchMatch8x8::shallDo12x11(const CONFIG& config, const SearchArea& area) const {
    return area.maxX - area.minX <= 11 && area.maxY - area.minY <= 10 && area.numPixels >= config.min12x11Pixels;
}

bool PatchMatch8x8::isSearchAreaInsideImage(const Math::Vec2I& position, const SearchArea& area,
                                            const Math::Vec2I& imageSize, const bool& use12x11) {
    const int px = item0(position), py = item1(position);
    const int W = item0(imageSize), H = item1(imageSize);
    // The 12 by 11 grid starts at the top left candidate and keeps its full size even when the
    // area is smaller. Its last candidate in x is x0 + 11 and the template reaches 3 pixels
    // further, so x0 + 14 has to be at most W - 1; in y the same gives y0 + 13.
    if (use12x11) {
        const int x0 = px + area.minX;
        const int y0 = py + area.minY;
        return x0 >= 4 && x0 <= W - 15 && y0 >= 4 && y0 <= H - 14;
    }
    // A template covers 4 pixels before its position and 3 after it, while the test asks for 4 on
    // both sides. In an image 100 wide, a candidate may stand at x = 95 at most.
    return px + area.minX - 4 >= 0 && py + area.minY - 4 >= 0 && px + area.maxX + 4 <= W - 1 &&
           py + area.maxY + 4 <= H - 1;
}

// First step of a search, whose results the later steps read from the members: matches emptied,
// summed-area tables filled, patchSum and patchSumSquared set. On failure the caller has to stop,
// as the tables may still belong to an earlier search.
PatchMatch8x8::RESULT PatchMatch8x8::createImageAndPatchStatistics(const Image8& image, const Patch& patch,
                                                                   const Math::Vec2I& position,
                                                                   const CONFIG& config, const SearchArea& area) {
    matches.clear();
    const bool grid = shallDo12x11(config, area);
    if (!isSearchAreaInsideImage(position, area, image.size(), grid)) return RESULT_OUTSIDE_IMAGE;
    const int px = item0(position), py = item1(position);
    buildSummedAreaTables(image, Math::Vec2I(px + area.minX - 4, py + area.minY - 4),
                          Math::Vec2I(px + area.maxX + 4, py + area.maxY + 4));
    const Sums sums = getPatchSums(patch);
    patchSum = sums.sum;
    patchSumSquared = sums.sumSquared;
    // varianceTerm is 64 times the variance, so the shift leaves the variance, and comparing with
    // the squared limit saves a root. With minDeviation 5 a template needs a variance of at least
    // 25. A limit of 1 or more also keeps a constant template from reaching getNormalizerNCC,
    // which would divide by zero.
    const int64_t minDev = config.minDeviation;
    if (static_cast<int64_t>(varianceTerm(patchSum, patchSumSquared) >> 6) < minDev * minDev) {
        return RESULT_PATCH_FLAT;
    }
    return RESULT_OK;
}

bool PatchMatch8x8::buildSummedAreaTables(const Image8& image, const Math::Vec2I& nMin, const Math::Vec2I& nMax) {
    const int W = item0(image.size()), H = item1(image.size());
    // nMax is exclusive here: for candidates from -2 to 2 the caller passes a difference of 4 + 8,
    // which is the 12 pixels their windows cover together.
    const int areaW = item0(nMax) - item0(nMin);
    const int areaH = item1(nMax) - item1(nMin);
    PM_REPORT(item0(nMin) >= 0 && item1(nMin) >= 0 && item0(nMin) + areaW <= W && item1(nMin) + areaH <= H,
              "nMin(0)>=0 && nMin(1)>=0 && nMin(0)+areaW<=image.width() && nMin(1)+areaH<=image.height()");
    const int stride = item0(image.bufferSize());
    // The fixed-size tables span 12 or 18 pixels from nMin even if the area is smaller, so the
    // image has to extend that far; areas too close to the right or lower edge go to the general
    // kernel. Up to 5 candidates a side fit into 12 pixels, up to 11 into 18.
    if (areaW <= 12 && areaH <= 12 && item0(nMin) + 12 < W && item1(nMin) + 12 < H) {
        checkScratchSpace(13, 13);
        vslIntegratePatch12x12u8_v2(image.pixels(), W, H, stride, item0(nMin), item1(nMin), sumTable.begin(),
                                    sumSquaredTable.begin());
        // Set after checkScratchSpace, which compares the requested size with the one still stored
        // here to decide about the zero border.
        tableWidth = tableHeight = 13;
    } else if (areaW <= 18 && areaH <= 18 && item0(nMin) + 18 < W && item1(nMin) + 18 < H) {
        checkScratchSpace(19, 19);
        vslIntegratePatch18x18u8_v2(image.pixels(), W, H, stride, item0(nMin), item1(nMin), sumTable.begin(),
                                    sumSquaredTable.begin());
        tableWidth = tableHeight = 19;
    } else {
        tableWidth = areaW + 2;
        tableHeight = areaH + 1;
        checkScratchSpace(tableWidth, tableHeight);
        vslIntegratePatchu8_v3(image.pixels(), W, H, stride, item0(nMin), item1(nMin), areaW, areaH, sumTable.begin(),
                               tableWidth * 4, sumSquaredTable.begin(), tableWidth * 4);
    }
    return true;
}

// Grows the tables, maps and row buffers but does not shrink them, so repeated searches of similar
// size stop allocating them. The quarter on top saves further steps: 13 by 13 needs 169 entries
// and gets 211. The maps share the size of the tables because they are indexed with the same
// tableWidth, although the candidates fill just a part of it.
void PatchMatch8x8::checkScratchSpace(int width, int height) {
    const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    if (sumTable.size() < n) {
        const uint32_t grown = static_cast<uint32_t>((static_cast<uint64_t>(n) * 5) / 4);
        sumTable.resize(grown);
        sumSquaredTable.resize(grown);
        ssdMap.resize(grown);
        correlationMap.resize(grown);
    }
    const uint32_t rowNeed = static_cast<uint32_t>(width + 3);
    if (rowDots.size() < rowNeed) rowDots.resize((rowNeed * 5) / 4);
    if (rowNumerators.size() < rowNeed) {
        rowNumerators.resize((rowNeed * 5) / 4);
        rowVariances.resize((rowNeed * 5) / 4);
    }
    if (width != tableWidth || height != tableHeight) {
        const uint32_t w = static_cast<uint32_t>(width);
        // The first loop covers the top row and, through i = w, the first entry of row 1; the
        // second continues down the first column from row 2 on. Windows at the top or left edge of
        // the table rely on these zeros for their sums.
        for (uint32_t i = 0; i <= w && i < n; ++i) {
            sumTable[i] = 0;
            sumSquaredTable[i] = 0;
        }
        for (uint32_t i = 2 * w; w > 0 && i < n; i += w) {
            sumTable[i] = 0;
            sumSquaredTable[i] = 0;
        }
    }
}

PatchMatch8x8::Sums PatchMatch8x8::getImageSums(int u, int w) const {
    const int x0 = u, y0 = w, x1 = u + 8, y1 = w + 8;
    AR_ASSERT(x0>=0 && y0>=0 && x1<tableWidth && y1<tableHeight);
    Sums out{0, 0};
    // Zero sums give the variance term 0, which searchImageNCC treats as a flat window and does
    // not score.
    if (!(x0 >= 0 && y0 >= 0 && x1 < tableWidth && y1 < tableHeight)) return out;
    const uint32_t tw = static_cast<uint32_t>(tableWidth);
    const uint32_t i00 = uint32_t(y0) * tw + uint32_t(x0), i01 = uint32_t(y0) * tw + uint32_t(x1);
    const uint32_t i10 = uint32_t(y1) * tw + uint32_t(x0), i11 = uint32_t(y1) * tw + uint32_t(x1);
    const uint32_t sum = sumTable[i11] - sumTable[i01] - sumTable[i10] + sumTable[i00];
    const uint32_t squared = sumSquaredTable[i11] - sumSquaredTable[i01] - sumSquaredTable[i10] + sumSquaredTable[i00];
    out.sum = static_cast<int32_t>(sum);
    out.sumSquared = static_cast<int32_t>(squared);
    const int64_t cells = int64_t(tableWidth) * tableHeight;
    PM_REPORT(out.sum >= 0 && out.sum <= cells * 255, "sum>=0 && sum<=tableWidth*tableHeight*255");
    PM_REPORT(out.sumSquared >= 0 && out.sumSquared <= cells * 255 * 255,
              "sumSquared>=0 && sumSquared<=tableWidth*tableHeight*255*255");
    return out;
}

PatchMatch8x8::Sums PatchMatch8x8::getPatchSums(const Patch& patch) {
    uint16_t sum = 0;
    uint32_t squared = 0;
    vslIntegrateImageLine64u8(patch.pixels(), &sum, &squared);
    return Sums{static_cast<int32_t>(sum), static_cast<int32_t>(squared)};
}

// Compares the winning window with the template, so it needs the tables of the search just done.
// The tests run in a fixed order, mean, flatness, deviation, and the first that fails names the
// result.
PatchMatch8x8::RESULT PatchMatch8x8::checkStatistics(const CONFIG& config, const SearchArea& area,
                                                     const Math::Vec2I& bestOffset) const {
    const Sums window = getImageSums(item0(bestOffset) - area.minX, item1(bestOffset) - area.minY);
    const int32_t mw = window.sum >> 6;
    const int32_t vw = varianceTerm(window.sum, window.sumSquared) >> 6;
    const int32_t mp = patchSum >> 6;
    const int32_t vp = varianceTerm(patchSum, patchSumSquared) >> 6;
    if (config.maxMeanRatio > 0.0f) {
        // Larger over smaller makes the ratio symmetric: means of 100 and 50 give 2 whichever side
        // is brighter.
        const float ratio = static_cast<float>(std::max(mp, mw)) / static_cast<float>(std::min(mp, mw));
        if (ratio > config.maxMeanRatio) return RESULT_MEAN_RATIO;
    }
    const int64_t minDev = config.minDeviation;
    if (minDev * minDev > vw) return RESULT_IMAGE_FLAT;
    if (config.maxDeviationRatio > 0.0f) {
        const float ratio = static_cast<float>(std::max(vw, vp)) / static_cast<float>(std::min(vw, vp));
        // vw and vp are variances, so their ratio is held against the squared limit. With
        // maxDeviationRatio 2, variances of 400 and 100 give 4 and still pass.
        if (ratio > config.maxDeviationRatio * config.maxDeviationRatio) return RESULT_DEVIATION_RATIO;
    }
    return RESULT_OK;
}

float PatchMatch8x8::getNormalizerNCC(const Sums& sums) {
    // Multiplying a numerator by the values for template and window cancels the factor 64 they
    // share. A constant block has the term 0 and gives infinity.
    return 1.0f / std::sqrt(static_cast<float>(varianceTerm(sums.sum, sums.sumSquared)));
}

float PatchMatch8x8::calcScoreNCC(int u, int w, float patchNormalizer, bool integerScore) const {
    // Works from the numerators that searchImageNCC left in correlationMap and takes the window's
    // variance from the tables again. If window and template are equal, the numerator equals both
    // variance terms and the score is 128. integerScore cuts towards zero, so 99.8 becomes 99.
    const int32_t n = correlationMap[static_cast<uint32_t>(u + tableWidth * w)];
    const float normaliser = getNormalizerNCC(getImageSums(u, w));
    const float score = ((normaliser * static_cast<float>(n)) * patchNormalizer) * 128.0f;
    return integerScore ? std::trunc(score) : score;
}

// ---- dot products ----

bool PatchMatch8x8::prepareGridDots(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                    const CONFIG& config, const SearchArea& area, const int32_t* dots) {
    // Returns true when gridDots holds the dot products of the whole area. Those already supplied
    // by a batch take precedence, and areas that do not suit the grid are left to dotsOfRow, which
    // computes them span by span.
    if (dots || !shallDo12x11(config, area)) return false;
    if (gridDots.size() < 132) gridDots.resize(132);
    vslDotProduct11x12u8(patch.pixels(), image.pixels(), static_cast<uint16_t>(item0(image.bufferSize())),
                         static_cast<uint16_t>(item1(image.size())), item0(position) + area.minX,
                         item1(position) + area.minY, gridDots.begin());
    return true;
}

PatchMatch8x8::RowDots PatchMatch8x8::dotsOfRow(const Image8& image, const Patch& patch,
                                                 const Math::Vec2I& position, const SearchArea& area, int row,
                                                 const int32_t* dots, bool grid) {
    // Batch and grid both store 12 values to a row and start at area.minX: offset minX + 3 in row
    // 2 is value 27.
    if (dots) return RowDots{dots + 12 * row, area.minX};
    if (grid) return RowDots{gridDots.begin() + 12 * row, area.minX};
    const Math::Vec2I& span = area.spans[SpanIndex(row)];
    const int first = item0(span), last = item1(span);
    int count = last - first + 1;
    // The kernel is asked for an even number of values; for 7 candidates it is asked for 8, and
    // the searches do not read the last one.
    count += count & 1;
    if (count > 0 && rowDots.size() >= uint32_t(count)) {
        vslDotProduct8x8u8(patch.pixels(), image.pixels(), static_cast<uint16_t>(item0(image.bufferSize())),
                           static_cast<uint16_t>(item1(image.size())), item0(position) + first,
                           item1(position) + area.minY + row, count, rowDots.begin());
    }
    // rowDots is reused for the next span, so the returned pointer holds good until the next call.
    return RowDots{rowDots.begin(), first};
}

// ---- searches ----

int32_t PatchMatch8x8::searchImageSSD(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                      const CONFIG& config, const SearchArea& area, Math::Vec2I& bestOffset) {
    // The largest value marks cells outside the spans. They count as the worst value in
    // supressNonMaxSSD, and refineToSubPixelSSD recognises them by it.
    fillAll(ssdMap, 0xFFFFFFFFu);
    bestOffset = Math::Vec2I(0, 0);
    int32_t best = 0x7FFFFFFF;
    const bool grid = prepareGridDots(image, patch, position, config, area, nullptr);
    const bool zeroMean = config.method == METHOD_SSD_ZERO_MEAN;
    for (SpanIndex i = 0; i < area.spans.size(); ++i) {
        const int row = static_cast<int>(i);
        const int dy = area.minY + row;
        const RowDots rd = dotsOfRow(image, patch, position, area, row, nullptr, grid);
        for (int dx = item0(area.spans[i]); dx <= item1(area.spans[i]); ++dx) {
            const Sums s = getImageSums(dx - area.minX, row);
            const int32_t p = rd.values[dx - rd.base];
            // The sum of (a - b)^2 is expanded to a^2 + b^2 - 2ab, so a candidate costs a table
            // lookup and a dot product. A template of tens on a window of twenties gives 6400 +
            // 25600 - 25600 = 6400.
            int32_t thisSSD = patchSumSquared + s.sumSquared - 2 * p;
            if (zeroMean) {
                // Removes the part that comes from the difference of the means: for tens on
                // twenties d is -640, its square over 64 is 6400 and the result 0. In the unsigned
                // type the square comes out right even when the difference is negative.
                const uint32_t d = static_cast<uint32_t>(patchSum - s.sum);
                thisSSD -= static_cast<int32_t>((d * d) >> 6);
            }
            AR_ASSERT(thisSSD>=0);
            ssdMap[static_cast<uint32_t>((dx - area.minX) + tableWidth * row)] = static_cast<uint32_t>(thisSSD);
            if (thisSSD < best) {
                best = thisSSD;
                bestOffset = Math::Vec2I(dx, dy);
            }
        }
    }
    return best;
}

// Runs in one of two modes. With bestOffset it tracks the best candidate without computing scores
// and returns whether one was found. Without it, it fills scoreMap and, on request, the
// covariance, and returns false, which findAllNCC ignores.
bool PatchMatch8x8::searchImageNCC(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                   const CONFIG& config, const SearchArea& area, const int32_t* dots,
                                   Math::Vec2I* bestOffset, Math::Matrix22F* covariance) {
    AR_ASSERT(area.spans.size()>0);
    fillAll(correlationMap, 0);
    if (bestOffset) {
        *bestOffset = Math::Vec2I(0, 0);
    } else {
        varianceMap.resize(correlationMap.size());
        scoreMap.resize(correlationMap.size());
        fillAll(varianceMap, 0);
        fillAll(scoreMap, 0.0f);
    }
    const float patchNormalizer = getNormalizerNCC(Sums{patchSum, patchSumSquared});
    const bool grid = prepareGridDots(image, patch, position, config, area, dots);

    if (bestOffset) {
        // The best ratio of squared numerator to variance is kept as a fraction, bestN2 / bestV,
        // and starts at 1, so a candidate has to exceed 1 to be taken.
        float bestN2 = 1.0f;
        float bestV = 1.0f;
        for (SpanIndex i = 0; i < area.spans.size(); ++i) {
            const int row = static_cast<int>(i);
            const RowDots rd = dotsOfRow(image, patch, position, area, row, dots, grid);
            const int first = item0(area.spans[i]);
            rowTermsNCC(row, first, item1(area.spans[i]), area.minX, rd);
            for (int dx = first; dx <= item1(area.spans[i]); ++dx) {
                const uint32_t k = static_cast<uint32_t>((dx - area.minX) + tableWidth * row);
                const int32_t n = rowNumerators[static_cast<uint32_t>(dx - first)];
                // Squaring would hide the sign, so negative correlations are sorted out here.
                if (n <= 0) {
                    correlationMap[k] = 0;
                    continue;
                }
                correlationMap[k] = n;
                const int32_t denomImage = rowVariances[static_cast<uint32_t>(dx - first)];
                AR_ASSERT(denomImage>=0);
                // A flat window would make refLeft 0 and win against anything, so it may not
                // compete.
                if (denomImage == 0) continue;
                // Cross-multiplied comparison of n^2 / v, which ranks like the score but needs
                // neither root nor division; the template's part is the same for all candidates.
                // With 300^2 / 100 as the best, n = 400 and v = 200 give refLeft 18000000 and
                // refRight 16000000, so the old one stays.
                const float refLeft = bestN2 * static_cast<float>(denomImage);
                const float refRight = bestV * (static_cast<float>(n) * static_cast<float>(n));
                AR_ASSERT(refLeft>=0 && refRight>=0);
                if (refRight > refLeft) {
                    bestN2 = static_cast<float>(n) * static_cast<float>(n);
                    bestV = static_cast<float>(denomImage);
                    *bestOffset = Math::Vec2I(dx, area.minY + row);
                }
            }
        }
        // A winner has n^2 greater than its variance term, which is at least 1, so bestN2 is then
        // above 1 and the start value shows that none was found.
        return bestN2 != 1.0f;
    }

    const bool withCovariance = (config.flags & CONFIG::computeCovariance) != 0;
    float maxScore = 0.0f;
    float normSum = 0.0f;
    int32_t count = 0;
    for (SpanIndex i = 0; i < area.spans.size(); ++i) {
        const int row = static_cast<int>(i);
        const RowDots rd = dotsOfRow(image, patch, position, area, row, dots, grid);
        const int first = item0(area.spans[i]);
        rowTermsNCC(row, first, item1(area.spans[i]), area.minX, rd);
        for (int dx = first; dx <= item1(area.spans[i]); ++dx) {
            const uint32_t k = static_cast<uint32_t>((dx - area.minX) + tableWidth * row);
            int32_t denomImage = rowVariances[static_cast<uint32_t>(dx - first)];
            AR_ASSERT(denomImage>=0);
            if (denomImage < 0) denomImage = 0;
            // No score can be formed for a flat window. The zero in correlationMap also bars it as
            // a neighbour in the refinement, and its varianceMap entry stays 0, which leaves it
            // out of the covariance.
            if (denomImage == 0) {
                correlationMap[k] = 0;
                scoreMap[k] = 0.0f;
                continue;
            }
            const int32_t n = rowNumerators[static_cast<uint32_t>(dx - first)];
            correlationMap[k] = n;
            const float normaliser = 1.0f / std::sqrt(static_cast<float>(denomImage));
            const float score = ((normaliser * static_cast<float>(n)) * patchNormalizer) * 128.0f;
            scoreMap[k] = score;
            if (withCovariance) {
                if (score > maxScore) maxScore = score;
                // 1 / normaliser is the root of the variance term, so count / normSum below is the
                // inverse of the mean root.
                normSum += 1.0f / normaliser;
                count += 1;
                if (score > 0.0f) varianceMap[k] = denomImage;
            }
        }
    }
    if (withCovariance && covariance) {
        // 0.0078125 is 1 / 128 and takes the score back to a correlation of at most about 1.
        calculateMeasNoiseCov(covariance, area, static_cast<float>(count) / normSum, count, patchNormalizer,
                              varianceMap, maxScore * 0.0078125f, config);
    }
    return false;
}

// ---- measurement covariance ----

void PatchMatch8x8::calculateMeasNoiseCov(Math::Matrix22F* covariance, const SearchArea& area,
                                          float meanNormalizer, int32_t count, float patchNormalizer,
                                          AlignedVector<int32_t>& variances, float maxNCC, const CONFIG& config) {
    // Estimates how uncertain the matched position is. A kept candidate gets as weight the
    // probability that its true correlation is the highest: the integral over t of its density
    // times the distribution functions of the others, taken as a sum over up to seven values of t.
    // The weighted spread of the offsets is the covariance. variances is used up on the way, as
    // dropped candidates are set to 0 in it.
    const uint32_t size = scoreMap.size();
    // Scratch kept across calls: a warm matcher allocates nothing here.
    AlignedVector<float>& weight = covarianceWeight;
    AlignedVector<float>& deviation = covarianceDeviation;
    AlignedVector<int32_t>& tableIndex = covarianceTableIndex;
    weight.resize(size);
    deviation.resize(size);
    tableIndex.resize(size);
    fillAll(weight, 0.0f);
    fillAll(deviation, 0.0f);
    fillAll(tableIndex, 0);

    const float sigmaN = config.noiseSigma;
    const float a = (sigmaN * patchNormalizer) / std::sqrt(static_cast<float>(count));
    const double inversePatch = 1.0 / static_cast<double>(patchNormalizer);
    const float noise = static_cast<float>(inversePatch * inversePatch + double(sigmaN) * double(sigmaN));
    const double mn = meanNormalizer;
    const float sigma = static_cast<float>(double(a) * std::sqrt(1.0 + mn * mn * double(noise)));

    // Candidate k of the area in scan order: calls f(k, dx, dy).
    auto forEachCandidate = [&](auto&& f) {
        for (SpanIndex i = 0; i < area.spans.size(); ++i) {
            const int row = static_cast<int>(i);
            for (int dx = item0(area.spans[i]); dx <= item1(area.spans[i]); ++dx) {
                f(static_cast<uint32_t>((dx - area.minX) + tableWidth * row), dx, area.minY + row);
            }
        }
    };

    // t runs from three sigma below the highest correlation to three above it; the 0.00001 keeps
    // rounding from losing the last step.
    float t = maxNCC - 3.0f * sigma;
    // The ladder has seven steps; the count also ends it when sigma is 0.
    for (int step = 0; step < 7 && double(t) <= double(maxNCC + 3.0f * sigma) + 0.00001; ++step, t += sigma) {
        // p is the product over the kept candidates for this t, so it has to be complete before
        // the weights use it; hence the two passes.
        float p = 1.0f;
        forEachCandidate([&](uint32_t k, int, int) {
            if (variances[k] <= 0) return;
            const float s = scoreMap[k] * 0.0078125f;
            if (deviation[k] == 0.0f) {
                // Candidates below the best by more than 0.625, or by three of their own
                // deviations or more, are dropped as unlikely maxima. Neither test involves t, so
                // the set is settled in the first step.
                if (double(maxNCC) - 0.625 > double(s)) {
                    variances[k] = 0;
                    return;
                }
                deviation[k] = a * std::sqrt(1.0f + noise / static_cast<float>(variances[k]));
            }
            if (s > maxNCC - 3.0f * deviation[k]) {
                const float x = (t - s) / deviation[k];
                const double index = double(10.0f * x) + 60.5;
                // 60.5 puts x = 0 at entry 60 and rounds to the nearest tenth; x = -0.24 gives
                // 58.1 and entry 58. Beyond six deviations the end entries are used.
                tableIndex[k] = index >= 120.0 ? 120 : (index >= 0.0 ? static_cast<int32_t>(index) : 0);
                p = p * cdfGaussLookupTable[tableIndex[k]];
            } else {
                variances[k] = 0;
            }
        });
        forEachCandidate([&](uint32_t k, int, int) {
            if (variances[k] <= 0) return;
            // Multiplying p by density over distribution replaces the candidate's own factor in
            // the product by its density; sigma is the step of t, and the division by the
            // deviation scales the standard density to this candidate.
            weight[k] = weight[k] + ((p * sigma) / deviation[k]) * pdfDivCdfLookupTable[tableIndex[k]];
        });
    }

    float mx = 0.0f;
    float my = 0.0f;
    forEachCandidate([&](uint32_t k, int dx, int dy) {
        if (!(weight[k] > 0.0f)) return;
        mx += weight[k] * static_cast<float>(dx);
        my += weight[k] * static_cast<float>(dy);
    });
    Math::Matrix22F& cov = *covariance;
    forEachCandidate([&](uint32_t k, int dx, int dy) {
        if (!(weight[k] > 0.0f)) return;
        const float ex = static_cast<float>(dx) - mx;
        const float ey = static_cast<float>(dy) - my;
        // Adds to what the matrix holds, so the caller has to pass it in zeroed, as findAllNCC
        // does.
        cov.getItem(0, 0) += weight[k] * ex * ex;
        cov.getItem(0, 1) += weight[k] * ex * ey;
        cov.getItem(1, 0) += weight[k] * ex * ey;
        cov.getItem(1, 1) += weight[k] * ey * ey;
    });
    // A variance of 0.0625 is a deviation of a quarter pixel. Without this floor a single dominant
    // candidate would claim an almost exact position.
    if (cov.getItem(0, 0) < 0.0625f) cov.getItem(0, 0) = 0.0625f;
    if (cov.getItem(1, 1) < 0.0625f) cov.getItem(1, 1) = 0.0625f;
}

// ---- entry points ----

float PatchMatch8x8::findBest(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                              const RasterShape& shape, const CONFIG& config, Math::Vec2F& outPosition) {
    // Returns the score or, on failure, a RESULT code converted to float in the same channel.
    // outPosition is written on success alone, so the caller has to check the return value before
    // reading it.
    method = config.method;
    calculateSearchArea(shape, searchAreas[0]);
    switch (config.method) {
        case METHOD_SSD:
        case METHOD_SSD_ZERO_MEAN:
            return findBestSSD(image, patch, position, config, searchAreas[0], outPosition);
        case METHOD_NCC:
            return findBestNCC(image, patch, position, config, searchAreas[0], nullptr, outPosition);
        default:
            return static_cast<float>(RESULT_BAD_METHOD);
    }
}

float PatchMatch8x8::findBestSSD(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                 const CONFIG& config, const SearchArea& area, Math::Vec2F& outPosition) {
    const RESULT prepared = createImageAndPatchStatistics(image, patch, position, config, area);
    if (prepared != RESULT_OK) return static_cast<float>(prepared);
    Math::Vec2I best;
    const int32_t ssd = searchImageSSD(image, patch, position, config, area, best);
    const float score = scoreSSD(static_cast<uint32_t>(ssd));
    const RESULT tested = checkStatistics(config, area, best);
    if (tested != RESULT_OK) return static_cast<float>(tested);
    Math::Vec2F subPixel(0.0f, 0.0f);
    if (score >= config.minScoreSubPixel) refineToSubPixelSSD(area, best, score, subPixel);
    // best is relative to position: with position (100, 50), best (3, -2) and a sub-pixel offset
    // of (0.25, 0) the result is (103.25, 48).
    outPosition = Math::Vec2F(static_cast<float>(item0(position) + item0(best)) + subPixel.getItem(0),
                              static_cast<float>(item1(position) + item1(best)) + subPixel.getItem(1));
    return score;
}

float PatchMatch8x8::findBestNCC(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                 const CONFIG& config, const SearchArea& area, const int32_t* dots,
                                 Math::Vec2F& outPosition) {
    const RESULT prepared = createImageAndPatchStatistics(image, patch, position, config, area);
    if (prepared != RESULT_OK) return static_cast<float>(prepared);
    Math::Vec2I best;
    if (!searchImageNCC(image, patch, position, config, area, dots, &best, nullptr)) {
        return static_cast<float>(RESULT_NO_MATCH);
    }
    const RESULT tested = checkStatistics(config, area, best);
    if (tested != RESULT_OK) return static_cast<float>(tested);
    const bool integerScores = (config.flags & CONFIG::integerScores) != 0;
    const float patchNormalizer = getNormalizerNCC(Sums{patchSum, patchSumSquared});
    // This mode of searchImageNCC leaves scoreMap alone, so the winner's score is worked out from
    // correlationMap. The patchNormalizer passed on below, which is not zero, tells
    // refineToSubPixelNCC to do the same for the neighbours.
    const float score = calcScoreNCC(item0(best) - area.minX, item1(best) - area.minY, patchNormalizer, integerScores);
    Math::Vec2F subPixel(0.0f, 0.0f);
    if (score >= config.minScoreSubPixel) refineToSubPixelNCC(area, best, patchNormalizer, integerScores, subPixel);
    outPosition = Math::Vec2F(static_cast<float>(item0(position) + item0(best)) + subPixel.getItem(0),
                              static_cast<float>(item1(position) + item1(best)) + subPixel.getItem(1));
    return score;
}

// Leaves the results in matches, sorted from the best down and in image coordinates, until the
// next search on this matcher clears them. RESULT_OK with no matches is possible.
PatchMatch8x8::RESULT PatchMatch8x8::findAll(const Image8& image, const Patch& patch, const Math::Vec2I& position,
                                             const RasterShape& shape, const CONFIG& config, float threshold) {
    method = config.method;
    calculateSearchArea(shape, searchAreas[0]);
    switch (config.method) {
        case METHOD_SSD:
        case METHOD_SSD_ZERO_MEAN:
            return findAllSSD(image, patch, position, config, searchAreas[0], threshold);
        case METHOD_NCC:
            return findAllNCC(image, patch, position, config, searchAreas[0], nullptr, threshold);
        default:
            return RESULT_BAD_METHOD;
    }
}

namespace {

// Offsets of the matches become image positions, refined where the score allows.
template <class REFINE>
void placeMatches(Common::Vector<PatchMatch8x8::Match>& matches, const Math::Vec2I& position,
                  float minScoreSubPixel, REFINE refine) {
    for (PatchMatch8x8::Match* m = matches.begin(); m != matches.end(); ++m) {
        Math::Vec2F subPixel(0.0f, 0.0f);
        // Up to here position holds a whole-numbered offset within the area, so the casts below
        // lose nothing; afterwards it holds image coordinates.
        const float x = m->position.getItem(0);
        const float y = m->position.getItem(1);
        if (m->score > minScoreSubPixel) {
            refine(Math::Vec2I(static_cast<int>(x), static_cast<int>(y)), m->score, subPixel);
        }
        m->position = Math::Vec2F((subPixel.getItem(0) + static_cast<float>(position.getItem(0))) + x,
                                  (subPixel.getItem(1) + static_cast<float>(position.getItem(1))) + y);
    }
    if (matches.size() > 1) std::sort(matches.begin(), matches.end(), sortByScore);
}

}  // namespace

PatchMatch8x8::RESULT PatchMatch8x8::findAllSSD(const Image8& image, const Patch& patch,
                                                const Math::Vec2I& position, const CONFIG& config,
                                                const SearchArea& area, float threshold) {
    const RESULT prepared = createImageAndPatchStatistics(image, patch, position, config, area);
    if (prepared != RESULT_OK) return prepared;
    Math::Vec2I best;
    searchImageSSD(image, patch, position, config, area, best);
    // A threshold of exactly 129 skips the suppression, and matches stays empty as the preparation
    // left it.
    if (threshold != 129.0f) supressNonMaxSSD(area, threshold, matches);
    placeMatches(matches, position, config.minScoreSubPixel,
                 [&](const Math::Vec2I& offset, float score, Math::Vec2F& subPixel) {
                     refineToSubPixelSSD(area, offset, score, subPixel);
                 });
    return RESULT_OK;
}

PatchMatch8x8::RESULT PatchMatch8x8::findAllNCC(const Image8& image, const Patch& patch,
                                                const Math::Vec2I& position, const CONFIG& config,
                                                const SearchArea& area, const int32_t* dots, float threshold) {
    const RESULT prepared = createImageAndPatchStatistics(image, patch, position, config, area);
    if (prepared != RESULT_OK) return prepared;
    Math::Matrix22F covariance = zeroMatrix();
    searchImageNCC(image, patch, position, config, area, dots, nullptr, &covariance);
    if (threshold != 129.0f) supressNonMaxNCC(area, threshold, matches);
    // Comes after the suppression because the border is measured against the best inner match.
    if (config.flags & (CONFIG::useBorderMaximum | CONFIG::addBorderMaxima)) {
        findMaximumBorderNCC(area, threshold, config, matches);
    }
    const bool integerScores = (config.flags & CONFIG::integerScores) != 0;
    placeMatches(matches, position, config.minScoreSubPixel,
                 [&](const Math::Vec2I& offset, float, Math::Vec2F& subPixel) {
                     // The patchNormalizer 0 makes refineToSubPixelNCC read scoreMap, which this
                     // mode has filled; integerScores then just selects the acceptance rule.
                     refineToSubPixelNCC(area, offset, 0.0f, integerScores, subPixel);
                 });
    for (Match* m = matches.begin(); m != matches.end(); ++m) m->covariance = covariance;
    return RESULT_OK;
}

// ---- suppression and border policy ----

namespace {

// Local maxima of the inner offsets of a map; BEATS(a, b) is true when a is
// strictly better than b, QUALIFIES(value) applies the threshold.
template <class T, class BEATS, class QUALIFIES, class SCORE>
void suppress(const PatchMatch8x8::SearchArea& area, const T* map, int tableWidth, BEATS beats,
              QUALIFIES qualifies, SCORE score, Common::Vector<PatchMatch8x8::Match>& out) {
    const int rows = static_cast<int>(area.spans.size());
    // Border rows and span ends are left out, as they lack scored neighbours on one side;
    // findMaximumBorderNCC looks at the span ends separately. Neighbours above or below that fall
    // outside their own span read the map's fill value.
    for (int row = 1; row < rows - 1; ++row) {
        const Math::Vec2I& span = area.spans[SpanIndex(row)];
        const int dy = area.minY + row;
        int dx = item0(span) + 1;
        while (dx <= item1(span) - 1) {
            const int k = (dx - area.minX) + tableWidth * row;
            const T v = map[k];
            const bool beatsRight = beats(v, map[k + 1]);
            // Strict comparison with all eight neighbours: on a plateau of two equal cells neither
            // is reported.
            if (qualifies(v) && beatsRight && beats(v, map[k - 1]) && beats(v, map[k - tableWidth - 1]) &&
                beats(v, map[k - tableWidth]) && beats(v, map[k - tableWidth + 1]) &&
                beats(v, map[k + tableWidth - 1]) && beats(v, map[k + tableWidth]) &&
                beats(v, map[k + tableWidth + 1])) {
                out.push_back(makeMatch(static_cast<float>(dx), static_cast<float>(dy), score(v)));
            }
            // If this cell beats its right neighbour, that neighbour cannot be a maximum and is
            // skipped.
            dx += beatsRight ? 2 : 1;
        }
    }
}

}  // namespace

void PatchMatch8x8::supressNonMaxSSD(const SearchArea& area, float threshold, Common::Vector<Match>& out) const {
    // Turns the score limit into a limit on the raw sum, so that testing a cell needs no root:
    // threshold 118 gives 10 * 10 + 0.5, cut to 100, and the limit 6400.
    const float t = (128.0f - threshold) * (128.0f - threshold) + 0.5f;
    const uint32_t limit = 64u * static_cast<uint32_t>(t);
    suppress(
        area, ssdMap.begin(), tableWidth, [](uint32_t a, uint32_t b) { return a < b; },
        [limit](uint32_t e) { return e <= limit; }, [](uint32_t e) { return scoreSSD(e); }, out);
}

void PatchMatch8x8::supressNonMaxNCC(const SearchArea& area, float threshold, Common::Vector<Match>& out) const {
    suppress(
        area, scoreMap.begin(), tableWidth, [](float a, float b) { return a > b; },
        [threshold](float s) { return s >= threshold; }, [](float s) { return s; }, out);
}

void PatchMatch8x8::findMaximumBorderNCC(const SearchArea& area, float threshold, const CONFIG& config,
                                         Common::Vector<Match>& out) const {
    float innerMax = threshold;
    for (const Match* m = out.begin(); m != out.end(); ++m) {
        if (m == out.begin() || m->score > innerMax) innerMax = m->score;
    }
    if (area.spans.size() == 0) return;
    const bool addMaxima = (config.flags & CONFIG::addBorderMaxima) != 0;
    float borderMax = innerMax;
    Math::Vec2I borderPos(0, 0);
    auto scoreAt = [&](int dx, int dy) {
        return scoreMap[static_cast<uint32_t>((dx - area.minX) + tableWidth * (dy - area.minY))];
    };
    for (SpanIndex i = 0; i < area.spans.size(); ++i) {
        const int dy = area.minY + static_cast<int>(i);
        const int ends[2] = {item0(area.spans[i]), item1(area.spans[i])};
        for (int x : ends) {
            const float s = scoreAt(x, dy);
            if (s > borderMax) {
                borderMax = s;
                borderPos = Math::Vec2I(x, dy);
            }
            if (addMaxima && s > threshold && out.capacity() > out.size()) {
                // Comparison with the four direct neighbours; the test against the box edge comes
                // first so that scoreAt does not leave the area's box.
                const bool peak = (x == area.minX || s > scoreAt(x - 1, dy)) &&
                                  (x == area.maxX || s > scoreAt(x + 1, dy)) &&
                                  (dy == area.minY || s > scoreAt(x, dy - 1)) &&
                                  (dy == area.maxY || s > scoreAt(x, dy + 1));
                if (peak) out.push_back(makeMatch(static_cast<float>(x), static_cast<float>(dy), s));
            }
        }
    }
    // A border cell better than the inner matches suggests that the real maximum lies outside the
    // area, so the list is emptied, including border peaks just added. With useBorderMaximum the
    // best border cell then stands alone; otherwise no match is left.
    if (borderMax > innerMax) {
        out.clear();
        if (config.flags & CONFIG::useBorderMaximum) {
            out.push_back(makeMatch(static_cast<float>(item0(borderPos)), static_cast<float>(item1(borderPos)),
                                    borderMax));
        }
    }
}

// ---- sub-pixel refinement ----

void PatchMatch8x8::refineToSubPixelSSD(const SearchArea& area, const Math::Vec2I& offset, float score,
                                        Math::Vec2F& subPixel) const {
    const int bx = item0(offset), by = item1(offset);
    const int k = (bx - area.minX) + tableWidth * (by - area.minY);
    auto at = [&](int index) { return ssdMap[static_cast<uint32_t>(index)]; };
    // Both neighbours have to be in the box and scored; otherwise this axis keeps the offset the
    // caller set.
    if (area.minX < bx && bx < area.maxX && at(k - 1) != 0xFFFFFFFFu && at(k + 1) != 0xFFFFFFFFu) {
        Fitting::fitParabola(scoreSSD(at(k - 1)), score, scoreSSD(at(k + 1)), subPixel.getItem(0));
    }
    if (area.minY < by && by < area.maxY && at(k - tableWidth) != 0xFFFFFFFFu &&
        at(k + tableWidth) != 0xFFFFFFFFu) {
        Fitting::fitParabola(scoreSSD(at(k - tableWidth)), score, scoreSSD(at(k + tableWidth)), subPixel.getItem(1));
    }
}

void PatchMatch8x8::refineToSubPixelNCC(const SearchArea& area, const Math::Vec2I& offset, float patchNormalizer,
                                        bool integerScores, Math::Vec2F& subPixel) const {
    const int bx = item0(offset), by = item1(offset);
    const int u = bx - area.minX, w = by - area.minY;
    auto s = [&](int i, int j) {
        // patchNormalizer 0 is the sign to take finished scores from scoreMap; otherwise they are
        // worked out from correlationMap.
        if (patchNormalizer == 0.0f) return scoreMap[static_cast<uint32_t>((u + i) + tableWidth * (w + j))];
        return calcScoreNCC(u + i, w + j, patchNormalizer, integerScores);
    };
    auto positive = [&](int i, int j) {
        return correlationMap[static_cast<uint32_t>((u + i) + tableWidth * (w + j))] > 0;
    };
    const float c = s(0, 0);
    const bool insideX = area.minX < bx && bx < area.maxX;
    const bool insideY = area.minY < by && by < area.maxY;

    // The two-dimensional fit uses the full 3 by 3 neighbourhood, so one missing or non-positive
    // neighbour rules it out.
    bool twoD = insideX && insideY;
    for (int j = -1; j <= 1 && twoD; ++j) {
        for (int i = -1; i <= 1; ++i) {
            if ((i != 0 || j != 0) && !positive(i, j)) twoD = false;
        }
    }
    float det = 0.0f, ox = 0.0f, oy = 0.0f;
    if (twoD) {
        // Curvatures and, below, slopes from differences of the neighbours. With scores 90, 100,
        // 96 along x, dxx is -14 and gx is 3; without slope or mixed term in y the offset becomes
        // 3 / 14, about 0.21.
        const float dxx = s(1, 0) + (s(-1, 0) - 2.0f * c);
        const float dyy = s(0, 1) + (s(0, -1) - 2.0f * c);
        const float dxy = (s(1, 1) + (s(-1, -1) - s(1, -1) - s(-1, 1))) * 0.25f;
        det = dxx * dyy - dxy * dxy;
        const float gx = (s(1, 0) - s(-1, 0)) * 0.5f;
        const float gy = (s(0, 1) - s(0, -1)) * 0.5f;
        if (det != 0.0f) {
            const float inv = 1.0f / det;
            // Point where the gradient of the fitted quadratic is zero, by the inverse of the 2 by
            // 2 matrix of curvatures.
            ox = (-gx * dyy + gy * dxy) * inv;
            oy = (-gy * dxx + gx * dxy) * inv;
        }
    }
    auto oneD = [&]() {
        if (insideX && positive(-1, 0) && positive(1, 0)) {
            // Neighbours above the centre are lowered to it, which keeps the vertex of the
            // parabola within half a pixel.
            Fitting::fitParabola(std::min(s(-1, 0), c), c, std::min(s(1, 0), c), subPixel.getItem(0));
        }
        if (insideY && positive(0, -1) && positive(0, 1)) {
            Fitting::fitParabola(std::min(s(0, -1), c), c, std::min(s(0, 1), c), subPixel.getItem(1));
        }
    };
    if (integerScores) {
        if (twoD) {
            // Each axis is judged by itself, and a step of more than one pixel becomes 0: (1.3,
            // 0.4) gives (0, 0.4). The one-dimensional fit does not step in here.
            auto keep = [](float v) { return v >= -1.0f && v <= 1.0f ? v : 0.0f; };
            subPixel = det == 0.0f ? Math::Vec2F(0.0f, 0.0f) : Math::Vec2F(keep(ox), keep(oy));
        } else {
            oneD();
        }
        return;
    }
    subPixel = Math::Vec2F(0.0f, 0.0f);
    // Here both offsets have to be within half a pixel; (1.3, 0.4) is discarded as a whole and the
    // axes are fitted one by one.
    if (twoD && det != 0.0f && ox > -0.5f && ox < 0.5f && oy > -0.5f && oy < 0.5f) {
        subPixel = Math::Vec2F(ox, oy);
    } else {
        oneD();
    }
}

// ---- batches ----

namespace {

void batchJob(void* data) {
    PatchMatch8x8::findNCCCallback(static_cast<PatchMatch8x8::FindBestNCCCallbackData*>(data));
}

}  // namespace

// Checks the batch and lays out per entry what the kernel and the jobs need: search area, start
// position and a result code. A return value other than RESULT_OK stops the whole batch, while a
// bad later entry is noted in batchResults and does not stop the others.
PatchMatch8x8::RESULT PatchMatch8x8::prepareBatch(const Math::Vec2I* positions, const RasterShapePtr* shapes,
                                                  const Math::Vec2I& imageSize, const CONFIG& config, size_t count) {
    method = config.method;
    if (count == 0) return RESULT_OK;
    if (config.method != METHOD_NCC) return RESULT_BAD_METHOD;
    // Entries without a shape use that of entry 0, so this one is required.
    if (!shapes[0]) return RESULT_NO_SHAPE;

    // Areas are kept per entry as soon as any later entry brings its own shape,
    // so that every entry with a shape has an area of its own.
    bool laterShapes = false;
    for (size_t i = 1; i < count && !laterShapes; ++i) laterShapes = shapes[i] != nullptr;
    if (count > 1 && laterShapes) searchAreas.resize(static_cast<uint32_t>(count));
    // 160 values are reserved per template, as findNCCCallback assumes; dotsOfRow reads up to 11
    // rows of 12 from them.
    batchDots.resize(static_cast<uint32_t>(160 * count));
    batchPositions.resize(static_cast<uint32_t>(2 * count));
    batchResults.resize(static_cast<uint32_t>(count));

    for (size_t i = 0; i < count; ++i) {
        const uint32_t e = static_cast<uint32_t>(i);
        batchResults[e] = RESULT_OK;
        if (shapes[i]) calculateSearchArea(*shapes[i], searchAreas[e]);
        const SearchArea& area = shapes[i] ? searchAreas[e] : searchAreas[0];
        const int px = positions[i].getItem(0), py = positions[i].getItem(1);
        // Entries that are ruled out still go through the kernel, which takes the whole batch, so
        // they need a position inside the image; their dot products are not used.
        uint32_t x0 = 4, y0 = 4;
        if (area.maxX - area.minX + 1 > 12 || area.maxY - area.minY + 1 > 11) {
            // An area too large in entry 0 fails the batch, since later entries may share it.
            if (i == 0) return RESULT_AREA_TOO_LARGE;
            batchResults[e] = RESULT_AREA_TOO_LARGE;
        } else if (!isSearchAreaInsideImage(positions[i], area, imageSize, true)) {
            batchResults[e] = RESULT_OUTSIDE_IMAGE;
        } else {
            x0 = static_cast<uint32_t>(px + area.minX);
            y0 = static_cast<uint32_t>(py + area.minY);
        }
        batchPositions[2 * e] = x0;
        batchPositions[2 * e + 1] = y0;
    }
    return RESULT_OK;
}

PatchMatch8x8::RESULT PatchMatch8x8::runBatchJobs(const Image8& image, const Patch* patches,
                                                  const Math::Vec2I* positions, const RasterShapePtr* shapes,
                                                  const CONFIG& config, size_t count, float threshold,
                                                  PatchMatch8x8* jobMatchers, Match* bestOut,
                                                  MatchSmallVector* allOut) {
    static_assert(sizeof(Patch) == 64, "templates lie back to back for the batch kernel");
    const int status = dotProduct_8x8_11x12_Nu8(
        image.pixels(), image.bufferSize().getItem(0), image.size().getItem(1),
        reinterpret_cast<const int32_t*>(batchPositions.begin()), patches[0].pixels(),
        reinterpret_cast<uint32_t*>(batchDots.begin()), static_cast<uint32_t>(count));
    if (status != 0) return RESULT_KERNEL_FAILED;

    // jobMatchers has four elements, one per job, which sets the limit.
    const unsigned jobs = kiwo_num_workers < 4u ? kiwo_num_workers : 4u;
    // data lives on this stack frame and the jobs work on it through a pointer, so the function
    // may not return before the wait below has ended.
    FindBestNCCCallbackData data;
    // The token expects one jobdone per job; findNCCCallback signals on both of its ways out.
    kiwo_worker_pool_synctoken_init(&data.syncToken, jobs);
    data.nextIndex = 0;
    data.workerCount = 0;
    data.count = count;
    data.threshold = threshold;
    data.matchers = jobMatchers;
    data.dots = batchDots.begin();
    data.areas = &searchAreas;
    data.image = &image;
    data.patches = patches;
    data.positions = positions;
    data.shapes = shapes;
    data.config = &config;
    data.bestMatches = bestOut;
    data.allMatches = allOut;
    data.results = reinterpret_cast<const int32_t*>(batchResults.begin());
    kiwo_worker_pool_job_t job;
    job.fptr = &batchJob;
    job.dptr = &data;
    for (unsigned i = 0; i < jobs; ++i) {
        // A job the pool refuses runs here, so that the wait below still ends.
        if (kiwo_worker_pool_submit(job) != 0) batchJob(&data);
    }
    // Jobs no worker has started yet run here rather than wait for one.
    kiwo_worker_pool_synctoken_wait_taking_back(&data.syncToken, &job, 1);
    return RESULT_OK;
}

void PatchMatch8x8::findNCCCallback(FindBestNCCCallbackData* data) {
    // The counter hands each job a matcher of its own, so tables and maps are not shared between
    // the jobs of a batch.
    const uint32_t worker = data->workerCount.fetch_add(1);
    PatchMatch8x8& matcher = data->matchers[worker];
    if ((data->bestMatches == nullptr) == (data->allMatches == nullptr)) {
        kiwo_worker_pool_synctoken_jobdone(&data->syncToken);
        return;
    }
    for (;;) {
        // Entries are claimed one at a time, so a job that gets quick ones takes more of them, and
        // no entry is done twice.
        const uint32_t i = data->nextIndex.fetch_add(1);
        if (i >= data->count) break;
        const SearchArea& area = data->shapes[i] ? (*data->areas)[i] : (*data->areas)[0];
        const int32_t* dots = data->dots + 160 * static_cast<size_t>(i);
        int32_t r = data->results[i];
        if (data->bestMatches) {
            Match& out = data->bestMatches[i];
            if (r != RESULT_OK) {
                out.position = Math::Vec2F(0.0f, 0.0f);
                out.score = static_cast<float>(r);
            } else {
                out.score = matcher.findBestNCC(*data->image, data->patches[i], data->positions[i], *data->config,
                                                area, dots, out.position);
            }
            continue;
        }
        MatchSmallVector& out = data->allMatches[i];
        if (r == RESULT_OK) {
            r = matcher.findAllNCC(*data->image, data->patches[i], data->positions[i], *data->config, area, dots,
                                   data->threshold);
        }
        if (r == RESULT_OK) {
            // At most eight are copied, and they are the best ones because placeMatches has sorted
            // them. The copy is needed as the matcher clears its list for the next entry.
            const uint32_t n = matcher.matches.size() < 8 ? matcher.matches.size() : 8;
            for (uint32_t m = 0; m < n; ++m) out.push_back(matcher.matches[m]);
        } else {
            // A failed entry gets a single match with the code as its score, whereas a successful
            // search without matches adds nothing, so the two can be told apart.
            out.push_back(makeMatch(0.0f, 0.0f, static_cast<float>(r)));
        }
    }
    kiwo_worker_pool_synctoken_jobdone(&data->syncToken);
}

PatchMatch8x8::RESULT PatchMatch8x8::findBestBatched(const Image8& image, const Patch* patches,
                                                     const Math::Vec2I* positions, const RasterShapePtr* shapes,
                                                     const CONFIG& config, size_t count, Match* out) {
    if (count == 0) return RESULT_OK;
    const RESULT prepared = prepareBatch(positions, shapes, image.size(), config, count);
    if (prepared != RESULT_OK) return prepared;
    PatchMatch8x8 jobMatchers[4];
    return runBatchJobs(image, patches, positions, shapes, config, count, 0.0f, jobMatchers, out, nullptr);
}

PatchMatch8x8::RESULT PatchMatch8x8::findAllBatched(const Image8& image, const Patch* patches,
                                                    const Math::Vec2I* positions, const RasterShapePtr* shapes,
                                                    const CONFIG& config, size_t count, float threshold,
                                                    MatchSmallVector* out) {
    if (count == 0) return RESULT_OK;
    const RESULT prepared = prepareBatch(positions, shapes, image.size(), config, count);
    if (prepared != RESULT_OK) return prepared;
    AR_ASSERT(shallDo12x11(config, searchAreas[0]));
    // Shared by every batch matcher; they keep their grown memory for the program's life.
    static PatchMatch8x8 jobMatchers[4];
    return runBatchJobs(image, patches, positions, shapes, config, count, threshold, jobMatchers, nullptr, out);
}

PatchMatch8x8::RESULT PatchMatch8x8::findBestBatchedRef(const Image8& image, const Patch* patches,
                                                        const Math::Vec2I* positions, const RasterShapePtr* shapes,
                                                        const CONFIG& config, size_t count, Match* out) {
    method = config.method;
    if (config.method != METHOD_NCC) return RESULT_BAD_METHOD;
    if (!shapes[0]) return RESULT_NO_SHAPE;
    for (size_t i = 0; i < count; ++i) {
        // Does the entries one after the other without the batch kernel, so areas beyond 12 by 11
        // are accepted as well. Element 0 is overwritten for each entry, which is why the shape of
        // entry 0 is rasterised again for entries without one.
        calculateSearchArea(shapes[i] ? *shapes[i] : *shapes[0], searchAreas[0]);
        out[i].score = findBestNCC(image, patches[i], positions[i], config, searchAreas[0], nullptr, out[i].position);
    }
    return RESULT_OK;
}

PatchMatch8x8::RESULT PatchMatch8x8::findAllBatchedRef(const Image8& image, const Patch* patches,
                                                       const Math::Vec2I* positions, const RasterShapePtr* shapes,
                                                       const CONFIG& config, size_t count, float threshold,
                                                       MatchSmallVector* out, RESULT* results) {
    method = config.method;
    if (config.method != METHOD_NCC) return RESULT_BAD_METHOD;
    if (!shapes[0]) return RESULT_NO_SHAPE;
    for (size_t i = 0; i < count; ++i) {
        calculateSearchArea(shapes[i] ? *shapes[i] : *shapes[0], searchAreas[0]);
        const RESULT r = findAllNCC(image, patches[i], positions[i], config, searchAreas[0], nullptr, threshold);
        // The code is stored here and, on failure, also as the score of a single match, in the
        // form findAllBatched uses.
        results[i] = r;
        if (r == RESULT_OK) {
            const uint32_t n = matches.size() < 8 ? matches.size() : 8;
            for (uint32_t m = 0; m < n; ++m) out[i].push_back(matches[m]);
        } else {
            out[i].push_back(makeMatch(0.0f, 0.0f, static_cast<float>(r)));
        }
    }
    return RESULT_OK;
}

}  // namespace CV
}  // namespace AR
