#include "TesselPelundi/vrBEX_dotProduct.h"

#include <immintrin.h>

#include <atomic>
#include <cstddef>

#include "AR/Common/LogError.h"
#include "DspPrint.h"
#include "kiwo.h"
#include "visilib_cache.h"
#include "TesselPelundi/hostforms/vrBEX_dotProductForms.h"
#include "zorb_sync.h"

namespace {

constexpr const char* kSource = "FirstParty/Tools/Tessel/TesselPelundi/src/vrBEX_dotProduct";
constexpr uint32_t kChunk = 4;
constexpr int kWindowWidth = 19;
constexpr int kWindowHeight = 18;

struct Batch {
    const uint8_t* image;
    int stride;
    const int32_t* positions;
    const uint8_t* patches;
    uint32_t* results;
    uint32_t count;
    int mode;  // the vector length the caller was granted
    std::atomic<uint32_t> nextChunk;
    kiwo_worker_pool_synctoken_t token;
};

void callbackBody(Batch& batch, int mode) {
    if (mode != 64 && mode != 128) {
        bexDspPrint(3, kSource, __LINE__, "dot_8x8_11x12_callback_body - BEX mode is not 64B or 128B !!");
        return;
    }
    for (;;) {
        const uint32_t chunk = batch.nextChunk.fetch_add(1);
        if (static_cast<uint64_t>(chunk) * kChunk >= batch.count) return;
        const uint32_t first = chunk * kChunk;
        const uint32_t last = first + kChunk < batch.count ? first + kChunk : batch.count;
        dot_8x8patch_11x12_batch_bex_64B(batch.patches + kPatchBytes * first, batch.image, batch.stride,
                                         batch.positions + 2 * first, batch.results + kPatchResultRecord * first,
                                         last - first);
    }
}

void callback(void* arg) {
    Batch& batch = *static_cast<Batch*>(arg);
    const int mode = kiwo_bex_lock(batch.mode == 128 ? KIWO_BEX_MODE_128B : KIWO_BEX_MODE_64B, 0);
    callbackBody(batch, mode);
    // The batch lives on the caller's stack: nothing touches it after the report.
    kiwo_worker_pool_synctoken_jobdone(&batch.token);
    if (mode > 0) kiwo_bex_unlock();
}

bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

}  // namespace

namespace {

// One placement at a time, for hosts without AVX2.
void correlatePlain(const uint8_t* patch, const uint8_t* window, int stride, uint32_t* out) {
    for (int j = 0; j < kPatchResultRows; ++j) {
        for (int i = 0; i < kPatchResultCols; ++i) {
            uint32_t sum = 0;
            for (int py = 0; py < 8; ++py) {
                const uint8_t* row = window + static_cast<ptrdiff_t>(j + py) * stride + i;
                for (int px = 0; px < 8; ++px) sum += static_cast<uint32_t>(patch[8 * py + px]) * row[px];
            }
            out[kPatchResultCols * j + i] = sum;
        }
    }
}

// Byte orders that turn one window row into pairs of neighbouring pixels
// (x, x + 1), one pair per 32-bit lane once widened to 16 bits. Placements 0..7
// come from bytes 0..15 of the row, tap pair q in a vector of its own;
// placements 8..11 come from bytes 3..18, tap pairs 2h and 2h + 1 in the low and
// high halves of one vector.
#define PAIRS8(b) \
    b, b + 1, b + 1, b + 2, b + 2, b + 3, b + 3, b + 4, b + 4, b + 5, b + 5, b + 6, b + 6, b + 7, b + 7, b + 8
#define PAIRS4(b) b, b + 1, b + 1, b + 2, b + 2, b + 3, b + 3, b + 4
alignas(16) const int8_t kLeftPairs[4][16] = {{PAIRS8(0)}, {PAIRS8(2)}, {PAIRS8(4)}, {PAIRS8(6)}};
alignas(16) const int8_t kRightPairs[2][16] = {{PAIRS4(5), PAIRS4(7)}, {PAIRS4(9), PAIRS4(11)}};
#undef PAIRS8
#undef PAIRS4

// All 12 placements of a row at once: each window row is read as two overlapping
// 16-byte loads (bytes 0..15 and 3..18, never past the 19-byte window), widened to
// pixel pairs and multiplied with pairs of patch taps (_mm256_madd_epi16 sums each
// pair into 32 bits). Row y of the window feeds result row y - py for every patch
// row py. All sums are exact integers, so this gives the plain loop's values.
__attribute__((target("avx2"))) void correlateAvx2(const uint8_t* patch, const uint8_t* window, int stride,
                                                   uint32_t* out) {
    // tapPairs[4 py + q] = patch[py][2q] | patch[py][2q + 1] << 16.
    alignas(32) int32_t tapPairs[32];
    __m256i rows[4];
    for (int r = 0; r < 4; ++r) {
        rows[r] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(patch + 16 * r)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(tapPairs + 8 * r), rows[r]);
    }
    // Tap pairs 2h and 2h + 1 of row py, each repeated over one half.
    __m256i rightTaps[8][2];
    for (int py = 0; py < 8; ++py) {
        const int first = 4 * (py & 1);
        for (int h = 0; h < 2; ++h) {
            const int q = first + 2 * h;
            rightTaps[py][h] =
                _mm256_permutevar8x32_epi32(rows[py / 2], _mm256_setr_epi32(q, q, q, q, q + 1, q + 1, q + 1, q + 1));
        }
    }
    const __m128i left0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kLeftPairs[0]));
    const __m128i left1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kLeftPairs[1]));
    const __m128i left2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kLeftPairs[2]));
    const __m128i left3 = _mm_load_si128(reinterpret_cast<const __m128i*>(kLeftPairs[3]));
    const __m128i right0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kRightPairs[0]));
    const __m128i right1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kRightPairs[1]));

    __m256i left[kPatchResultRows], right[kPatchResultRows];
    for (int j = 0; j < kPatchResultRows; ++j) left[j] = right[j] = _mm256_setzero_si256();
    for (int y = 0; y < kWindowHeight; ++y) {
        const uint8_t* row = window + static_cast<ptrdiff_t>(y) * stride;
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3));
        const __m256i a0 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(head, left0));
        const __m256i a1 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(head, left1));
        const __m256i a2 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(head, left2));
        const __m256i a3 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(head, left3));
        const __m256i b0 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(tail, right0));
        const __m256i b1 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(tail, right1));
        const int firstPy = y - (kPatchResultRows - 1) > 0 ? y - (kPatchResultRows - 1) : 0;
        const int lastPy = y < 7 ? y : 7;
        for (int py = firstPy; py <= lastPy; ++py) {
            const int32_t* taps = tapPairs + 4 * py;
            __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(a0, _mm256_set1_epi32(taps[0])),
                                           _mm256_madd_epi16(a1, _mm256_set1_epi32(taps[1])));
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_madd_epi16(a2, _mm256_set1_epi32(taps[2])),
                                                         _mm256_madd_epi16(a3, _mm256_set1_epi32(taps[3]))));
            left[y - py] = _mm256_add_epi32(left[y - py], sum);
            right[y - py] = _mm256_add_epi32(right[y - py], _mm256_add_epi32(_mm256_madd_epi16(b0, rightTaps[py][0]),
                                                                             _mm256_madd_epi16(b1, rightTaps[py][1])));
        }
    }
    for (int j = 0; j < kPatchResultRows; ++j) {
        uint32_t* line = out + kPatchResultCols * j;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), left[j]);
        const __m128i folded = _mm_add_epi32(_mm256_castsi256_si128(right[j]), _mm256_extracti128_si256(right[j], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 8), folded);
    }
}

