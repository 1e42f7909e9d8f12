/*
 * Implements the kve API in software. Calls that name a host op first pass failNow, which counts
 * them and may inject a failure, and then have their session or handle looked up in the registry
 * of live sessions. Synchronous runs compute on the caller's thread; asynchronous ones become a
 * Job that one worker thread takes in queue order, computes and reports through the client's
 * callback. The registry, queue, counters and test overrides share one State behind one mutex,
 * which is not held during computation or callbacks. Handles and memory must be given back before
 * their session can be deleted.
 */
#include "kve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// These checks pin the binary layout that clients are built against. Offsets that follow a pointer
// are written with sizeof(void*), so they hold for 32-bit and 64-bit builds alike.
static_assert(sizeof(kveImageInfo) == 32, "image information is 32 bytes");
static_assert(offsetof(kveImageInfo, width) == 4, "width follows the format and its padding");
static_assert(offsetof(kveImageInfo, widthStride) == 16, "strides at 16");
static_assert(offsetof(kveImageInfo, alignedSize) == 24, "aligned sizes at 24");
static_assert(sizeof(kveImage) == sizeof(void*) + 32, "pixel pointer then the information");
static_assert(offsetof(kveImage, info) == sizeof(void*), "information after the pointer");
static_assert(offsetof(kvePyramidImage, nOctaves) == sizeof(void*), "levels after the image pointer");
// 32 bytes of image information, two configuration bytes, two of padding and two words: 32 + 4 + 8
// = 44.
static_assert(sizeof(kveFeaturePointConfig) == 44, "feature-point configuration is 44 bytes");
static_assert(offsetof(kveFeaturePointConfig, mode) == 32 && offsetof(kveFeaturePointConfig, param0) == 36,
              "configuration bytes and words after the image information");
static_assert(sizeof(kveFeaturePoint) == 8, "feature-point entry is 8 bytes");
static_assert(offsetof(kveFeaturePoint, score) == 4, "score is the third field");
static_assert(offsetof(kveFeaturePointOutput, nFeaturePoints) == 3 * sizeof(void*), "count after three pointers");
static_assert(sizeof(kveOutputMemReq) == 8, "requirement is two words");
static_assert(offsetof(kveNccConfig, config) == 32, "configuration value after the image information");
static_assert(sizeof(kveNccSearchInfo) == 16, "search record is 16 bytes");
static_assert(offsetof(kveNccOutput, reserved) == 2 * sizeof(void*), "words after the two buffers");

// findEngine compares this, so a handle passed to another engine's calls is turned down as a bad
// parameter.
enum class Kind { Scaledown, FeaturePoint, Ncc };

// The record behind a kveHandle, which is simply its address. The session's engines set holds it
// from newEngine until deleteEngine.
struct kveEngineRecord {
    Kind kind;
    kveSessionRecord* session;
    // Kept without its type and cast back by the asynchronous call of the same kind. It may be
    // null, in which case asynchronous runs are refused.
    void* callback;
    void* sessionUserData;
    kveImageInfo info;  // the level a Harris or NCC handle serves
    // One entry per pixel of the configured image, the most that detection can produce: 640 x 480
    // gives 307200.
    uint32_t capacity;  // Harris entries
    // Guarded by the State mutex. It drops only after the run's callback has returned, and
    // deleteEngine waits for it to reach zero.
    unsigned pending;   // queued asynchronous runs
};

// Lists what the client still has to give back: kveDeleteSession refuses while either set has
// members. The handle is the record's address.
struct kveSessionRecord {
    bool started = false;
    std::set<kveEngineRecord*> engines;
    std::set<void*> blocks;
};

namespace {

typedef kveEngineRecord Engine;
typedef kveSessionRecord Session;

constexpr int kArea = 18;
constexpr int kPatch = 8;
constexpr int kPlacements = kArea - kPatch + 1;  // 11 per axis
// The same value a perfectly inverted patch scores (-1 x 2048), so an empty area never ranks above
// a real placement.
constexpr int kEmptyAreaScore = -2048;
constexpr uint32_t kMaxOverrideFeaturePoints = 4096;

// A failure order for one op that fires once: skip further calls pass, the next one fails with
// status and clears armed.
struct Failure {
    bool armed = false;
    unsigned skip = 0;
    int status = 0;
};

// One asynchronous run. The worker calls work, then hands its status to complete, which calls the
// client; both happen without the mutex.
struct Job {
    Engine* engine;
    std::function<int()> work;
    std::function<void(int)> complete;
};

// All state of the stand-in. One mutex guards it; runs compute outside it.
struct State {
    std::mutex mutex;
    // Shared by waiters with different conditions: the worker (job, hold or stop), deleteEngine
    // (no pending runs) and kve_host_wait_idle. That is why it is signalled with notify_all;
    // notify_one could wake a waiter whose condition is still false.
    std::condition_variable changed;
    std::set<Session*> sessions;
    Failure failures[KVE_HOST_OP_COUNT];
    unsigned calls[KVE_HOST_OP_COUNT] = {};
    // Raised by the worker after each queued run, so synchronous runs do not count here.
    unsigned callbacks = 0;
    std::deque<Job> queue;
    bool running = false;  // a job is out of the queue and not finished
    // Looked at only before a job is taken; a run already started goes on to its end.
    bool hold = false;
    bool stop = false;
    std::thread worker;

