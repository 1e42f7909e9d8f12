/*
 * Turns log calls into decorated lines and hands them to the log file or, when none is open, to
 * the platform log, and also to the registered targets. If the calling thread is already between
 * lock() and unlock(), the line is queued for that thread. Otherwise the call takes the mutex,
 * lets a formatter chosen by the flags build the line in buffers shared by all threads, and passes
 * it to output(). unlock() then replays the queued lines through the same calls. Level, flags and
 * the two chosen formatters are atomic, since they are touched without the mutex.
 */
#include "AR/Common/Logger.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/LogFilter.h"
#include "AR/Common/LogTarget.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/OS.h"
#include "AR/Common/Path.h"
#include "AR/Common/Vector.h"
#include "arError.h"
#include "arFile.h"
#include "arTime.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace AR {
namespace Common {

namespace {

// Sizes handed to the formatted prints: one place of each buffer stays unused.
const unsigned int kLineBufferSize = 2048;
// With 2047 passed as the size, a formatted print stores at most 2046 characters and the NUL.
const unsigned int kLineSize = 2047;
const unsigned int kFormatBufferSize = 1024;
const unsigned int kFormatSize = 1023;
// Longer method names lose their beginning, not their end; parseMethodName() does the cut.
const int kMaxMethodName = 80;

// Indexed by level through getLogLevelString(), which checks the range first. Level 0 has an empty
// name.
const char* const kLevelNames[6] = {"", "ERROR", "WARNING", "DEBUG", "INFO", "VERBOSE"};

// logError reports itself under this signature and line, whatever the build.
const char* const kLogErrorFunction = "void AR::Common::logError(const char *, const char *, const char *, const int)";
const int kLogErrorLine = 753;

// Result of a formatter that lacks a piece it must print. The 0 counts as success, unlike the
// negative value of a failed print, so the callers go on and output an empty line.
int emptyText(char* buffer, unsigned int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
}

// Reads the clock once, on construction, so the date and time fields of one line belong together.
struct LocalTime {
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    LocalTime() { arTimeGetLocalTime(&year, &month, &day, &hour, &minute, &second); }
};

// Copies a decoration into out with every '%' doubled, so that it reaches the
// line unchanged once the decorated format is printed. A cut never splits a pair.
int escapePercent(const char* text, int length, char* out, int size) {
    int written = 0;
    for (int i = 0; (length < 0 ? text[i] != '\0' : i < length); ++i) {
        const int need = text[i] == '%' ? 2 : 1;
        // The 1 taken off size keeps room for the NUL. With size 4, "ab%" gives "ab", because the
        // doubled sign would need 2 + 2 places and only 3 are free.
        if (written + need > size - 1) break;
        out[written++] = text[i];
        if (need == 2) out[written++] = '%';
    }
    out[written] = '\0';
    return written;
}

// A format cut at the end of its buffer may end inside a conversion; printing
// that would read arguments the caller never meant. The partial conversion goes.
void dropIncompleteConversion(char* format) {
    static const char kConversionChars[] = "-+ #0'123456789.*$hlLqjztI";
    for (char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        // Flags, width, precision and length modifiers are skipped; meeting the NUL first means
        // that the conversion letter was cut off. "x %-5" becomes "x ", while "%%" and "%d" stop
        // on a character outside the set and stay.
        char* start = p++;
        while (*p != '\0' && strchr(kConversionChars, *p) != nullptr) ++p;
        if (*p == '\0') {
            *start = '\0';
            return;
        }
    }
}

// Lines written while this thread holds the logger mutex (a report from the
// file layer that the output step calls, a target that logs) would lock the
// mutex again. They are kept here and written once the mutex is free.
struct PendingLine {
    enum Kind { FULL, SHORT, RAW };
    Kind kind;
    int level;
    int line;
    bool hasFile;
    char file[256];
    char name[kMaxMethodName + 1];
    char text[kFormatBufferSize];
    unsigned int textLength;
};

// One thread's queue. A fifth line before the replay is dropped by newPendingLine().
struct PendingLines {
    static const unsigned int kCapacity = 4;
    PendingLine lines[kCapacity];
    unsigned int count = 0;
};

// True on a thread between lock() and unlock(). Other threads have their own copy, so they wait on
// the mutex while this one queues its lines.
thread_local bool tlsInsideLogger = false;
// True while unlock() replays the queue. It keeps nested unlock() calls from starting a second
// replay, and newPendingLine() from adding to the lines being read.
thread_local bool tlsFlushing = false;
// A plain pointer, so that a line written after the thread's own clean-up
// finds null rather than a destroyed holder.
thread_local PendingLines* tlsPending = nullptr;

struct PendingLinesReaper {
    ~PendingLinesReaper() {
        delete tlsPending;
        tlsPending = nullptr;
    }
};
thread_local PendingLinesReaper tlsPendingReaper;

// Null when the line is dropped: while flushing (a nested report of a nested
// report would loop), when the queue is full or when no memory is left.
PendingLine* newPendingLine(PendingLine::Kind kind, int level) {
    if (tlsFlushing) return nullptr;
    if (!tlsPending) {
        // Touching the reaper registers its clean-up for this thread.
        (void)&tlsPendingReaper;
        tlsPending = new (std::nothrow) PendingLines;
    }
    if (!tlsPending || tlsPending->count >= PendingLines::kCapacity) return nullptr;
    // The slot counts as taken at once, so a caller that fails to fill it must lower count again,
    // as deferFormatted() does. The fields are reset because slots are used again after each
    // replay.
    PendingLine* pending = &tlsPending->lines[tlsPending->count++];
    pending->kind = kind;
    pending->level = level;
    pending->line = 0;
    pending->hasFile = false;
    pending->file[0] = '\0';
    pending->name[0] = '\0';
    pending->text[0] = '\0';
    pending->textLength = 0;
    return pending;
}

void setPendingText(PendingLine* pending, const char* text, unsigned int length) {
    // The limit is 1022 characters and the NUL, the same as a formatted print with kFormatSize
    // leaves in this buffer.
    if (length > kFormatSize - 1) length = kFormatSize - 1;
    if (text)
        memcpy(pending->text, text, length);
    else
        length = 0;
    pending->text[length] = '\0';
    pending->textLength = length;
}

// Both strings are copied, because the caller's pointers need not last until the replay. hasFile
// keeps a null file apart from an empty path, as output() takes only null to mean that there is no
// site.
void setPendingSource(PendingLine* pending, const char* file, const char* function, int line) {
    pending->line = line;
    pending->hasFile = file != nullptr;
    if (file) snprintf(pending->file, sizeof(pending->file), "%s", file);
    const char* name = nullptr;
    int nameLength = 0;
    // The stored name has no space and no '(' left in it and is within the length limit, so the
    // parse that log2() does at the replay returns it unchanged.
    Logger::parseMethodName(function, name, nameLength, kMaxMethodName);
    if (name) memcpy(pending->name, name, static_cast<size_t>(nameLength));
    pending->name[nameLength] = '\0';
}

void deferFormatted(PendingLine::Kind kind, int level, const char* file, const char* function, int line,
                    const char* format, va_list args) {
    // A line with a null method would be suppressed anyway.
    if (kind == PendingLine::FULL && !function) return;
    PendingLine* pending = newPendingLine(kind, level);
    if (!pending) return;
    // Printed now, because args can be read only during this call. Just the caller's message is
    // stored; log2() adds the decorations later, so a time stamp shows the moment of the replay.
    const int n = format ? vsnprintf(pending->text, kFormatSize, format, args) : -1;
    if (n < 0) {
        // Gives back the slot taken above. It is the last one, so lowering the count is enough.
        --tlsPending->count;
        return;
    }
    pending->textLength = static_cast<unsigned int>(n) < kFormatSize ? static_cast<unsigned int>(n) : kFormatSize - 1;
    if (kind == PendingLine::FULL) setPendingSource(pending, file, function, line);
}

typedef Logger::FormatFunction FormatFunction;

// The index is a sum of bits: level 8, time 4, function 2, file 1. Level with function and file is
// 8 + 2 + 1 = 11, getFormatStringLevelFunctionFilename. The order of the entries is tied to
// selectFormatFunctions() and must change together with it.
const FormatFunction kFormatFunctions[16] = {
    &Logger::getFormatString,
    &Logger::getFormatStringFilename,
    &Logger::getFormatStringFunction,
    &Logger::getFormatStringFunctionFilename,
    &Logger::getFormatStringTime,
    &Logger::getFormatStringTimeFilename,
    &Logger::getFormatStringTimeFunction,
    &Logger::getFormatStringTimeFunctionFilename,
    &Logger::getFormatStringLevel,
    &Logger::getFormatStringLevelFilename,
    &Logger::getFormatStringLevelFunction,
    &Logger::getFormatStringLevelFunctionFilename,
    &Logger::getFormatStringLevelTime,
    &Logger::getFormatStringLevelTimeFilename,
    &Logger::getFormatStringLevelTimeFunction,
    &Logger::getFormatStringLevelTimeFunctionFilename,
};

// A formatted print returns the length the uncut text would have had. With size 2047, a result of
// 3000 becomes 2046, the characters really stored, and 10 stays 10. A negative result would turn
// into a huge unsigned number, so callers test for it first.
unsigned int cutLength(int formatted, unsigned int size) {
    const unsigned int n = static_cast<unsigned int>(formatted);
    return n < size ? n : size - 1;
}

}  // namespace

// The two buffers are shared by all threads, so a line must be built and output within one hold of
// the mutex.
struct Logger::State {
    Path logFilePath;
    FILE* logFile = nullptr;
    bool closeAfterEachLine = false;
    Vector<LogTarget*, VectorGrowDoubling<16>> targets;
    char lineBuffer[kLineBufferSize];
    char formatBuffer[kFormatBufferSize];
    // Read by every thread's log call before anything is formatted, set by
    // configuration reads on the command thread.
    std::atomic<int8_t> level{int8_t(LEVEL_DEBUG)};
    int8_t fastTraceLevel = 0;
    // Flags and the format functions they select are read by log calls on
    // every thread while a test or configuration read changes them.
    std::atomic<uint32_t> flags{FLAG_CONSOLE | FLAG_LEVEL};
    // Null only until the constructor runs selectFormatFunctions(). Log calls go through these
    // pointers without a null test.
    std::atomic<FormatFunction> fullFormat{nullptr};
    std::atomic<FormatFunction> shortFormat{nullptr};
    Mutex mutex;
    LogFilter filter;
    // The caller's file and line while its line is output (null: no site);
    // set and read under the mutex.
    const char* siteFile = nullptr;
    int siteLine = 0;
};

namespace {

// Names the caller's site (the logger's slots) for the output step of one line.
class Site {
public:
    // The slot holds the caller's own pointer, not a copy of the path, so it must not stay set
    // after the line is out.
    Site(const char*& fileSlot, int& lineSlot, const char* file, int line) : fileSlot_(fileSlot) {
        fileSlot = file;
        lineSlot = line;
    }
    // Clearing the file is enough: output() looks at the line number only when the file is not
    // null.
    ~Site() { fileSlot_ = nullptr; }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

private:
    const char*& fileSlot_;
};

}  // namespace

// The filter starts with the same level as state->level. The formatters have to be chosen here,
// before a first log call can use them.
Logger::Logger() : state(new State) {
    state->lineBuffer[0] = '\0';
    state->formatBuffer[0] = '\0';
    state->filter.setFilterLevel(nullptr, state->level.load(), LogFilter::LOG_FILTER_REPLACE);
    selectFormatFunctions();
}

Logger::~Logger() { delete state; }

namespace {

// The logger goes with its module: a module unloaded while its process goes on
// (the sensor driver unloads the tracking library at every deinit) would lose
// its blocks otherwise. Made before every other static object of the module, this
// is destroyed after all of them, so assertion reports from their destructors
// still find a live logger.
struct InstanceRelease {
    InstanceRelease() = default;
    InstanceRelease(const InstanceRelease&) = delete;
    InstanceRelease& operator=(const InstanceRelease&) = delete;
    ~InstanceRelease() {
        if (instance) release(instance);
    }
    Logger* instance = nullptr;
    void (*release)(Logger*) = nullptr;
};

// 101 is the lowest priority open to programs, as 0 to 100 are reserved for the implementation. A
// lower number means constructed earlier and destroyed later.
InstanceRelease g_instanceRelease __attribute__((init_priority(101)));

}  // namespace

Logger& Logger::getInstance() {
    // The language runs this initialiser once, even when several threads arrive together.
    static Logger* const instance = [] {
        Logger* made = new Logger();
        // Set before instance, since ~InstanceRelease() checks only instance before it calls
        // release.
        g_instanceRelease.release = [](Logger* logger) { delete logger; };
        g_instanceRelease.instance = made;
        return made;
    }();
    return *instance;
}

// The level is kept in two places, the atomic that log calls test first and the filter's entry
// under a null name. Both change together, otherwise passesFilter() would judge a line by two
// different levels.
void Logger::setLevel(int level) {
    state->level.store(static_cast<int8_t>(level), std::memory_order_relaxed);
    state->filter.setFilterLevel(nullptr, level, LogFilter::LOG_FILTER_REPLACE);
}

Logger::LEVEL Logger::getLevel() const { return static_cast<LEVEL>(state->level.load(std::memory_order_relaxed)); }

// The atomic operations keep both changes when two threads alter different flags at once. The
// formatters depend on the flags, so they are chosen again after a change; a line formed in
// between still has the old layout.
void Logger::setFlag(uint32_t flag, bool on) {
    if (on) {
        state->flags.fetch_or(flag, std::memory_order_relaxed);
    } else {
        state->flags.fetch_and(~flag, std::memory_order_relaxed);
    }
    selectFormatFunctions();
}

// When flag has several bits, one of them being set is enough.
bool Logger::getFlag(uint32_t flag) const { return (state->flags & flag) != 0; }

void Logger::enableFastTrace(uint64_t mask, int level) {
    (void)mask;
    state->fastTraceLevel = static_cast<int8_t>(level);
}

// Under the mutex: other threads' lines walk the targets while one is added
// or removed.
void Logger::addTarget(LogTarget* target) {
    // Only the pointer is kept, so the target must stay alive until it is removed. Adding or
    // removing from within a target's writeLine() is not possible: lock() does not look at
    // tlsInsideLogger and would take the held mutex again.
    lock();
    state->targets.push_back(target);
    unlock();
}

// Removes the first match only, so a target added twice must be removed twice. After its last
// entry is gone no other thread is still in its writeLine(), because output() runs under the same
// mutex. The loop ends at the erase, which may invalidate the iterator.
bool Logger::removeTarget(LogTarget* target) {
    bool removed = false;
    lock();
    for (LogTarget** it = state->targets.begin(); it != state->targets.end(); ++it) {
        if (*it == target) {
            state->targets.erase(it);
            removed = true;
            break;
        }
    }
    unlock();
    return removed;
}

LogFilter& Logger::getLogFilter() { return state->filter; }

void Logger::logBegin(const char* text) { (void)text; }

void Logger::logEnd() {}

void Logger::setFile(const Path& path, bool append, bool closeAfterEachLine) {
    // The old file is closed first, because clearLogFile() does nothing while a file is open. The
    // handle used for logging is opened later, by the next output().
    closeFile();
    state->logFilePath = path;
    state->closeAfterEachLine = closeAfterEachLine;
    if (!append) clearLogFile();
}

void Logger::clearLogFile() {
    if (state->logFile != nullptr || state->logFilePath.length() == 0) return;
    FILE* file = OS::openFileForWriting(state->logFilePath, FILE_OPEN_CREATE | FILE_OPEN_TEXT);
    if (file) arFileClose(file);
}

// The path stays set, so a later line opens the same file again for appending.
void Logger::closeFile() {
    if (!state->logFile) return;
    arFileFlush(state->logFile);
    arFileClose(state->logFile);
    state->logFile = nullptr;
}

bool Logger::openLogFile() {
    if (state->logFile) return true;
    if (state->logFilePath.length() == 0) return false;
    state->logFile = OS::openFileForAppending(state->logFilePath, FILE_OPEN_TEXT);
    return state->logFile != nullptr;
}

void Logger::closeLogFile() {
    if (!state->closeAfterEachLine || !state->logFile) return;
    arFileClose(state->logFile);
    state->logFile = nullptr;
}

void Logger::lock() {
    state->mutex.lock();
    // Set once the mutex is held and cleared before it is released, so the flag is true only while
    // this thread owns the mutex.
    tlsInsideLogger = true;
}

void Logger::unlock() {
    tlsInsideLogger = false;
    state->mutex.unlock();
    // An unlock() made by a replayed line leaves here, so the outer loop alone walks the queue.
    if (tlsFlushing || !tlsPending || tlsPending->count == 0) return;
    // Lines that came up while the mutex was held, in the order they came.
    tlsFlushing = true;
    // The count cannot grow during the loop, as newPendingLine() refuses lines while tlsFlushing
    // is set. Each replayed call takes and frees the mutex by itself, so lines of other threads
    // may come in between.
    const unsigned int count = tlsPending->count;
    for (unsigned int i = 0; i < count; ++i) {
        const PendingLine& pending = tlsPending->lines[i];
        switch (pending.kind) {
            case PendingLine::FULL:
                // The text has already been printed once, so it goes to log2(), which takes plain
                // text. A '%' left in it must not be read as a conversion.
                log2(pending.level, pending.hasFile ? pending.file : nullptr, pending.name, pending.line, pending.text);
                break;
            case PendingLine::SHORT:
                log2(pending.level, pending.text);
                break;
            case PendingLine::RAW:
                logRawString2(pending.level, pending.text, pending.textLength);
                break;
        }
    }
    tlsPending->count = 0;
    tlsFlushing = false;
}

// With the starting flags only the level bit counts, so both formatters are entry 8,
// getFormatStringLevel. The short form leaves out the function and file bits because its callers
// pass null for both, and a formatter that needs them would return an empty line.
void Logger::selectFormatFunctions() {
    const uint32_t flags = state->flags;
    const unsigned int levelBit = (flags & FLAG_LEVEL) ? 8 : 0;
    const unsigned int timeBit = (flags & FLAG_TIMEDATE) ? 4 : 0;
    const unsigned int functionBit = (flags & FLAG_FUNCTION) ? 2 : 0;
    const unsigned int fileBit = (flags & FLAG_FILENAME) ? 1 : 0;
    state->fullFormat.store(kFormatFunctions[levelBit + timeBit + functionBit + fileBit], std::memory_order_relaxed);
    state->shortFormat.store(kFormatFunctions[levelBit + timeBit], std::memory_order_relaxed);
}

// A line without a method is refused even when filtering is off. With FLAG_FILTER it must pass
// both the filter and the general level, so a filter rule cannot let through more than
// state->level allows. On return, name points into function and ends after nameLength characters,
// not at a NUL.
bool Logger::passesFilter(int level, const char* function, const char*& name, int& nameLength) {
    if (!function) return false;
    parseMethodName(function, name, nameLength, kMaxMethodName);
    if (state->flags & FLAG_FILTER) {
        if (!state->filter.allowed(name, nameLength, level)) return false;
        if (level > state->level) return false;
    }
    return true;
}

bool Logger::buildDecoratedFormat(int level, const char* file, const char* name, int nameLength, int line,
                                  const char* format) {
    // The decorations become literal text of a printf format.
    char escapedFile[kFormatBufferSize];
    // Holds a name of kMaxMethodName characters that are all '%': 160 and the NUL. The arrays
    // belong to the whole function because file and name may point into them until the formatter
    // has run.
    char escapedName[2 * kMaxMethodName + 1];
    if (file && strchr(file, '%')) {
        escapePercent(file, -1, escapedFile, sizeof(escapedFile));
        file = escapedFile;
    }
    // Without this, the '%' in a name such as operator% would be read as the start of a
    // conversion. nameLength becomes the escaped length, since the formatters use it as the
    // precision of "%.*s".
    if (name && nameLength > 0 && memchr(name, '%', static_cast<size_t>(nameLength))) {
        nameLength = escapePercent(name, nameLength, escapedName, sizeof(escapedName));
        name = escapedName;
    }
    // The caller's format goes in as the argument of a "%s", so its conversions are copied as they
    // stand. They are carried out by the later vsnprintf in logEx2().
    const int n = state->fullFormat.load(std::memory_order_relaxed)(state->formatBuffer, kFormatSize, level, file, nameLength, name, line, format);
    if (n < 0) return false;
    if (static_cast<unsigned int>(n) >= kFormatSize) dropIncompleteConversion(state->formatBuffer);
    return true;
}

// Expects the mutex to be held. The file takes bytes, the platform log and the targets take text;
// the two differ only for raw strings. An open file replaces the platform log, which gets a line
// only when no file could be opened or none is set, and FLAG_CONSOLE is on. Targets get the line
// in either case.
void Logger::output(int level, const char* bytes, unsigned int length, const char* text) {
    State& s = *state;
    if (!s.logFile && s.logFilePath.length() > 0) {
        // A failed open is not reported; the next line tries again.
        s.logFile = OS::openFileForAppending(s.logFilePath, FILE_OPEN_TEXT);
    }
    if (s.logFile) {
        arFileWrite(s.logFile, bytes, 1, length);
        if (s.closeAfterEachLine) {
            arFileClose(s.logFile);
            s.logFile = nullptr;
        }
    } else if (s.flags & FLAG_CONSOLE) {
        // Handed over as text, never as a format, with the caller's site when
        // there is one.
        if (s.siteFile)
            arLogMessageAt(static_cast<unsigned int>(level), s.siteFile, s.siteLine, text);
        else
            arLogMessage(static_cast<unsigned int>(level), "AR", text);
    }
    // A log call made by writeLine() on this thread finds tlsInsideLogger set, so it does not come
    // back into this loop.
    for (unsigned int i = 0; i < s.targets.size(); ++i) s.targets[i]->writeLine(text);
}

void Logger::logEx2(int level, const char* file, const char* function, int line, const char* format, ...) {
    // Tested before the mutex is taken, so a line above the level never waits for another thread.
    if (level > state->level) return;
    va_list args;
    va_start(args, format);
    // The queued path and the direct path each print from args at most once. A va_list that has
    // been printed from cannot be used for a second print.
    if (tlsInsideLogger) {
        deferFormatted(PendingLine::FULL, level, file, function, line, format, args);
        va_end(args);
        return;
    }
    lock();
    const char* name = nullptr;
    int nameLength = 0;
    // One line takes two prints. buildDecoratedFormat() leaves, for example, "AR DEBUG: x = %d\n"
    // in formatBuffer, and the vsnprintf below fills in the number. A cut format loses conversions
    // only at its end, so the remaining ones still match args in order.
    if (format && passesFilter(level, function, name, nameLength) &&
        buildDecoratedFormat(level, file, name, nameLength, line, format)) {
        const int n = vsnprintf(state->lineBuffer, kLineSize, state->formatBuffer, args);
        if (n >= 0) {
            // The site ends with this block, before unlock(), so replayed lines do not inherit it.
            const Site site(state->siteFile, state->siteLine, file, line);
            output(level, state->lineBuffer, cutLength(n, kLineSize), state->lineBuffer);
        }
    }
    va_end(args);
    unlock();
}

// The form without a source position. There is no method name to filter by, so the level alone
// decides, and output() sees no site.
void Logger::logEx2(int level, const char* format, ...) {
    if (level > state->level) return;
    va_list args;
    va_start(args, format);
    if (tlsInsideLogger) {
        deferFormatted(PendingLine::SHORT, level, nullptr, nullptr, 0, format, args);
        va_end(args);
        return;
    }
    lock();
    if (format) {
        const int decorated =
            state->shortFormat.load(std::memory_order_relaxed)(state->formatBuffer, kFormatSize, level, nullptr, 0, nullptr, 0, format);
        if (decorated >= 0) {
            if (static_cast<unsigned int>(decorated) >= kFormatSize) dropIncompleteConversion(state->formatBuffer);
            const int n = vsnprintf(state->lineBuffer, kLineSize, state->formatBuffer, args);
            if (n >= 0) output(level, state->lineBuffer, cutLength(n, kLineSize), state->lineBuffer);
        }
    }
    va_end(args);
    unlock();
}

// Here text is an argument and never a format, so it needs no escaping and a single print straight
// into lineBuffer is enough.
void Logger::log2(int level, const char* text) {
    if (level > state->level || !text) return;
    if (tlsInsideLogger) {
        PendingLine* pending = newPendingLine(PendingLine::SHORT, level);
        if (pending) setPendingText(pending, text, static_cast<unsigned int>(strlen(text)));
        return;
    }
    lock();
    const int n = state->shortFormat.load(std::memory_order_relaxed)(state->lineBuffer, kLineSize, level, nullptr, 0, nullptr, 0, text);
    if (n >= 0) output(level, state->lineBuffer, cutLength(n, kLineSize), state->lineBuffer);
    unlock();
}

void Logger::log2(int level, const char* file, const char* function, int line, const char* text) {
    if (level > state->level || !text) return;
    if (tlsInsideLogger) {
        // The direct path refuses a null function in passesFilter(), so such a line takes no slot
        // in the queue either.
        PendingLine* pending = function ? newPendingLine(PendingLine::FULL, level) : nullptr;
        if (pending) {
            setPendingText(pending, text, static_cast<unsigned int>(strlen(text)));
            setPendingSource(pending, file, function, line);
        }
        return;
    }
    lock();
    const char* name = nullptr;
    int nameLength = 0;
    if (passesFilter(level, function, name, nameLength)) {
        // This form is built in formatBuffer, so decorations and text together are cut at 1022
        // characters, where the short form has room for 2046. strlen() below then gives the stored
        // length, cut or not.
        const int n = state->fullFormat.load(std::memory_order_relaxed)(state->formatBuffer, kFormatSize, level, file, nameLength, name, line, text);
        if (n >= 0) {
            const Site site(state->siteFile, state->siteLine, file, line);
            output(level, state->formatBuffer, static_cast<unsigned int>(strlen(state->formatBuffer)),
                   state->formatBuffer);
        }
    }
    unlock();
}

// The level is passed on to output() but never suppresses a raw string, and neither filter nor
// decoration is applied.
void Logger::logRawString2(int level, const char* text, unsigned int length) {
    if (!text) return;
    if (tlsInsideLogger) {
        PendingLine* pending = newPendingLine(PendingLine::RAW, level);
        // A queued raw string is cut to 1022 bytes, for the file as well.
        if (pending) setPendingText(pending, text, length);
        return;
    }
    lock();
    // The platform log and the targets take NUL-terminated text; the file takes
    // the bytes as they are.
    const unsigned int shown = length < kLineSize ? length : kLineSize - 1;
    memcpy(state->lineBuffer, text, shown);
    state->lineBuffer[shown] = '\0';
    output(level, text, length, state->lineBuffer);
    unlock();
}

bool Logger::checkAndCreateFormatString(int level, const char* file, const char* function, int line,
                                        const char* format) {
    // Prepares a format without printing it: true means that the decorated format was built in
    // formatBuffer. Inside the logger the answer is false, since lock() would take the held mutex
    // again.
    if (!function || tlsInsideLogger) return false;
    const char* name = nullptr;
    int nameLength = 0;
    parseMethodName(function, name, nameLength, kMaxMethodName);
    // With FLAG_FILTER on, the filter decides alone here, whereas passesFilter() also compares the
    // general level.
    if (state->flags & FLAG_FILTER) {
        if (!state->filter.allowed(name, nameLength, level)) return false;
    } else if (level > state->level) {
        return false;
    }
    lock();
    const bool built = format && buildDecoratedFormat(level, file, name, nameLength, line, format);
    unlock();
    return built;
}

// Takes what stands between the last space before the first '(' and that '('. "void
// AR::Common::logError(const char *)" gives "AR::Common::logError", 20 characters. The result
// points into function, so it lives only as long as that string and is used with its length.
int Logger::parseMethodName(const char* function, const char*& start, int& length, int maxLength) {
    start = function;
    length = 0;
    if (!function) return 0;
    const char* nameStart = function;
    const char* p = function;
    for (; *p != '\0' && *p != '('; ++p) {
        if (*p == ' ') nameStart = p + 1;
    }
    int n = static_cast<int>(p - nameStart);
    // Cuts from the front, as the end of a qualified name tells more: with maxLength 8 the example
    // gives "logError". A negative maxLength means no limit.
    if (maxLength >= 0 && n > maxLength) {
        nameStart += n - maxLength;
        n = maxLength;
    }
    start = nameStart;
    length = n;
    return n;
}

// A null function gives a null start with length 0.
StringPortion Logger::parseMethodName(const char* function, int maxLength) {
    const char* start = nullptr;
    int length = 0;
    parseMethodName(function, start, length, maxLength);
    return StringPortion(start, static_cast<uint32_t>(length));
}

const char* Logger::getLogLevelString(int level) {
    // Levels outside the table get an empty name, so their lines begin with "AR : " and nothing is
    // read past the array.
    if (level < 0 || level > 5) return "";
    return kLevelNames[level];
}

// The only formatter that adds no newline, so with the four decorations off a text comes out just
// as it was given.
int Logger::getFormatString(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                            const char* name, int line, const char* text) {
    (void)level, (void)file, (void)nameLength, (void)name, (void)line;
    if (!text) return emptyText(buffer, size);
    return snprintf(buffer, size, "%s", text);
}

// Puts the position on a line of its own: "lost", A.cpp and 12 give "lost\nA.cpp(12)\n". A null
// file gives an empty result, even if text is present.
int Logger::getFormatStringFilename(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                    const char* name, int line, const char* text) {
    (void)level, (void)nameLength, (void)name;
    if (!file || !text) return emptyText(buffer, size);
    return snprintf(buffer, size, "%s\n%s(%d)\n", text, file, line);
}

// nameLength must be the precision, because name usually points into a longer signature and has no
// NUL at its end.
int Logger::getFormatStringFunction(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                    const char* name, int line, const char* text) {
    (void)level, (void)file, (void)line;
    if (!name || !text) return emptyText(buffer, size);
    return snprintf(buffer, size, "%.*s(): %s\n", nameLength, name, text);
}

int Logger::getFormatStringFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                            int nameLength, const char* name, int line, const char* text) {
    (void)level;
    if (!file || !name || !text) return emptyText(buffer, size);
    return snprintf(buffer, size, "%.*s() [%i]: %s\n%s(%d)\n", nameLength, name, line, text, file, line);
}