using Correlate = void (*)(const uint8_t*, const uint8_t*, int, uint32_t*);

template <Correlate correlate>
void correlateItems(const uint8_t* patches, const uint8_t* image, int stride, const int32_t* positions,
                    uint32_t* results, uint32_t count) {
    for (uint32_t item = 0; item < count; ++item) {
        const uint8_t* window =
            image + static_cast<ptrdiff_t>(positions[2 * item + 1] - 4) * stride + (positions[2 * item] - 4);
        dspcache_box_l2fetch(window, kWindowWidth, kWindowHeight, static_cast<unsigned int>(stride));
        correlate(patches + kPatchBytes * item, window, stride, results + kPatchResultRecord * item);
    }
}

}  // namespace

void dot8x8Patch11x12Plain(const uint8_t* patches, const uint8_t* image, int stride, const int32_t* positions,
                           uint32_t* results, uint32_t count) {
    correlateItems<correlatePlain>(patches, image, stride, positions, results, count);
}

void dot8x8Patch11x12Avx2(const uint8_t* patches, const uint8_t* image, int stride, const int32_t* positions,
                          uint32_t* results, uint32_t count) {
    correlateItems<correlateAvx2>(patches, image, stride, positions, results, count);
}

extern "C" void dot_8x8patch_11x12_batch_bex_64B(const uint8_t* patches, const uint8_t* image, int stride,
                                                 const int32_t* positions, uint32_t* results, uint32_t count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        dot8x8Patch11x12Avx2(patches, image, stride, positions, results, count);
    else
        dot8x8Patch11x12Plain(patches, image, stride, positions, results, count);
}

extern "C" int dotProduct_8x8_11x12_Nu8(const uint8_t* image, int stride, int height, const int32_t* positions,
                                        const uint8_t* patches, uint32_t* results, uint32_t N) {
    if (N == 0 || !results || !positions || !image || !patches || stride <= 18 || height <= 17) return 5;
    if (!aligned8(positions) || !aligned8(patches)) return 3;
    // Every window must lie inside the image: the kernel reads it whole.
    for (uint32_t k = 0; k < N; ++k) {
        const int64_t x = positions[2 * k];
        const int64_t y = positions[2 * k + 1];
        AR_ASSERT(x >= 4 && y >= 4 && x + 15 <= stride && y + 14 <= height);
        if (!(x >= 4 && y >= 4 && x + 15 <= stride && y + 14 <= height)) return 5;
    }

    const unsigned int contexts = (zorb_sysconfig_get_bex_config() >> 8) & 0xFFu;
    if (contexts == 0) return 1;
    if (kiwo_bex_power_on() != 0) return 1;
    int mode = kiwo_bex_lock(KIWO_BEX_MODE_128B, 0);
    if (mode != 128) {
        mode = kiwo_bex_lock(KIWO_BEX_MODE_64B, 0);
        if (mode != 64) {
            bexDspPrint(3, kSource, __LINE__, "No BEX acquired!!");
            return 1;
        }
    }

    Batch batch{image, stride, positions, patches, results, N, mode, {0}, {}};
    const unsigned int jobs = contexts - 1;
    kiwo_worker_pool_synctoken_init(&batch.token, jobs);
    const kiwo_worker_pool_job_t job{callback, &batch};
    for (unsigned int j = 0; j < jobs; ++j) kiwo_worker_pool_submit(job);
    callbackBody(batch, mode);
    // The caller has taken every chunk: a job no worker has started would find none
    // left, so it is reported done here instead of waited for.
    while (kiwo_worker_pool_take_back(job) == 0) kiwo_worker_pool_synctoken_jobdone(&batch.token);
    kiwo_worker_pool_synctoken_wait(&batch.token);
    kiwo_bex_unlock();
    kiwo_bex_power_off();
    return 0;
}