    // Set by kve_host_set_ncc_result and cleared by the run that uses it or by kve_host_reset.
    bool nccOverride = false;
    std::vector<int16_t> nccScores;
    std::vector<uint32_t> nccPositions;
    // Replaced by each search that passes its checks. kve_host_reset leaves it alone.
    std::vector<kveNccSearchInfo> lastRecords;
    bool fpOverride = false;
    std::vector<kveFeaturePoint> fpEntries;
    uint32_t fpMaxScore = 0;

    // Ends the worker at program exit. Runs still queued are carried out first, callbacks
    // included, because workerLoop returns only on an empty queue. The lock has to be released
    // before the join, since the worker needs the mutex to finish.
    ~State() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            hold = false;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }
};

// Built on first use, which C++ makes thread-safe for a local static, so no call depends on the
// initialisation order of other globals.
State& state() {
    static State s;
    return s;
}

// Counts the call; true when it is to fail now (status in *status).
bool failNow(kve_host_op_t op, int* status) {
    State& s = state();
    // Released on return, so callers can go on to findEngine or knownSession, which lock the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[op];
    Failure& f = s.failures[op];
    if (!f.armed) return false;
    // With skip 2 the first two calls pass and lower it to 1 and 0; the third fails and disarms
    // the order, so the fourth passes again.
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    f.armed = false;
    if (status) *status = f.status;
    return true;
}

// Works for any non-zero step, not just powers of two. roundUp(130, 128) is 257 / 128 * 128 = 256;
// a multiple stays as it is and 0 stays 0. The sum has to fit 32 bits.
uint32_t roundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

// Body of the single worker thread. Since it takes one job at a time from the front, callbacks
// arrive in the order the runs were queued and never overlap.
void workerLoop() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        // stop overrides hold, so a held worker can still drain the queue and end at exit.
        s.changed.wait(lock, [&] { return s.stop || (!s.hold && !s.queue.empty()); });
        if (s.queue.empty()) return;  // stopping with nothing left
        Job job = std::move(s.queue.front());
        s.queue.pop_front();
        s.running = true;
        // The mutex must be free here: featurePoints locks it for its override, and a client
        // callback may call kve functions that lock it too.
        lock.unlock();
        const int status = job.work();
        // The callback runs while the job still counts as pending and running. A callback must
        // therefore not de-initialise its own handle or call kve_host_wait_idle, as both would
        // wait for this very run.
        job.complete(status);
        lock.lock();
        ++s.callbacks;
        // The engine still exists at this point, because deleteEngine cannot go on before pending
        // reaches zero.
        --job.engine->pending;
        s.running = false;
        s.changed.notify_all();
    }
}

void enqueue(Job job) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Raised under the same lock as the push, so a queued run is never missing from the count
        // deleteEngine waits on.
        ++job.engine->pending;
        s.queue.push_back(std::move(job));
        // The worker starts with the first asynchronous run. Doing it under the lock keeps two
        // first callers from starting two; the new thread waits for the mutex until this block
        // ends.
        if (!s.worker.joinable()) s.worker = std::thread(workerLoop);
    }
    s.changed.notify_all();
}

// Returns the record only if a live session holds it and the kind matches, else null. The mutex
// must not be held by the caller.
Engine* findEngine(kveHandle handle, Kind kind) {
    if (!handle) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Engine* engine = static_cast<Engine*>(handle);
    for (Session* session : s.sessions) {
        // The address is looked up before kind is read, so a stale or foreign handle is only
        // compared, not dereferenced.
        if (session->engines.count(engine) && engine->kind == kind) return engine;
    }
    return nullptr;
}

// Tests by address alone, without reading the record, so a deleted session is simply not found. It
// takes the mutex, so code that already holds it has to look in sessions directly.
bool knownSession(kveSessionHandle session) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return session && s.sessions.count(session) != 0;
}

// The session must have been checked by the caller. The record enters the session's set last,
// under the lock, so lookups only meet complete ones.
kveHandle newEngine(kveSessionHandle session, Kind kind, void* callback, void* userData, const kveImageInfo* info) {
    // The parentheses zero every member, so info is all zero for the down-scaler, which passes
    // none.
    Engine* engine = new Engine();
    engine->kind = kind;
    engine->session = session;
    engine->callback = callback;
    engine->sessionUserData = userData;
    if (info) engine->info = *info;
    engine->capacity = info ? info->width * info->height : 0;
    engine->pending = 0;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    session->engines.insert(engine);
    return engine;
}

// Shared by the three de-init calls. An injected failure returns before the handle is touched, so
// it stays valid and can be released again.
int deleteEngine(kveHandle handle, Kind kind, kve_host_op_t op) {
    int status = 0;
    if (failNow(op, &status)) return status;
    Engine* engine = findEngine(handle, kind);
    if (!engine) return KVE_ERROR_BAD_PARAM;
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Waiting releases the mutex, which the worker needs to finish the runs. If the worker is held
    // with runs queued for this handle, this blocks until another thread releases it.
    s.changed.wait(lock, [&] { return engine->pending == 0; });
    engine->session->engines.erase(engine);
    delete engine;
    return KVE_SUCCESS;
}

// Pixels of an image readable as linear rows: both formats here.
bool validImage(const kveImage* image) {
    // Only the record is checked: the caller must provide at least stride x height readable bytes.
    return image && image->pPixels && image->info.width > 0 && image->info.height > 0 &&
           image->info.widthStride[0] >= image->info.width &&
           (image->info.format == KVE_FORMAT_LINEAR_8 || image->info.format == KVE_FORMAT_ZBFC);
}

