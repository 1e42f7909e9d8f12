#include "TesselPelundi/bexMathVIO.h"
#include "TesselPelundi/hostforms/bexMathVIOModel.h"

#include "TesselPelundi/CountingSemaphore.h"
#include "TesselPelundi/DomainProfiling.h"
#include "DspPrint.h"
#include "TesselPelundi/kiwoWorkerPool.h"
#include "TesselPelundi/vqf32.h"
#include "vqf32Lane.h"

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr const char* kSource = "bexMathVIO_cxx.cpp";
constexpr int kLanes = vqf32::kLanes;

// Scratch: converted U by column k (up to 50) then by 32-row block (room for 10
// blocks), and the table of stage-2 results.
constexpr size_t kScratchBytes = 413696;
constexpr size_t kScratchAlignment = 128;
constexpr int kUBlocks = 10;
// Offsets per row block in the result table: the column range rounded up to 32.
constexpr int kTableOffsets = (bexMath::kRankUpdateMaxN + kLanes - 1) / kLanes * kLanes;
constexpr int kTableBlocks = kTableOffsets / kLanes;

static_assert(sizeof(vqf32) * bexMath::kRankUpdateMaxK * kUBlocks <= kScratchBytes, "converted U does not fit");
static_assert(sizeof(float) * kLanes * kTableOffsets * kTableBlocks <= kScratchBytes, "result table does not fit");

void* g_scratchU = nullptr;
void* g_scratchTable = nullptr;

// The scratch is kept for the life of the module: a module unloaded while its
// process goes on (the sensor driver unloads the tracking library at every deinit)
// gives it back then. Made before every other static object, this is destroyed
// after all of them.
struct ScratchRelease {
    ScratchRelease() = default;
    ScratchRelease(const ScratchRelease&) = delete;
    ScratchRelease& operator=(const ScratchRelease&) = delete;
    ~ScratchRelease() {
        std::free(g_scratchU);
        std::free(g_scratchTable);
        g_scratchU = nullptr;
        g_scratchTable = nullptr;
    }
};

ScratchRelease g_scratchRelease __attribute__((init_priority(101)));

bool allocateScratch() {
    if (g_scratchU == nullptr) g_scratchU = std::aligned_alloc(kScratchAlignment, kScratchBytes);
    if (g_scratchTable == nullptr) g_scratchTable = std::aligned_alloc(kScratchAlignment, kScratchBytes);
    return g_scratchU != nullptr && g_scratchTable != nullptr;
}

// The state one call of the rank update shares with its four jobs.
struct RankUpdate {
    float* P;
    int n;
    int m;
    int ldc;
    int K;
    int diagonal[kLanes];  // t * (ldc + 1): walks a diagonal of P from a block's corner
};

RankUpdate g_call;
std::atomic<uint64_t> g_stage2Work{0};
std::atomic<uint64_t> g_stage3Work{0};

CountingSemaphore g_startLatch;
CountingSemaphore g_job1GoLatch;
CountingSemaphore g_job1Stage2DoneLatch;
CountingSemaphore g_stage3GoLatch;
CountingSemaphore g_doneLatch;

std::function<void(int)> g_stage2;
std::function<void(int)> g_stage3;
std::function<void()> g_resetStage2;
std::function<void()> g_resetStage3;
std::function<void(int)> g_job;
std::function<void(int)> g_job0;