int Logger::getFormatStringTime(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                const char* name, int line, const char* text) {
    (void)level, (void)file, (void)nameLength, (void)name, (void)line;
    if (!text) return emptyText(buffer, size);
    // The time is that of formatting, not of the log call, which may have waited for the mutex.
    const LocalTime t;
    // Month to second are padded to two digits, so month 3 prints as 03.
    return snprintf(buffer, size, "%u-%02u-%02u %02u:%02u:%02u: %s\n", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, text);
}

int Logger::getFormatStringTimeFilename(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                        const char* name, int line, const char* text) {
    (void)level, (void)nameLength, (void)name;
    if (!file || !text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "%u-%02u-%02u %02u:%02u:%02u: %s\n%s(%d)\n", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, text, file, line);
}

// The null test comes before LocalTime, so a line that cannot be formed does not read the clock.
int Logger::getFormatStringTimeFunction(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                        const char* name, int line, const char* text) {
    (void)level, (void)file, (void)line;
    if (!name || !text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "%u-%02u-%02u %02u:%02u:%02u: %.*s(): %s\n", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, nameLength, name, text);
}

int Logger::getFormatStringTimeFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                                int nameLength, const char* name, int line, const char* text) {
    (void)level;
    if (!file || !name || !text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "%u-%02u-%02u %02u:%02u:%02u: %.*s() [%i]: %s\n%s(%d)\n", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, nameLength, name, line, text, file, line);
}