// Handles equal size and exact half size; other pairs fail. Both strides are honoured, so source
// and destination may have different formats.
int scaledown(const kveImage& source, kveImage& destination) {
    const uint8_t* src = static_cast<const uint8_t*>(source.pPixels);
    uint8_t* dst = static_cast<uint8_t*>(destination.pPixels);
    const uint32_t sw = source.info.width, sh = source.info.height, ss = source.info.widthStride[0];
    const uint32_t dw = destination.info.width, dh = destination.info.height, ds = destination.info.widthStride[0];
    if (dw == sw && dh == sh) {
        // Copied row by row because strides can differ: 640 pixels take 640 bytes per row in a
        // linear image and 768 in a ZBFC one. The padding of the destination is not written.
        for (uint32_t y = 0; y < sh; ++y) std::memcpy(dst + size_t(y) * ds, src + size_t(y) * ss, sw);
        return KVE_SUCCESS;
    }
    // Integer division drops an odd last column or row: a source 641 wide needs a destination 320
    // wide.
    if (dw == sw / 2 && dh == sh / 2) {
        for (uint32_t y = 0; y < dh; ++y) {
            const uint8_t* r0 = src + size_t(2 * y) * ss;
            const uint8_t* r1 = r0 + ss;
            uint8_t* out = dst + size_t(y) * ds;
            for (uint32_t x = 0; x < dw; ++x) {
                // Adding 2 rounds to nearest instead of down: 10, 11, 11, 11 sum to 43, and 45 >>
                // 2 gives 11.
                out[x] = uint8_t((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
            }
        }
        return KVE_SUCCESS;
    }
    return KVE_ERROR_BAD_PARAM;
}

// Sizes are not compared here but in scaledown. An asynchronous run with sizes that do not fit is
// thus accepted, and its callback receives KVE_ERROR_BAD_PARAM.
int checkScaledown(uint32_t nOutputs, const kveImage* source, const kveImage* destination) {
    if (nOutputs != 1 || !validImage(source) || !validImage(destination)) return KVE_ERROR_BAD_PARAM;
    return KVE_SUCCESS;
}

// Harris response R of every pixel of the evaluated region, row-major over the
// whole image (0 outside it).
void harrisResponse(const kveImage& image, std::vector<int64_t>& response) {
    const int w = int(image.info.width), h = int(image.info.height), stride = int(image.info.widthStride[0]);
    const uint8_t* p = static_cast<const uint8_t*>(image.pPixels);
    response.assign(size_t(w) * size_t(h), 0);
    // Two pixels are left out on each side, so 5 is the smallest size with a pixel to evaluate.
    // Smaller images keep an all-zero response.
    if (w < 5 || h < 5) return;
    std::vector<int32_t> gxx(size_t(w) * h, 0), gyy(size_t(w) * h, 0), gxy(size_t(w) * h, 0);
    // A central difference needs one neighbour on each side, and the 3x3 window below needs
    // gradients one pixel further in; together they make the border of two.
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t* row = p + ptrdiff_t(y) * stride;
        for (int x = 1; x < w - 1; ++x) {
            const int gx = int(row[x + 1]) - int(row[x - 1]);
            const int gy = int(row[x + stride]) - int(row[x - stride]);
            const size_t i = size_t(y) * w + x;
            gxx[i] = gx * gx;
            gyy[i] = gy * gy;
            gxy[i] = gx * gy;
        }
    }
    for (int y = 2; y < h - 2; ++y) {
        for (int x = 2; x < w - 2; ++x) {
            // A sum can reach 9 x 255 x 255 = 585225, so the products below need 64 bits.
            int64_t sxx = 0, syy = 0, sxy = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const size_t i = size_t(y + dy) * w + (x + dx);
                    sxx += gxx[i];
                    syy += gyy[i];
                    sxy += gxy[i];
                }
            }
            const int64_t trace = sxx + syy;
            // Strong gradients both ways give a positive value: sums 1000, 1000, 0 give (1000000 -
            // 250000) >> 8 = 2929. An edge with 1000, 0, 0 gives -62500 >> 8 = -245 and is skipped
            // later.
            response[size_t(y) * w + x] = (sxx * syy - sxy * sxy - ((trace * trace) >> 4)) >> 8;
        }
    }
}

// Called on the client's thread for synchronous runs and on the worker for queued ones. It takes
// the mutex itself, so it must be called without it.
int featurePoints(const Engine& engine, const kveImage& image, uint32_t shift, uint32_t threshold,
                  kveFeaturePointOutput& output) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.fpOverride) {
            s.fpOverride = false;
            // Cut to the capacity, because the client's buffer is sized from it.
            const uint32_t n = std::min<uint32_t>(uint32_t(s.fpEntries.size()), engine.capacity);
            std::memcpy(output.pFeaturePoints, s.fpEntries.data(), n * sizeof(kveFeaturePoint));
            output.nFeaturePoints = n;
            output.maxFeaturePointScore = s.fpMaxScore;
            return KVE_SUCCESS;
        }
    }
    const int w = int(image.info.width), h = int(image.info.height);
    std::vector<int64_t> response;
    harrisResponse(image, response);
    uint32_t count = 0;
    int64_t best = 0;
    // Shifting a 64-bit value by 64 or more is undefined, so larger shifts are capped.
    const unsigned sh = std::min(shift, 63u);
    for (int y = 2; y < h - 2 && count < engine.capacity; ++y) {
        for (int x = 2; x < w - 2 && count < engine.capacity; ++x) {
            const int64_t r = response[size_t(y) * w + x];
            if (r <= 0) continue;
            const int64_t shifted = std::min<int64_t>(r >> sh, 65535);
            // The threshold applies to the shifted score: R = 40000 with shift 1 is 20000, which a
            // threshold of 20000 rejects. Entries that pass score at least 1, so 0 can mark the
            // suppressed ones.
            if (shifted <= int64_t(threshold)) continue;
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const int64_t other = response[size_t(y + dy) * w + (x + dx)];
                    const bool earlier = dy < 0 || (dy == 0 && dx < 0);
                    // Of two equal neighbours the later sees other >= r and gives way, while the
                    // earlier sees other > r as false and stays, so a tie between two pixels
                    // leaves one peak.
                    if (earlier ? other >= r : other > r) {
                        peak = false;
                        break;
                    }
                }
            }
            kveFeaturePoint& entry = output.pFeaturePoints[count++];
            entry.x = uint16_t(x);
            entry.y = uint16_t(y);
            entry.score = peak ? uint16_t(shifted) : 0;
            entry.reserved = 0;
            // Taken before the shift, so that kveGetFpxScoreShift can derive a new shift from it
            // whatever shift this run used.
            best = std::max(best, r);
        }
    }
    output.nFeaturePoints = count;
    output.maxFeaturePointScore = uint32_t(std::min<int64_t>(best, 0xFFFFFFFFll));
    return KVE_SUCCESS;
}

