#include "visilib_contours.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// Work buffer: the image with a one-pixel frame of zeros, so tracing needs no bounds
// checks. Pixels hold 0 (background), 1 (foreground not yet on a traced border) or
// the mark of the border class that last passed them, as Suzuki and Abe mark with
// border numbers: only the class of the border matters for telling outer contours
// from holes and from regions inside holes.
struct vslContourSearch {
    int stride;
    uint8_t* marks;
    size_t capacity;
};

namespace {

enum BorderClass : uint8_t { kOuter = 0, kHole = 1, kIsland = 2 };

const uint8_t kUnvisited = 1;

// A border pixel whose right neighbour was not found to be background while it was traced.
uint8_t positiveMark(BorderClass c) { return static_cast<uint8_t>(2 + c); }
// A border pixel whose right neighbour is background seen by the trace.
uint8_t negativeMark(BorderClass c) { return static_cast<uint8_t>(5 + c); }
bool isPositive(uint8_t v) { return v >= 2 && v <= 4; }
BorderClass classOf(uint8_t v) { return static_cast<BorderClass>((v - 2) % 3); }

// Directions counterclockwise as seen with rows growing downwards: E, NE, N, NW, W, SW, S, SE.
const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
const int kEast = 0;
const int kWest = 4;

// Writes the points of the outer contour being traced while they fit.
class PointSink {
public:
    PointSink(uint32_t* buffer, uint32_t words, uint32_t used) : buffer(buffer), words(words), used(used), full(false) {}

    void add(int x, int y) {
        if (full) return;
        if (used + 2 > words) {
            full = true;
            return;
        }
        buffer[used] = static_cast<uint32_t>(x);
        buffer[used + 1] = static_cast<uint32_t>(y);
        used += 2;
    }

    uint32_t* buffer;
    uint32_t words;
    uint32_t used;
    bool full;
};

// Follows one border from the pixel at (x, y) whose background neighbour lies in
// direction fromDir; marks the border's pixels with its class and, when sink is
// given, stores the traced pixels (image coordinates).
void followBorder(uint8_t* marks, int pitch, int x, int y, int fromDir, BorderClass cls, PointSink* sink) {
    int offset[8];
    for (int d = 0; d < 8; ++d) offset[d] = kDy[d] * pitch + kDx[d];
    uint8_t* const start = marks + static_cast<ptrdiff_t>(y) * pitch + x;

    // The first non-zero neighbour clockwise from the background neighbour.
    int firstDir = -1;
    for (int k = 0; k < 8; ++k) {
        const int d = (fromDir - k) & 7;
        if (start[offset[d]] != 0) {
            firstDir = d;
            break;
        }
    }
    if (sink) sink->add(x - 1, y - 1);
    if (firstDir < 0) {
        *start = negativeMark(cls);
        return;
    }
    uint8_t* const first = start + offset[firstDir];

    uint8_t* current = start;
    int cx = x;
    int cy = y;
    int backDir = firstDir;  // from current to the previous border pixel
    for (;;) {
        bool eastIsBackground = false;
        int nextDir = backDir;
        for (int k = 1; k <= 8; ++k) {
            const int d = (backDir + k) & 7;
            if (current[offset[d]] != 0) {
                nextDir = d;
                break;
            }
            if (d == kEast) eastIsBackground = true;
        }
        if (eastIsBackground) {
            *current = negativeMark(cls);
        } else if (*current == kUnvisited) {
            *current = positiveMark(cls);
        }
        uint8_t* const next = current + offset[nextDir];
        if (next == start && current == first) return;
        cx += kDx[nextDir];
        cy += kDy[nextDir];
        if (sink) sink->add(cx - 1, cy - 1);
        backDir = (nextDir + 4) & 7;
        current = next;
    }
}

}  // namespace