// Used by both forms under the starting flags: the level named DEBUG and "ready" give "AR DEBUG:
// ready\n".
int Logger::getFormatStringLevel(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                 const char* name, int line, const char* text) {
    (void)file, (void)nameLength, (void)name, (void)line;
    if (!text) return emptyText(buffer, size);
    return snprintf(buffer, size, "AR %s: %s\n", getLogLevelString(level), text);
}

int Logger::getFormatStringLevelFilename(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                         const char* name, int line, const char* text) {
    (void)nameLength, (void)name;
    if (!file || !text) return emptyText(buffer, size);
    return snprintf(buffer, size, "AR %s: %s\n%s(%d)\n", getLogLevelString(level), text, file, line);
}

// In logEx2() nameLength may be the escaped length, where a doubled '%' counts as two characters.
int Logger::getFormatStringLevelFunction(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                         const char* name, int line, const char* text) {
    (void)file, (void)line;
    if (!name || !text) return emptyText(buffer, size);
    return snprintf(buffer, size, "AR %s: %.*s(): %s\n", getLogLevelString(level), nameLength, name, text);
}

int Logger::getFormatStringLevelFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                                 int nameLength, const char* name, int line, const char* text) {
    if (!file || !name || !text) return emptyText(buffer, size);
    return snprintf(buffer, size, "AR %s: %.*s() [%i]: %s\n%s(%d)\n", getLogLevelString(level), nameLength, name, line,
                    text, file, line);
}