// Accepts the null that findEngine returns, so callers need no test of their own before it. Only
// the pixel count is compared with the capacity, not the image's shape.
int checkFeaturePoints(const Engine* engine, const kveImage* image, const kveFeaturePointOutput* output) {
    if (!engine || !validImage(image) || !output || !output->pFeaturePoints) return KVE_ERROR_BAD_PARAM;
    if (image->info.width * image->info.height > engine->capacity) return KVE_ERROR_BAD_PARAM;
    return KVE_SUCCESS;
}

// NCC x 128 x 16 of the patch against the image at top-left (x, y).
int nccScore(const uint8_t* patch, const uint8_t* image, int stride, int x, int y) {
    // The caller must make sure the 8x8 block at (x, y) lies inside the image. Patch pixels are
    // packed, 8 bytes per row without stride.
    int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int r = 0; r < kPatch; ++r) {
        const uint8_t* row = image + ptrdiff_t(y + r) * stride + x;
        for (int c = 0; c < kPatch; ++c) {
            const int a = patch[r * kPatch + c], b = row[c];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    }
    const int64_t n = kPatch * kPatch;
    // Both values are the variance times n squared, which keeps the sums exact in integers until
    // the division.
    const double va = double(n * saa - sa * sa), vb = double(n * sbb - sb * sb);
    // A flat patch or block has variance 0, which would divide by zero below.
    if (va <= 0.0 || vb <= 0.0) return 0;
    const double ncc = double(n * sab - sa * sb) / std::sqrt(va * vb);
    // 2048 is 128 x 16: an exact match gives 2048, a correlation of 0.5 gives 1024 and an inverted
    // patch -2048, all within int16_t.
    return int(std::lround(ncc * 2048.0));
}

struct Candidate {
    int score;
    int qx, qy;  // quarter pixels of the top-left corner
};

// Sub-pixel offset of a parabola through three scores, within half a pixel.
double parabolaOffset(int left, int centre, int right) {
    // The second difference; only a negative one has a maximum. For 1000, 1200, 1100 it is -300,
    // and the offset is 0.5 x -100 / -300, about 0.17 towards the higher right neighbour.
    const double denominator = double(left) - 2.0 * centre + double(right);
    if (denominator >= 0.0) return 0.0;
    return std::max(-0.5, std::min(0.5, 0.5 * double(left - right) / denominator));
}

// Scores of every placement of one area; a placement outside the image is
// marked INT32_MIN.
void searchArea(const uint8_t* patch, const kveImage& image, int cornerX, int cornerY, int* scores) {
    // Fills all 121 scores row by row, so index j * 11 + i is the placement i right of and j below
    // the corner. INT32_MIN lies far outside the real scores and cannot be mistaken for one.
    const uint8_t* pixels = static_cast<const uint8_t*>(image.pPixels);
    const int w = int(image.info.width), h = int(image.info.height), stride = int(image.info.widthStride[0]);
    for (int j = 0; j < kPlacements; ++j) {
        for (int i = 0; i < kPlacements; ++i) {
            const int x = cornerX + i, y = cornerY + j;
            const bool inside = x >= 0 && y >= 0 && x + kPatch <= w && y + kPatch <= h;
            scores[j * kPlacements + i] = inside ? nccScore(patch, pixels, stride, x, y) : INT32_MIN;
        }
    }
}

