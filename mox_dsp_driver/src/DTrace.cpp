// Records are built in the device's buffer in place: a fixed 48-byte header
// (letter, thread id, process id, thread name) and the payload behind it.
#include "mox_dsp_driver/DTrace.h"

#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include "zorb_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char* const kSource = "DTrace";
const char* const kDevice = "/dev/kelrpc_tracer";
// The bar at byte 1 comes only from this template: writeHeader starts at byte 2 and emit replaces
// just byte 0.
const char kTemplate[] = "B|                                             |";
static_assert(sizeof(kTemplate) == DTRACE_PAYLOAD + 1, "the template is 48 characters");

const int kThreadIdAt = 2;
const int kOpenParenAt = 10;
const int kProcessIdAt = 11;
const int kCloseParenAt = 19;
const int kThreadNameAt = 30;
const int kThreadNameEnd = 46;  // bytes 30 to 45 hold at most 15 characters and their NUL

// Entry 47 holds '4' in tens and '7' in ones, so writeGroup splits off two digits with one
// division by 100. The tables are filled at compile time.
struct DigitTables {
    char tens[100];
    char ones[100];
    constexpr DigitTables() : tens(), ones() {
        for (int i = 0; i < 100; ++i) {
            tens[i] = static_cast<char>('0' + i / 10);
            ones[i] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitTables kDigits;

// Up to eight digits, two at a time from the tables; fixed width pads with zeros.
char* writeGroup(uint32_t value, char* dst, bool fixedWidth) {
    // Digits are collected last first and copied out reversed: 1234567 is stored as 7 6 5 4 3 2 1,
    // and fixed width adds one '0' to give 01234567. The value must stay below 100000000, or it
    // needs more than these eight places.
    char digits[8];
    int n = 0;
    while (value >= 100) {
        const uint32_t pair = value % 100;
        value /= 100;
        digits[n++] = kDigits.ones[pair];
        digits[n++] = kDigits.tens[pair];
    }
    digits[n++] = kDigits.ones[value];
    // A lone leading digit gets no tens place, so 5 prints as "5"; zero still prints one digit.
    if (value >= 10) digits[n++] = kDigits.tens[value];
    if (fixedWidth)
        while (n < 8) digits[n++] = '0';
    while (n > 0) *dst++ = digits[--n];
    return dst;
}

// The result points just behind the last digit, where a caller can append; with terminate set, the
// NUL sits there.
char* finish(char* end, int terminate) {
    if (terminate) *end = '\0';
    return end;
}

// Slots are filled by position, so this order must follow the member order of IDTraceVtbl.
const IDTraceVtbl kInterface = {DTrace_AddRef,    DTrace_Release,      DTrace_Unsupported, DTrace_GetCapacity,
                                DTrace_TraceInt,  DTrace_TraceUInt,    DTrace_TraceInt64,  DTrace_TraceUInt64,
                                DTrace_TraceName, DTrace_TraceFormat,  DTrace_TraceEnd};

// Holds the instance's mutex while one record is built and sent, because all records share one
// buffer. An instance created without locking takes no mutex, so its callers must keep records
// from overlapping.
class RecordLock {
public:
    explicit RecordLock(IDTrace* self) : self_(self) {
        if (self_->locking) zorb_mutex_lock(&self_->mutex);
    }
    ~RecordLock() {
        if (self_->locking) zorb_mutex_unlock(&self_->mutex);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    IDTrace* self_;
};

// Runs for every record, since the calling thread may differ from the last one; blanking first
// removes leftovers of longer ids or names. The numbers are written without a NUL, which would end
// the record inside the header when emit measures it with strlen.
void writeHeader(char* buffer) {
    std::memset(buffer + 2, ' ', DTRACE_HEADER_END - 2);
    buffer[DTRACE_HEADER_END] = '|';
    buffer[kOpenParenAt] = '(';
    buffer[kCloseParenAt] = ')';
    itoa_u(zorb_thread_get_id(), buffer + kThreadIdAt, 0);
    itoa_d(static_cast<int32_t>(getpid()), buffer + kProcessIdAt, 0);
    char name[kThreadNameEnd - kThreadNameAt] = {};
    zorb_thread_get_name(name, sizeof name);
    // The name ends at its first space or NUL; the rest of its field stays blank.
    for (int i = 0; i < kThreadNameEnd - kThreadNameAt && name[i] != '\0' && name[i] != ' '; ++i)
        buffer[kThreadNameAt + i] = name[i];
}

bool canEmit(const IDTrace* self) { return self->record && self->record->buffer && self->zdiHdl != 0; }

// The payload must already be in place and NUL-terminated, because the length sent is counted from
// the letter to that NUL. Only header bytes are rewritten here, so the payload survives.
int emit(IDTrace* self, char letter) {
    char* buffer = self->record->buffer;
    writeHeader(buffer);
    buffer[0] = letter;
    return zorb_driver_invoke(self->zdiHdl, ZORB_TRACER_EMIT, nullptr, static_cast<uint32_t>(std::strlen(buffer)));
}

// Named records: the name, "|" and the value's digits from the payload on.
template <class Writer>
int traceNamed(IDTrace* self, char letter, const char* name, Writer writeValue) {
    if (!self || !name) return 0;
    RecordLock lock(self);
    // A name longer than capacity drops the whole record and returns 0. The test covers the name
    // alone: the bar, up to 20 characters of a 64-bit value and the NUL need up to 22 bytes more,
    // which the buffer's extra space has to provide besides the header.
    if (!canEmit(self) || std::strlen(name) > self->capacity) return 0;
    char* payload = self->record->payload;
    const size_t n = std::strlen(name);
    std::memcpy(payload, name, n);
    payload[n] = '|';
    writeValue(payload + n + 1);
    return emit(self, letter);
}

}  // namespace

extern "C" {

char* itoa_u(uint32_t value, char* dst, int terminate) { return itoa_llu(value, dst, terminate); }

char* itoa_d(int32_t value, char* dst, int terminate) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *dst++ = '-';
        // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 gives
        // 2147483648, which int32_t cannot hold.
        magnitude = 0u - magnitude;
    }
    return itoa_u(magnitude, dst, terminate);
}

// Splits the value into groups of eight digits; only the first goes unpadded. 5000000001 becomes
// 50 and 1, written as "50" and "00000001"; without the padding it would read 501. The largest
// 64-bit value leaves 1844 for the top group, so three groups are enough.
char* itoa_llu(uint64_t value, char* dst, int terminate) {
    const uint64_t e8 = 100000000ull;
    const uint64_t e16 = e8 * e8;
    if (value < e8) return finish(writeGroup(static_cast<uint32_t>(value), dst, false), terminate);
    if (value < e16) {
        dst = writeGroup(static_cast<uint32_t>(value / e8), dst, false);
    } else {
        dst = writeGroup(static_cast<uint32_t>(value / e16), dst, false);
        dst = writeGroup(static_cast<uint32_t>(value / e8 % e8), dst, true);
    }
    return finish(writeGroup(static_cast<uint32_t>(value % e8), dst, true), terminate);
}

char* itoa_lld(int64_t value, char* dst, int terminate) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *dst++ = '-';
        magnitude = 0u - magnitude;
    }
    return itoa_llu(magnitude, dst, terminate);
}