extern "C" vslContourHandle vslFindContoursAllocate(int stride) {
    if (stride < 1) return nullptr;
    vslContourSearch* search = new (std::nothrow) vslContourSearch;
    if (!search) return nullptr;
    search->stride = stride;
    search->marks = nullptr;
    search->capacity = 0;
    return search;
}

extern "C" void vslFindContoursDelete(vslContourHandle handle) {
    if (!handle) return;
    std::free(handle->marks);
    delete handle;
}

extern "C" int vslFindContoursExternalu8(const uint8_t* src, int width, int height, int stride, int maxContours,
                                         int* numContours, uint32_t* pointCounts, uint32_t** contourStarts,
                                         uint32_t* pointBuffer, uint32_t bufferWords, int32_t* hierarchy,
                                         vslContourHandle handle) {
    if (!src || !numContours || !pointCounts || !contourStarts || !pointBuffer || !hierarchy || !handle ||
        width < 1 || height < 1 || stride < width || maxContours < 0)
        return -1;
    *numContours = 0;
    const int pitch = width + 2;
    const size_t needed = static_cast<size_t>(pitch) * static_cast<size_t>(height + 2);
    if (needed > handle->capacity) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(handle->marks, needed));
        if (!grown) return -1;
        handle->marks = grown;
        handle->capacity = needed;
    }
    uint8_t* const marks = handle->marks;
    std::memset(marks, 0, static_cast<size_t>(pitch));
    std::memset(marks + static_cast<ptrdiff_t>(height + 1) * pitch, 0, static_cast<size_t>(pitch));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* row = marks + static_cast<ptrdiff_t>(y + 1) * pitch;
        row[0] = 0;
        for (int x = 0; x < width; ++x) row[x + 1] = in[x] != 0 ? kUnvisited : 0;
        row[width + 1] = 0;
    }

    int count = 0;
    uint32_t used = 0;
    for (int y = 1; y <= height; ++y) {
        uint8_t* row = marks + static_cast<ptrdiff_t>(y) * pitch;
        // The class of the last border passed on this row; the frame acts as an outer border.
        BorderClass last = kOuter;
        int x = 1;
        while (x <= width) {
            // Background runs change nothing: skip them eight pixels at a time.
            if (x + 8 <= width + 1) {
                uint64_t word;
                std::memcpy(&word, row + x, sizeof(word));
                if (word == 0) {
                    x += 8;
                    continue;
                }
            }
            const uint8_t v = row[x];
            if (v == 0) {
                ++x;
                continue;
            }
            if (v == kUnvisited && row[x - 1] == 0) {
                // An outer border; inside a hole (of any region) it belongs to an island.
                const BorderClass cls = (last == kHole || last == kIsland) ? kIsland : kOuter;
                if (cls == kOuter) {
                    if (count == maxContours) {
                        *numContours = count;
                        return 1;
                    }
                    PointSink sink(pointBuffer, bufferWords, used);
                    followBorder(marks, pitch, x, y, kWest, cls, &sink);
                    pointCounts[count] = (sink.used - used) / 2;
                    contourStarts[count] = pointBuffer + used;
                    int32_t* h = hierarchy + 4 * static_cast<ptrdiff_t>(count);
                    h[0] = -1;
                    h[1] = count - 1;
                    h[2] = -1;
                    h[3] = -1;
                    if (count > 0) hierarchy[4 * static_cast<ptrdiff_t>(count - 1)] = count;
                    used = sink.used;
                    ++count;
                    if (sink.full) {
                        *numContours = count;
                        return 1;
                    }
                } else {
                    followBorder(marks, pitch, x, y, kWest, cls, nullptr);
                }
            } else if ((v == kUnvisited || isPositive(v)) && row[x + 1] == 0) {
                followBorder(marks, pitch, x, y, kEast, kHole, nullptr);
            }
            const uint8_t after = row[x];
            if (after != kUnvisited) last = classOf(after);
            ++x;
        }
    }
    *numContours = count;
    return 0;
}