// Turns grid placement (i, j), which must have a real score, into a quarter-pixel position. The
// score stays that of the whole-pixel placement; only the position is refined.
Candidate refine(const int* scores, int i, int j, int cornerX, int cornerY) {
    Candidate c;
    c.score = scores[j * kPlacements + i];
    auto at = [&](int di, int dj) { return scores[(j + dj) * kPlacements + (i + di)]; };
    double dx = 0.0, dy = 0.0;
    const bool insideX = i > 0 && i < kPlacements - 1, insideY = j > 0 && j < kPlacements - 1;
    bool twoD = insideX && insideY;
    // One neighbour outside the image is enough to give up the 2D fit, since its INT32_MIN marker
    // would swamp the real scores.
    for (int dj = -1; dj <= 1 && twoD; ++dj)
        for (int di = -1; di <= 1; ++di) twoD = twoD && at(di, dj) != INT32_MIN;
    bool fitted = false;
    if (twoD) {
        // Quadratic through the 3x3 neighbourhood: its stationary point.
        const double dxx = double(at(1, 0)) + at(-1, 0) - 2.0 * c.score;
        const double dyy = double(at(0, 1)) + at(0, -1) - 2.0 * c.score;
        const double dxy = (double(at(1, 1)) + at(-1, -1) - at(1, -1) - at(-1, 1)) * 0.25;
        const double gx = (double(at(1, 0)) - at(-1, 0)) * 0.5, gy = (double(at(0, 1)) - at(0, -1)) * 0.5;
        const double det = dxx * dyy - dxy * dxy;
        // A positive determinant with negative dxx means the surface curves down in every
        // direction, so the stationary point is a maximum and not a saddle or a minimum.
        if (det > 0.0 && dxx < 0.0) {
            // Solves the 2x2 linear system that sets the quadratic's gradient to zero.
            const double ox = (-gx * dyy + gy * dxy) / det, oy = (-gy * dxx + gx * dxy) / det;
            if (std::fabs(ox) <= 0.5 && std::fabs(oy) <= 0.5) {
                dx = ox;
                dy = oy;
                fitted = true;
            }
        }
    }
    // Each axis is treated on its own, so a placement on the left rim still gets its y refined. An
    // axis without two real neighbours keeps offset 0.
    if (!fitted) {
        if (insideX && at(-1, 0) != INT32_MIN && at(1, 0) != INT32_MIN) dx = parabolaOffset(at(-1, 0), c.score, at(1, 0));
        if (insideY && at(0, -1) != INT32_MIN && at(0, 1) != INT32_MIN) dy = parabolaOffset(at(0, -1), c.score, at(0, 1));
    }
    // With corner 10, i = 5 and dx = 0.17 this is 60 + round(0.68) = 61. Offsets are at most half
    // a pixel, so the position moves by two quarters at most.
    c.qx = 4 * (cornerX + i) + int(std::lround(dx * 4.0));
    c.qy = 4 * (cornerY + j) + int(std::lround(dy * 4.0));
    return c;
}

// The best placement of an area (first in raster order on ties).
Candidate bestOfArea(const int* scores, int cornerX, int cornerY) {
    int bestIndex = -1;
    for (int k = 0; k < kPlacements * kPlacements; ++k) {
        if (scores[k] == INT32_MIN) continue;
        // The strict comparison keeps the first of equal scores.
        if (bestIndex < 0 || scores[k] > scores[bestIndex]) bestIndex = k;
    }
    // No placement fits in the image: the area's own corner is returned, unrefined, with the empty
    // score.
    if (bestIndex < 0) return Candidate{kEmptyAreaScore, 4 * std::max(cornerX, 0), 4 * std::max(cornerY, 0)};
    // Undoes the row-major index: 37 is i = 4, j = 3.
    return refine(scores, bestIndex % kPlacements, bestIndex / kPlacements, cornerX, cornerY);
}

// Packs the first position word. With x = 400, y = 200 and mode 0 it is 400 << 2 | 200 << 17 =
// 0x01900640.
uint32_t word0(int qx, int qy, uint32_t mode) {
    return (mode & KVE_MODE_MASK) | ((uint32_t(qx) & KVE_COORD_MASK) << KVE_WORD0_X_SHIFT) |
           ((uint32_t(qy) & KVE_COORD_MASK) << KVE_WORD0_Y_SHIFT);
}

// Packs the other words, which carry no mode bits and so use other shifts: x = 400, y = 200 gives
// 0x00C80190. A reader has to know the word's index to decode it.
uint32_t wordN(int qx, int qy) {
    return ((uint32_t(qx) & KVE_COORD_MASK) << KVE_WORDN_X_SHIFT) |
           ((uint32_t(qy) & KVE_COORD_MASK) << KVE_WORDN_Y_SHIFT);
}

// Searches for one feature and always writes four scores and four position words. Any mode other
// than stereo is handled as tracking.
void nccFeature(const uint8_t* patch, const kveImage& image, const kveNccSearchInfo& record, int16_t* scores,
                uint32_t* positions) {
    int area[kPlacements * kPlacements];
    const uint32_t mode = record.word[0] & KVE_MODE_MASK;
    const int qx0 = int((record.word[0] >> KVE_WORD0_X_SHIFT) & KVE_COORD_MASK);
    const int qy0 = int((record.word[0] >> KVE_WORD0_Y_SHIFT) & KVE_COORD_MASK);
    if (mode == KVE_NCC_MODE_STEREO) {
        for (int k = 0; k < 4; ++k) {
            // Area 0 comes from word 0, where the mode bits shift the coordinates; the others use
            // the plain layout.
            const int qx = k == 0 ? qx0 : int((record.word[k] >> KVE_WORDN_X_SHIFT) & KVE_COORD_MASK);
            const int qy = k == 0 ? qy0 : int((record.word[k] >> KVE_WORDN_Y_SHIFT) & KVE_COORD_MASK);
            // The division drops the quarter-pixel part: 403 starts the area at pixel 100.
            searchArea(patch, image, qx / 4, qy / 4, area);
            const Candidate c = bestOfArea(area, qx / 4, qy / 4);
            scores[k] = int16_t(c.score);
            positions[k] = k == 0 ? word0(c.qx, c.qy, 0) : wordN(c.qx, c.qy);
        }
        return;
    }
    const int cornerX = qx0 / 4, cornerY = qy0 / 4;
    searchArea(patch, image, cornerX, cornerY, area);
    // The four best placements, best first (raster order on ties).
    int order[kPlacements * kPlacements];
    int n = 0;
    for (int k = 0; k < kPlacements * kPlacements; ++k) {
        if (area[k] != INT32_MIN) order[n++] = k;
    }
    // Stable, and order was filled in ascending index, so equal scores stay in raster order.
    // Neighbours of one peak are not suppressed, so the four results may lie next to each other.
    std::stable_sort(order, order + n, [&](int a, int b) { return area[a] > area[b]; });
    for (int k = 0; k < 4; ++k) {
        // Near the image border fewer than four placements may exist. At corner (631, 472) of a
        // 640 x 480 image only two fit, so results 2 and 3 get the empty score.
        Candidate c = k < n ? refine(area, order[k] % kPlacements, order[k] / kPlacements, cornerX, cornerY)
                            : Candidate{kEmptyAreaScore, 4 * std::max(cornerX, 0), 4 * std::max(cornerY, 0)};
        scores[k] = int16_t(c.score);
        positions[k] = k == 0 ? word0(c.qx, c.qy, 0) : wordN(c.qx, c.qy);
    }
}

}  // namespace