uint64_t packUnit(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

vqf32* convertedU() { return static_cast<vqf32*>(g_scratchU); }

// The converted U again, one column k after another with its rows in order, so that
// a lane-shifted operand (rows r + d .. r + d + 31) is one contiguous read: the
// host's form of the vector unit's align. Kept for the life of the process like
// the scratch buffers.
constexpr int kHostRows = kUBlocks * kLanes;
int32_t g_hostMantissa[bexMath::kRankUpdateMaxK * kHostRows];
int32_t g_hostExponent[bexMath::kRankUpdateMaxK * kHostRows];

struct RowMajorColumn {
    const int32_t* mantissa;
    const int32_t* exponent;
};

RowMajorColumn hostColumn(int k) { return {g_hostMantissa + k * kHostRows, g_hostExponent + k * kHostRows}; }
vqf32& uColumnBlock(int k, int block) { return convertedU()[k * kUBlocks + block]; }
float* tableEntry(int block, int offset) {
    return static_cast<float*>(g_scratchTable) + (block * kTableOffsets + offset) * kLanes;
}

// Stage 2: 32 diagonals of one row block at a time. Lane t of a diagonal d is row
// r0 + t of U against row r0 + t + d: the second operand is the pair of blocks
// holding rows r0 + d .. r0 + d + 31, lane-shifted as the vector unit's align
// instruction gives it. Each lane accumulates its K products in extended float.
inline void stage2Lanes(int worker) {
    (void)worker;
    const int locked = kiwo_bex_lock(KIWO_BEX_MODE_128B, 0);
    const int n = g_call.n;
    const int K = g_call.K;
    for (;;) {
        uint64_t unit = g_stage2Work.load();
        uint64_t following;
        int r0, c0;
        do {
            r0 = static_cast<int>(unit >> 32);
            c0 = static_cast<int>(unit & 0xFFFFFFFFu);
            following = c0 < n - kLanes ? packUnit(r0, c0 + kLanes) : packUnit(r0 + kLanes, r0 + kLanes);
        } while (!g_stage2Work.compare_exchange_weak(unit, following));
        if (r0 >= n) break;
        const int block = r0 / kLanes;
        for (int s = 0; s < kLanes; ++s) {
            const int offset = c0 - r0 + s;
            // Lanes whose shifted row lies at or beyond n meet a zero row: their sums
            // stay zero, as the vector unit's would.
            const int live = n - r0 - offset < kLanes ? n - r0 - offset : kLanes;
            vqf32lane::Lane acc[kLanes];
            for (int t = 0; t < kLanes; ++t) acc[t] = vqf32lane::kZero;
            // Column by column over all lanes: the lanes' sums are independent, so the
            // processor overlaps them instead of waiting on one lane's chain.
            for (int k = 0; k < K && live > 0; ++k) {
                const RowMajorColumn column = hostColumn(k);
                const int32_t* am = column.mantissa + r0;
                const int32_t* ae = column.exponent + r0;
                const int32_t* bm = column.mantissa + r0 + offset;
                const int32_t* be = column.exponent + r0 + offset;
                for (int t = 0; t < live; ++t)
                    acc[t] = vqf32lane::mpyAddLanesFast(am[t], ae[t], bm[t], be[t], acc[t]);
            }
            vqf32 sum;
            for (int t = 0; t < kLanes; ++t) vqf32lane::store(sum, t, acc[t]);
            vqf32_to_float(sum, tableEntry(block, offset));
        }
    }
    if (locked == 128) kiwo_bex_unlock();
}

// Built for the host's baseline and with the one-cycle count of leading zeros
// (lzcnt), chosen on the first call; the lane arithmetic is inlined into both. (Not
// an ifunc: its resolver would run before a sanitizer's runtime is up.)
__attribute__((flatten)) void stage2Baseline(int worker) { stage2Lanes(worker); }
__attribute__((flatten, target("lzcnt,bmi,bmi2"))) void stage2Lzcnt(int worker) { stage2Lanes(worker); }

// LZCNT is CPUID 0x80000001 ECX bit 5 (AMD's ABM); asked through cpuid, which every
// compiler here offers (not all of them name the feature for __builtin_cpu_supports).
bool hasLzcnt() {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
}

void stage2(int worker) {
    static const bool lzcnt = hasLzcnt();
    if (lzcnt)
        stage2Lzcnt(worker);
    else
        stage2Baseline(worker);
}

// Stage 3: subtract the table from P, four diagonals of one row block at a time.
void stage3(int worker) {
    (void)worker;
    const int n = g_call.n;
    for (;;) {
        uint64_t unit = g_stage3Work.load();
        uint64_t following;
        int r0, d0;
        do {
            r0 = static_cast<int>(unit >> 32);
            d0 = static_cast<int>(unit & 0xFFFFFFFFu);
            following = d0 + 4 < n - r0 ? packUnit(r0, d0 + 4) : packUnit(r0 + kLanes, 0);
        } while (!g_stage3Work.compare_exchange_weak(unit, following));
        if (r0 >= n) break;
        const int block = r0 / kLanes;
        // Row by row, the unit's four diagonals are four neighbouring elements: one
        // cache line per row rather than one per element and diagonal.
        for (int t = 0; t < kLanes; ++t) {
            const int r = r0 + t;
            if (r >= n) break;
            float* row = g_call.P + r0 * g_call.ldc + r0 + g_call.diagonal[t];
            for (int d = d0; d < d0 + 4; ++d) {
                if (r + d >= g_call.m) continue;
                row[d] -= tableEntry(block, d)[t];
            }
        }
    }
}

void setUpStages() {
    g_stage2 = stage2;
    g_stage3 = stage3;
    g_resetStage2 = [] { g_stage2Work.store(0); };
    g_resetStage3 = [] { g_stage3Work.store(0); };
    g_job0 = [](int) {
        g_resetStage2();
        g_job1GoLatch.down(1);
        g_stage2(0);
        g_resetStage3();
        g_job1Stage2DoneLatch.wait();
        g_stage3GoLatch.down(1);
        g_stage3(0);
    };
    g_job = [](int index) {
        g_startLatch.wait();
        switch (index) {
            case 0:
                g_job0(0);
                break;
            case 1:
                g_job1GoLatch.wait();
                g_stage2(1);
                g_job1Stage2DoneLatch.down(1);
                g_stage3GoLatch.wait();
                g_stage3(1);
                break;
            default:
                g_stage3GoLatch.wait();
                g_stage3(index);
                break;
        }
        g_doneLatch.down(1);
    };
}

[[noreturn]] void fatal(const char* text) {
    bexDspPrint(4, kSource, __LINE__, "%s", text);
    std::abort();
}

template <typename T>
int goldRankUpdate(const char* function, std::atomic<int>& rowCounter, T* P, const T* U, int n, int m, int ldc,
                   int K, int ldu) {
    bexDspPrint(2, kSource, __LINE__, "Starting... %s", function);
    rowCounter.store(0);
    kiwoWorkerPool::get().submit(
        [&](int) {
            for (int i = rowCounter.fetch_add(1); i < n; i = rowCounter.fetch_add(1)) {
                for (int j = i; j < m; ++j) {
                    T sum = 0;
                    for (int k = 0; k < K; ++k) sum += U[i * ldu + k] * U[j * ldu + k];
                    P[i * ldc + j] -= sum;
                }
            }
        },
        4);
    return 0;
}

std::atomic<int> g_goldRow{0};
std::atomic<int> g_goldDoubleRow{0};

// The checks, profiling slot, scratch and vector-unit lock both forms of the
// rank update share; compute runs with the vector unit locked by this thread and
// unlocks it.
template <typename Compute>
int rankUpdateFrame(int n, int m, int uRows, int K, Compute compute) {
    if (n > bexMath::kRankUpdateMaxN || K > bexMath::kRankUpdateMaxK) return -1;

    BexProfiler* profiler = bexProfilingDomainGet();
    ScopedTiming timing(profiler, profiler->beginII("BlockWiseRankUpdateUpper2_bex", n, K));

    if (!allocateScratch()) {
        bexDspPrint(2, kSource, __LINE__, "Allocate scratch failed %s ...", "BlockWiseRankUpdateUpper2_bex");
        return -1;
    }
    if (uRows != n) fatal("src/bexMathVIO_cxx:762 U_rows == A_rows");
    if (m != n) fatal("src/bexMathVIO_cxx:763 A_cols == A_rows");

    if (kiwo_bex_lock(KIWO_BEX_MODE_128B, 0) != 128) {
        bexDspPrint(3, kSource, __LINE__, "Could not acquire BEX in 128B mode!!");
        return -1;
    }
    return compute();
}

// The vector unit's computation: U converted to extended float, stage 2 on two
// workers, stage 3 on four.
int extendedFloatRankUpdate(float* P, const float* U, int n, int m, int ldc, int K, int ldu) {
    // Rows at or beyond n are zero, so the lanes past the matrix compute nothing.
    float column[kLanes];
    for (int k = 0; k < K; ++k) {
        for (int block = 0; block < kUBlocks; ++block) {
            for (int t = 0; t < kLanes; ++t) {
                const int r = block * kLanes + t;
                column[t] = r < n ? U[r * ldu + k] : 0.0f;
            }
            const vqf32& converted = uColumnBlock(k, block) = vqf32_from_float(column);
            std::memcpy(g_hostMantissa + k * kHostRows + block * kLanes, converted.mantissa, sizeof converted.mantissa);
            std::memcpy(g_hostExponent + k * kHostRows + block * kLanes, converted.exponent, sizeof converted.exponent);
        }
    }
    kiwo_bex_unlock();

    g_call.P = P;
    g_call.n = n;
    g_call.m = m;
    g_call.ldc = ldc;
    g_call.K = K;
    for (int t = 0; t < kLanes; ++t) g_call.diagonal[t] = t * (ldc + 1);
    setUpStages();
    g_startLatch.count = 1;
    g_job1GoLatch.count = 1;
    g_job1Stage2DoneLatch.count = 1;
    g_stage3GoLatch.count = 1;
    g_doneLatch.count = 4;

    kiwoWorkerPool& pool = kiwoWorkerPool::getFG();
    pool.submitNoWait(g_job, 4);
    g_startLatch.down(1);
    g_doneLatch.wait();
    kiwo_worker_pool_synctoken_wait(pool.token());
    return 0;
}

// ---- the host's computation ----
//
// This machine has no vector unit: the extended-float pipeline above would model
// it lane by lane at some twenty times the cost of plain single precision, far
// too slow for the filter's update. The host therefore computes the stated result
// natively in float, each element summed exactly as the float reference sums it
// (k from 0 upwards, starting at 0, product rounded before each addition), so the
// two agree bit for bit; the extended-float pipeline stays as the model of the
// DSP kernel and is what the tests run to check the DSP algorithm.

// The 32-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef float Floats8 __attribute__((vector_size(32)));

// Columns j of one step: four vectors of eight, side by side.
constexpr int kStepColumns = 32;
// U transposed, one row per k; the zero columns past n let a step read 32 columns
// wherever it starts.
constexpr int kTransposedPitch = bexMath::kRankUpdateMaxN + kStepColumns;
static_assert(sizeof(float) * kTransposedPitch * bexMath::kRankUpdateMaxK <= kScratchBytes,
              "transposed U does not fit");

inline Floats8 load8(const float* p) {
    Floats8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Without fused multiply-adds (neither build target enables them), each lane
// rounds the product and then the sum, as the reference does.
inline void subtractProducts(float* P, const float* U, int n, int ldc, int K, int ldu) {
    float* transposed = static_cast<float*>(g_scratchU);
    for (int k = 0; k < K; ++k) {
        float* row = transposed + k * kTransposedPitch;
        for (int j = 0; j < n; ++j) row[j] = U[j * ldu + k];
        for (int j = n; j < n + kStepColumns; ++j) row[j] = 0.0f;
    }
    for (int i = 0; i < n; ++i) {
        const float* ui = U + i * ldu;
        float* row = P + i * ldc;
        for (int j0 = i; j0 < n; j0 += kStepColumns) {
            Floats8 sum0 = {}, sum1 = {}, sum2 = {}, sum3 = {};
            const float* column = transposed + j0;
            for (int k = 0; k < K; ++k, column += kTransposedPitch) {
                const float a = ui[k];
                sum0 += a * load8(column);
                sum1 += a * load8(column + 8);
                sum2 += a * load8(column + 16);
                sum3 += a * load8(column + 24);
            }
            float sums[kStepColumns];
            std::memcpy(sums, &sum0, sizeof sum0);
            std::memcpy(sums + 8, &sum1, sizeof sum1);
            std::memcpy(sums + 16, &sum2, sizeof sum2);
            std::memcpy(sums + 24, &sum3, sizeof sum3);
            const int columns = n - j0 < kStepColumns ? n - j0 : kStepColumns;
            for (int t = 0; t < columns; ++t) row[j0 + t] -= sums[t];
        }
    }
}

// Built for the host's baseline and for AVX2, chosen on the first call.
__attribute__((flatten)) void subtractProductsBaseline(float* P, const float* U, int n, int ldc, int K, int ldu) {
    subtractProducts(P, U, n, ldc, K, ldu);
}

__attribute__((flatten, target("avx2"))) void subtractProductsAvx2(float* P, const float* U, int n, int ldc, int K,
                                                                   int ldu) {
    subtractProducts(P, U, n, ldc, K, ldu);
}

int hostRankUpdate(float* P, const float* U, int n, int ldc, int K, int ldu) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        subtractProductsAvx2(P, U, n, ldc, K, ldu);
    else
        subtractProductsBaseline(P, U, n, ldc, K, ldu);
    kiwo_bex_unlock();
    return 0;
}

}  // namespace