int DTrace_CreateInstance(uint32_t capacity, uint32_t locking, IDTrace** instance) {
    if (!instance) return -1;
    *instance = nullptr;
    // Zeroed memory lets the release path tell what was made: a null record and a zero handle mean
    // there is nothing to undo.
    IDTrace* self = static_cast<IDTrace*>(std::calloc(1, sizeof(IDTrace)));
    if (!self) return -1;
    self->interface = &kInterface;
    self->locking = locking;
    self->refs = 1;
    // On failure the sole reference is dropped, which frees the instance, and the caller's pointer
    // stays null.
    if (_DTrace_trace_init(self, capacity, locking) != 0) {
        DTrace_Release(self);
        return -1;
    }
    self->capacity = capacity;
    *instance = self;
    return 0;
}

int _DTrace_trace_init(IDTrace* self, uint32_t capacity, uint32_t locking) {
    static const char kOpen[] = "0 != (pme->zdiHdl = kelrpc_tracer_zdi_open())";
    mox_log(0, kSource, __LINE__, ":info: calling: %s\n", kOpen);
    self->zdiHdl = zorb_driver_open(kDevice);
    if (self->zdiHdl == 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, ":error: %d: %s\n", -1, kOpen);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "kelrpc_tracer_zdi_open failed");
        return -1;
    }
    mox_log(0, kSource, __LINE__, ":info: passed: %s\n", kOpen);
    DTraceRecord* record = static_cast<DTraceRecord*>(std::calloc(1, sizeof(DTraceRecord)));
    if (record) {
        self->record = record;
        // The call's result is not read; the buffer pointer, null from calloc, shows afterwards
        // whether the driver supplied a buffer.
        zorb_driver_invoke(self->zdiHdl, ZORB_TRACER_ALLOC, record, capacity + DTRACE_BUFFER_EXTRA);
    }
    if (!record || !record->buffer) {
        _DTrace_TracerRelease(self);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "kelrpc_tracer_zdi_open failed");
        return -1;
    }
    std::memcpy(record->buffer, kTemplate, sizeof kTemplate);
    record->header = record->buffer + 2;
    record->payload = record->buffer + DTRACE_PAYLOAD;
    record->capacity = capacity;
    if (locking) zorb_mutex_init(&self->mutex);
    return 0;
}