extern "C" {

kveSessionHandle kveCreateSession(uint32_t, uint32_t) {
    if (failNow(KVE_HOST_CREATE_SESSION, nullptr)) return nullptr;
    Session* session = new Session();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sessions.insert(session);
    return session;
}

int kveStartSession(kveSessionHandle session, uint32_t) {
    int status = 0;
    if (failNow(KVE_HOST_START_SESSION, &status)) return status;
    if (!knownSession(session)) return KVE_ERROR_BAD_PARAM;
    session->started = true;
    return KVE_SUCCESS;
}

int kveStopSession(kveSessionHandle session) {
    int status = 0;
    if (failNow(KVE_HOST_STOP_SESSION, &status)) return status;
    if (!knownSession(session)) return KVE_ERROR_BAD_PARAM;
    session->started = false;
    return KVE_SUCCESS;
}

int kveDeleteSession(kveSessionHandle session) {
    int status = 0;
    if (failNow(KVE_HOST_DELETE_SESSION, &status)) return status;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Looked up here rather than through knownSession, which would lock the mutex a second time.
    // The test and the removal also have to be one step under the lock.
    if (!session || !s.sessions.count(session)) return KVE_ERROR_BAD_PARAM;
    // A refused session stays fully usable, so the client can release what is left and call again.
    if (!session->engines.empty() || !session->blocks.empty()) return KVE_ERROR;
    s.sessions.erase(session);
    delete session;
    return KVE_SUCCESS;
}

int kveQueryImageInfo(uint8_t format, uint32_t width, uint32_t height, kveImageInfo* info) {
    int status = 0;
    if (failNow(KVE_HOST_QUERY_IMAGE_INFO, &status)) return status;
    // With 8191 as the limit, the largest quarter-pixel coordinate, 4 x 8191 = 32764, fits the 15
    // bits of the NCC words, and stride x height stays well within 32 bits.
    if (!info || width == 0 || height == 0 || width > 8191 || height > 8191) return KVE_ERROR_BAD_PARAM;
    if (format == KVE_FORMAT_LINEAR_8) {
        info->widthStride[0] = roundUp(width, 128);
        info->alignedSize[0] = info->widthStride[0] * height;
        info->widthStride[1] = 0;
        info->alignedSize[1] = 0;
    } else if (format == KVE_FORMAT_ZBFC) {
        info->widthStride[0] = roundUp(width, 256);
        // For 100 x 10 the stride is 256 and plane 0 grows from 2560 to 4096 bytes; plane 1 needs
        // 2 bytes and gets 256.
        info->alignedSize[0] = roundUp(info->widthStride[0] * height, 4096);
        info->widthStride[1] = 0;
        info->alignedSize[1] = roundUp((height + 7) / 8, 256);
    } else {
        return KVE_ERROR_BAD_PARAM;
    }
    info->format = format;
    info->width = width;
    info->height = height;
    info->nPlanes = 1;
    return KVE_SUCCESS;
}

void* kveMemAlloc(kveSessionHandle session, uint32_t size, uint32_t* flags) {
    if (failNow(KVE_HOST_MEM_ALLOC, nullptr)) return nullptr;
    if (!knownSession(session) || size == 0) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, so 200 bytes become 256. The
    // clearing below covers the rounded size as well.
    void* block = std::aligned_alloc(128, roundUp(size, 128));
    if (!block) return nullptr;
    std::memset(block, 0, roundUp(size, 128));
    if (flags) *flags = 0;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Recorded with its session: kveMemFree takes only pointers found here, and the session cannot
    // be deleted while one remains.
    session->blocks.insert(block);
    return block;
}

int kveMemFree(kveSessionHandle session, void* pointer) {
    int status = 0;
    if (failNow(KVE_HOST_MEM_FREE, &status)) return status;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null pointer, a block already freed or one from another session is not in this session's
    // set, so it is rejected before free is reached.
    if (!session || !s.sessions.count(session) || !session->blocks.count(pointer)) return KVE_ERROR_BAD_PARAM;
    session->blocks.erase(pointer);
    std::free(pointer);
    return KVE_SUCCESS;
}

kveHandle kveInitScaledown(kveSessionHandle session, uint32_t, kveScaledownCallback callback, void* userData) {
    if (failNow(KVE_HOST_INIT_SCALEDOWN, nullptr)) return nullptr;
    if (!knownSession(session)) return nullptr;
    return newEngine(session, Kind::Scaledown, reinterpret_cast<void*>(callback), userData, nullptr);
}

int kveScaledown_Sync(kveHandle handle, uint32_t nOutputs, const kveImage* source, kveImage* destination) {
    int status = 0;
    if (failNow(KVE_HOST_SCALEDOWN_SYNC, &status)) return status;
    if (!findEngine(handle, Kind::Scaledown)) return KVE_ERROR_BAD_PARAM;
    status = checkScaledown(nOutputs, source, destination);
    return status != KVE_SUCCESS ? status : scaledown(*source, *destination);
}

int kveScaledown_Async(kveHandle handle, uint32_t nOutputs, const kveImage* source, kveImage* destination,
                       void* taskUserData) {
    int status = 0;
    if (failNow(KVE_HOST_SCALEDOWN_ASYNC, &status)) return status;
    Engine* engine = findEngine(handle, Kind::Scaledown);
    if (!engine || !engine->callback) return KVE_ERROR_BAD_PARAM;
    status = checkScaledown(nOutputs, source, destination);
    if (status != KVE_SUCCESS) return status;
    int completion = 0;
    // Whether the run will fail is settled now, not when it executes, so injected failures follow
    // the order of submission. A failing run computes nothing and leaves the destination as it
    // was.
    const bool failRun = failNow(KVE_HOST_SCALEDOWN_COMPLETION, &completion);
    // The records are read when the run starts, like the device reads them.
    const kveImage src = *source;
    // Only the source record is copied. The destination record and the pixels of both images are
    // used by the worker, so they must stay alive until the callback.
    kveImage* dst = destination;
    enqueue(Job{engine,
                [=]() { return failRun ? completion : scaledown(src, *dst); },
                [=](int result) {
                    reinterpret_cast<kveScaledownCallback>(engine->callback)(result, dst, engine,
                                                                             engine->sessionUserData, taskUserData);
                }});
    return KVE_SUCCESS;
}

int kveDeInitScaledown(kveHandle handle) { return deleteEngine(handle, Kind::Scaledown, KVE_HOST_DEINIT_SCALEDOWN); }

kveHandle kveInitFeaturePoint(kveSessionHandle session, const kveFeaturePointConfig* config,
                              kveOutputMemReq* requirement, uint32_t, kveFeaturePointCallback callback,
                              void* userData) {
    if (failNow(KVE_HOST_INIT_FEATURE_POINT, nullptr)) return nullptr;
    if (!knownSession(session) || !config || !requirement) return nullptr;
    if (config->imageInfo.width == 0 || config->imageInfo.height == 0) return nullptr;
    kveHandle handle =
        newEngine(session, Kind::FeaturePoint, reinterpret_cast<void*>(callback), userData, &config->imageInfo);
    // Eight bytes per entry: 640 x 480 asks for 2457600 bytes.
    requirement->size = static_cast<Engine*>(handle)->capacity * uint32_t(sizeof(kveFeaturePoint));
    requirement->size2 = 0;
    return handle;
}

int kveFeaturePoint_Sync(kveHandle handle, const kveImage* image, uint32_t scoreShift, uint32_t threshold,
                         kveFeaturePointOutput* output) {
    int status = 0;
    if (failNow(KVE_HOST_FEATURE_POINT_SYNC, &status)) return status;
    Engine* engine = findEngine(handle, Kind::FeaturePoint);
    // Must come before the engine is used, as it is what catches a handle that was not found.
    status = checkFeaturePoints(engine, image, output);
    return status != KVE_SUCCESS ? status : featurePoints(*engine, *image, scoreShift, threshold, *output);
}

int kveFeaturePoint_Async(kveHandle handle, const kveImage* image, uint32_t scoreShift, uint32_t threshold,
                          kveFeaturePointOutput* output, void* taskUserData) {
    int status = 0;
    if (failNow(KVE_HOST_FEATURE_POINT_ASYNC, &status)) return status;
    Engine* engine = findEngine(handle, Kind::FeaturePoint);
    status = checkFeaturePoints(engine, image, output);
    if (status != KVE_SUCCESS) return status;
    if (!engine->callback) return KVE_ERROR_BAD_PARAM;
    int completion = 0;
    const bool failRun = failNow(KVE_HOST_FEATURE_POINT_COMPLETION, &completion);
    // The image record is copied, but its pixels and the output record with its buffer are used
    // later and must outlive the run.
    const kveImage img = *image;
    enqueue(Job{engine,
                [=]() { return failRun ? completion : featurePoints(*engine, img, scoreShift, threshold, *output); },
                [=](int result) {
                    reinterpret_cast<kveFeaturePointCallback>(engine->callback)(
                        result, output, engine, engine->sessionUserData, taskUserData);
                }});
    return KVE_SUCCESS;
}

// Pure arithmetic, with no state and no injected failure. 100000 needs shift 2 (50000, then
// 25000), 32767 needs none, and the saturated maximum needs 17. A maximum of 0 tells nothing about
// the scene and gives a fixed 4.
uint32_t kveGetFpxScoreShift(uint32_t maxScore) {
    if (maxScore == 0) return 4;
    uint32_t shift = 0;
    while ((maxScore >> shift) >= 32768u) ++shift;
    return shift;
}

int kveDeInitFeaturePoint(kveHandle handle) {
    return deleteEngine(handle, Kind::FeaturePoint, KVE_HOST_DEINIT_FEATURE_POINT);
}

kveHandle kveInitNcc(kveSessionHandle session, const kveNccConfig* config, kveOutputMemReq* requirement, uint32_t,
                     void*, void*) {
    if (failNow(KVE_HOST_INIT_NCC, nullptr)) return nullptr;
    if (!knownSession(session) || !config || !requirement) return nullptr;
    if (config->imageInfo.width == 0 || config->imageInfo.height == 0) return nullptr;
    // Sized for the largest run, whatever the image: 750 x 4 = 3000 scores and 12000 bytes of
    // positions.
    requirement->size = KVE_NCC_MAX_FEATURES * 4;
    requirement->size2 = KVE_NCC_MAX_FEATURES * 4 * uint32_t(sizeof(uint32_t));
    return newEngine(session, Kind::Ncc, nullptr, nullptr, &config->imageInfo);
}

int kveNcc_Sync(kveHandle handle, const kveImage* image, const void* patches, const void* searchInfo,
                uint32_t nFeatures, kveNccOutput* output) {
    int status = 0;
    if (failNow(KVE_HOST_NCC_SYNC, &status)) return status;
    Engine* engine = findEngine(handle, Kind::Ncc);
    if (!engine || !validImage(image) || !patches || !searchInfo || !output || !output->pScores ||
        !output->pPositions || nFeatures > KVE_NCC_MAX_FEATURES) {
        return KVE_ERROR_BAD_PARAM;
    }
    // Unlike Harris, the search wants exactly the size the handle was set up for.
    if (image->info.width != engine->info.width || image->info.height != engine->info.height) {
        return KVE_ERROR_BAD_PARAM;
    }
    const kveNccSearchInfo* records = static_cast<const kveNccSearchInfo*>(searchInfo);
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Stored before the override is looked at, so a test can inspect the records even when it
        // dictates the results.
        s.lastRecords.assign(records, records + nFeatures);
        if (s.nccOverride) {
            s.nccOverride = false;
            // If fewer results were set than features asked for, the rest of the output is left
            // unwritten, and nBestPositionSize tells how many are valid.
            const size_t n = std::min<size_t>(s.nccScores.size() / 4, nFeatures);
            std::memcpy(output->pScores, s.nccScores.data(), n * 4 * sizeof(int16_t));
            std::memcpy(output->pPositions, s.nccPositions.data(), n * 4 * sizeof(uint32_t));
            output->nBestPositionSize = uint32_t(n);
            return KVE_SUCCESS;
        }
    }
    const uint8_t* patchBytes = static_cast<const uint8_t*>(patches);
    for (uint32_t i = 0; i < nFeatures; ++i) {
        // Feature i uses the 64 patch bytes at 64 * i and the four result slots from 4 * i.
        nccFeature(patchBytes + size_t(i) * kPatch * kPatch, *image, records[i], output->pScores + 4 * i,
                   output->pPositions + 4 * i);
    }
    output->nBestPositionSize = nFeatures;
    return KVE_SUCCESS;
}