namespace bexMath {

int BlockWiseRankUpdateUpper2_bex(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows, int K,
                                  int ldu, int ignored2, float ignored3) {
    (void)ignored;
    (void)ignored2;
    (void)ignored3;
    return rankUpdateFrame(n, m, uRows, K, [&] { return hostRankUpdate(P, U, n, ldc, K, ldu); });
}

int BlockWiseRankUpdateUpper2_bexModel(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows, int K,
                                       int ldu, int ignored2, float ignored3) {
    (void)ignored;
    (void)ignored2;
    (void)ignored3;
    return rankUpdateFrame(n, m, uRows, K, [&] { return extendedFloatRankUpdate(P, U, n, m, ldc, K, ldu); });
}

int BlockWiseRankUpdateUpper2_bex_gold(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows,
                                       int K, int ldu, int ignored2, float ignored3) {
    (void)ignored;
    (void)uRows;
    (void)ignored2;
    (void)ignored3;
    return goldRankUpdate<float>(__func__, g_goldRow, P, U, n, m, ldc, K, ldu);
}

int BlockWiseRankUpdateUpper2_bex_goldDouble(double* P, const double* U, int n, int m, int ldc, int ignored,
                                             int uRows, int K, int ldu, int ignored2, float ignored3) {
    (void)ignored;
    (void)uRows;
    (void)ignored2;
    (void)ignored3;
    return goldRankUpdate<double>(__func__, g_goldDoubleRow, P, U, n, m, ldc, K, ldu);
}

}  // namespace bexMath

extern "C" int BlockWiseRankUpdateUpper2_bex_cxx(float* P, const float* U, int n, int m, int ldc, int ignored,
                                                 int uRows, int K, int ldu) {
    return bexMath::BlockWiseRankUpdateUpper2_bex(P, U, n, m, ldc, ignored, uRows, K, ldu, 0, 0.0f);
}

extern "C" int BlockWiseRankUpdateUpper2_bex_gold_cxx(float* P, const float* U, int n, int m, int ldc, int ignored,
                                                      int ignored2, int K, int ldu) {
    return bexMath::BlockWiseRankUpdateUpper2_bex_gold(P, U, n, m, ldc, ignored, ignored2, K, ldu, 0, 0.0f);
}