// Clearing both fields makes a second call harmless, which happens when initialisation fails after
// the open and DTrace_Release then runs too.
void _DTrace_TracerRelease(IDTrace* self) {
    std::free(self->record);
    self->record = nullptr;
    if (self->zdiHdl != 0) zorb_driver_close(self->zdiHdl);
    self->zdiHdl = 0;
}

int DTrace_AddRef(IDTrace* self) { return static_cast<int>(__atomic_add_fetch(&self->refs, 1u, __ATOMIC_ACQ_REL)); }

int DTrace_Release(IDTrace* self) {
    const uint32_t refs = __atomic_sub_fetch(&self->refs, 1u, __ATOMIC_ACQ_REL);
    if (refs == 0) {
        // The mutex exists only once initialisation got that far: with a record buffer.
        const bool mutexMade = self->locking && self->record && self->record->buffer;
        // This clears the record, so the mutex test has to come before it; the instance itself is
        // freed last.
        _DTrace_TracerRelease(self);
        if (mutexMade) zorb_mutex_destroy(&self->mutex);
        std::free(self);
    }
    return static_cast<int>(refs);
}

int DTrace_Unsupported(IDTrace*) { return -1; }

int DTrace_GetCapacity(IDTrace* self) { return static_cast<int>(self->capacity); }

int DTrace_TraceInt(IDTrace* self, char letter, const char* name, int32_t value) {
    return traceNamed(self, letter, name, [value](char* at) { itoa_d(value, at, 1); });
}

int DTrace_TraceUInt(IDTrace* self, char letter, const char* name, uint32_t value) {
    return traceNamed(self, letter, name, [value](char* at) { itoa_u(value, at, 1); });
}

int DTrace_TraceInt64(IDTrace* self, char letter, const char* name, int64_t value) {
    return traceNamed(self, letter, name, [value](char* at) { itoa_lld(value, at, 1); });
}

int DTrace_TraceUInt64(IDTrace* self, char letter, const char* name, uint64_t value) {
    return traceNamed(self, letter, name, [value](char* at) { itoa_llu(value, at, 1); });
}

int DTrace_TraceName(IDTrace* self, char letter, const char* name) {
    if (!self || !name) return 0;
    RecordLock lock(self);
    if (!canEmit(self) || std::strlen(name) > self->capacity) return 0;
    // Copies the NUL too, so a name of exactly capacity characters takes capacity + 1 payload
    // bytes.
    std::memcpy(self->record->payload, name, std::strlen(name) + 1);
    return emit(self, letter);
}

int DTrace_TraceFormat(IDTrace* self, char letter, const char* format, va_list args) {
    if (!self || !format) return 0;
    RecordLock lock(self);
    // With capacity 0 vsnprintf would write nothing and the previous payload would be sent again.
    // Otherwise longer text is cut to capacity - 1 characters, not dropped as a long name is.
    if (!canEmit(self) || self->capacity == 0) return 0;
    std::vsnprintf(self->record->payload, self->capacity, format, args);
    return emit(self, letter);
}

int DTrace_TraceEnd(IDTrace* self) {
    if (!self) return 0;
    RecordLock lock(self);
    if (!canEmit(self)) return 0;
    // An empty payload makes the record end right after the header.
    self->record->payload[0] = '\0';
    return emit(self, DTRACE_END);
}

}  // extern "C"