int kveDeInitNcc(kveHandle handle) { return deleteEngine(handle, Kind::Ncc, KVE_HOST_DEINIT_NCC); }

void kve_host_fail_call(kve_host_op_t op, unsigned skip, int status) {
    if (op < 0 || op >= KVE_HOST_OP_COUNT) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces an order still waiting for the same op; each op holds one at a time.
    s.failures[op] = Failure{true, skip, status};
}

// Does not touch the hold on the worker, queued runs or the records of the last search.
void kve_host_reset(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int op = 0; op < KVE_HOST_OP_COUNT; ++op) {
        s.failures[op] = Failure();
        s.calls[op] = 0;
    }
    s.callbacks = 0;
    s.nccOverride = false;
    s.fpOverride = false;
}

unsigned kve_host_call_count(kve_host_op_t op) {
    if (op < 0 || op >= KVE_HOST_OP_COUNT) return 0;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[op];
}

unsigned kve_host_callback_count(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.callbacks;
}

size_t kve_host_live_sessions(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sessions.size();
}

size_t kve_host_live_handles(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t n = 0;
    for (Session* session : s.sessions) n += session->engines.size();
    return n;
}

size_t kve_host_live_blocks(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t n = 0;
    for (Session* session : s.sessions) n += session->blocks.size();
    return n;
}