// The short form uses this entry too, when level and time are both on. It has to go on ignoring
// file and name, which are null there.
int Logger::getFormatStringLevelTime(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                     const char* name, int line, const char* text) {
    (void)file, (void)nameLength, (void)name, (void)line;
    if (!text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "AR %s: %u-%02u-%02u %02u:%02u:%02u: %s\n", getLogLevelString(level), t.year, t.month,
                    t.day, t.hour, t.minute, t.second, text);
}

int Logger::getFormatStringLevelTimeFilename(char* buffer, unsigned int size, int level, const char* file,
                                             int nameLength, const char* name, int line, const char* text) {
    (void)nameLength, (void)name;
    if (!file || !text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "AR %s: %u-%02u-%02u %02u:%02u:%02u: %s\n%s(%d)\n", getLogLevelString(level), t.year,
                    t.month, t.day, t.hour, t.minute, t.second, text, file, line);
}

int Logger::getFormatStringLevelTimeFunction(char* buffer, unsigned int size, int level, const char* file,
                                             int nameLength, const char* name, int line, const char* text) {
    (void)file, (void)line;
    if (!name || !text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "AR %s: %u-%02u-%02u %02u:%02u:%02u: %.*s(): %s\n", getLogLevelString(level), t.year,
                    t.month, t.day, t.hour, t.minute, t.second, nameLength, name, text);
}

