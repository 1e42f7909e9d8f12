// A 1 MiB in-memory text log of the vector-math unit, filled with formatted lines
// and read out (and emptied) in one call, so that a debugging host can collect the
// profiler's reports.
#ifndef BEX_LOGGER_1M_H
#define BEX_LOGGER_1M_H

#include <cstdarg>
#include <cstdint>
#include <mutex>

class BexLogger1M {
public:
    static constexpr int32_t kCapacity = 1048576;

    // Appends formatted text; once the buffer is full further text is dropped.
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void vLog(const char* format, va_list args);

    // Appends "\n" unless the text already ends with one.
    static void logAddNewLineIfNeeded();

    // Copies min(length, size) bytes of text to out (no terminating zero added) and
    // empties the buffer; returns the bytes copied (0 for a null out or size 0).
    static int dump(char* out, uint32_t size);

    static char statsBuffer[kCapacity];
    static int32_t statsBufferCurr;
    static std::mutex bufferLock;
};

extern "C" {

void bexLoggerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void bexLoggerVLog(const char* format, va_list args);
void bexLoggerLogAddNewLineIfNeeded(void);
int dumpLog(char* out, uint32_t size);
int bexMath_dumpLog(char* out, uint32_t size);

// Keeps a buffer address for a debugging host; nothing here reads it.
void registerDumpBuffer(void* pointer);

void bexTest(void);

}

#endif