void kve_host_wait_idle(void) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // An empty queue is not enough, since the job being run has already left it. With the worker
    // held and runs queued, this waits until the hold is lifted.
    s.changed.wait(lock, [&] { return s.queue.empty() && !s.running; });
}

void kve_host_hold_worker(int hold) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.hold = hold != 0;
    }
    // Wakes the worker after a release; after a hold it just finds its condition false and sleeps
    // on.
    s.changed.notify_all();
}

void kve_host_set_ncc_result(const int16_t* scores, const uint32_t* positions, uint32_t nFeatures) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Both arrays must hold four values per feature. They are copied, so the caller may drop them
    // at once.
    s.nccScores.assign(scores, scores + 4 * size_t(nFeatures));
    s.nccPositions.assign(positions, positions + 4 * size_t(nFeatures));
    s.nccOverride = true;
}

int kve_host_last_ncc_record(uint32_t index, kveNccSearchInfo* record) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!record || index >= s.lastRecords.size()) return -1;
    *record = s.lastRecords[index];
    return 0;
}

uint32_t kve_host_last_ncc_count(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return uint32_t(s.lastRecords.size());
}

void kve_host_set_feature_points(const kveFeaturePoint* entries, uint32_t count, uint32_t maxScore) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // This caps what is stored; featurePoints cuts it again to the capacity of the handle that
    // uses it.
    count = std::min(count, kMaxOverrideFeaturePoints);
    s.fpEntries.assign(entries, entries + count);
    s.fpMaxScore = maxScore;
    s.fpOverride = true;
}

}  // extern "C"
