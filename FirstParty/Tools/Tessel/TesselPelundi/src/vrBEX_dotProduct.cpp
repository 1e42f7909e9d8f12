#include "vrBEX_dotProduct.h"

#include "AR/Common/LogError.h"
#include "DspPrint.h"
#include "kiwo.h"
#include "visilib_cache.h"
#include "zorb_sync.h"

#include <atomic>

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

extern "C" void dot_8x8patch_11x12_batch_bex_64B(const uint8_t* patches, const uint8_t* image, int stride,
                                                 const int32_t* positions, uint32_t* results, uint32_t count) {
    for (uint32_t item = 0; item < count; ++item) {
        const uint8_t* patch = patches + kPatchBytes * item;
        const uint8_t* window = image + (positions[2 * item + 1] - 4) * stride + (positions[2 * item] - 4);
        dspcache_box_l2fetch(window, kWindowWidth, kWindowHeight, static_cast<unsigned int>(stride));
        uint32_t* out = results + kPatchResultRecord * item;
        for (int j = 0; j < kPatchResultRows; ++j) {
            for (int i = 0; i < kPatchResultCols; ++i) {
                uint32_t sum = 0;
                for (int py = 0; py < 8; ++py) {
                    const uint8_t* row = window + (j + py) * stride + i;
                    for (int px = 0; px < 8; ++px) sum += static_cast<uint32_t>(patch[8 * py + px]) * row[px];
                }
                out[kPatchResultCols * j + i] = sum;
            }
        }
    }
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
    for (unsigned int j = 0; j < jobs; ++j) kiwo_worker_pool_submit(kiwo_worker_pool_job_t{callback, &batch});
    callbackBody(batch, mode);
    kiwo_worker_pool_synctoken_wait(&batch.token);
    kiwo_bex_unlock();
    kiwo_bex_power_off();
    return 0;
}