// Entry 15, with all four bits set. Level, time, method, line number and text share the first
// line, and the position follows on the next one.
int Logger::getFormatStringLevelTimeFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                                     int nameLength, const char* name, int line, const char* text) {
    if (!file || !name || !text) return emptyText(buffer, size);
    const LocalTime t;
    return snprintf(buffer, size, "AR %s: %u-%02u-%02u %02u:%02u:%02u: %.*s() [%i]: %s\n%s(%d)\n",
                    getLogLevelString(level), t.year, t.month, t.day, t.hour, t.minute, t.second, nameLength, name,
                    line, text, file, line);
}

// Reports an assertion as an error line. The assertion's own file, line and function go into the
// message, while the site passed to logEx2() is this function. The texts are arguments of "%s", so
// a '%' in the expression stays literal. Null texts become empty, and function is cut to 100
// characters. Raised inside the logger on the same thread, the report is queued like other lines.
void logError(const char* expression, const char* file, const char* function, const int line) {
    Logger& logger = Logger::getInstance();
    if (logger.getLevel() == Logger::LEVEL_OFF) return;
    logger.logEx2(Logger::LEVEL_ERROR, __FILE__, kLogErrorFunction, kLogErrorLine, "AR_ASSERT %s %s(%d) %.100s",
                  expression ? expression : "", file ? file : "", line, function ? function : "");
}

}  // namespace Common
}  // namespace AR
