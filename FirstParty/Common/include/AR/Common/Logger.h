// The one process-wide logger of the tracking library. A line of level L is
// written when L is at most the current level (and, with the filter flag, when
// the per-method filter allows it for the calling method); it is decorated as
// the flags say and goes to the log file or the platform log, and to every
// registered target. Call sites test getLevel() before formatting anything.
//
// The setters take no lock: they are meant for start-up and configuration time.
#ifndef AR_COMMON_LOGGER_H
#define AR_COMMON_LOGGER_H

#include <cstdint>

#include "AR/Common/LogError.h"
#include "AR/Common/StringPortion.h"

namespace AR {
namespace Common {

class ConfigNode;
class LogFilter;
class LogTarget;
class Path;

class Logger {
public:
    enum LEVEL {
        LEVEL_OFF = 0,
        LEVEL_ERROR = 1,
        LEVEL_WARNING = 2,
        LEVEL_DEBUG = 3,
        LEVEL_INFO = 4,
        LEVEL_VERBOSE = 5
    };

    // Bits of the flag word.
    enum FLAG : uint32_t {
        FLAG_TIMEDATE = 1,
        FLAG_CONSOLE = 2,
        FLAG_FUNCTION = 4,
        FLAG_FILENAME = 8,
        FLAG_FILTER = 16,
        FLAG_LEVEL = 32
    };

    // (buffer, size, level, file, method-name length, method-name start, line, text)
    // -> what a sized formatted print returns.
    typedef int (*FormatFunction)(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                  const char* name, int line, const char* text);

    // Created on first use (concurrent first calls make one logger).
    static Logger& getInstance();

    void setLevel(int level);
    // Unlocked read: the one compare every call site makes before logging.
    LEVEL getLevel() const;
    void setFlag(uint32_t flag, bool on);
    // True when any of the bits is set.
    bool getFlag(uint32_t flag) const;
    // Records the level only; the mask is not kept and no output path reads it.
    void enableFastTrace(uint64_t mask, int level);

    // Targets are not owned.
    void addTarget(LogTarget* target);
    // False when the target is not registered.
    bool removeTarget(LogTarget* target);
    LogFilter& getLogFilter();

    void logBegin(const char* text);
    void logEnd();

    // Without append a non-empty path's file is emptied at once; it is then
    // opened for appending by the first line.
    void setFile(const Path& path, bool append, bool closeAfterEachLine);
    void clearLogFile();
    void closeFile();
    bool openLogFile();
    void closeLogFile();

    // The entry of every call site: file, the compiler's full function signature
    // text and line, then a printf format and its arguments.
    void logEx2(int level, const char* file, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // A line without file, function or line, with the short decoration.
    void logEx2(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Finished texts, never used as a format.
    void log2(int level, const char* text);
    void log2(int level, const char* file, const char* function, int line, const char* text);
    // The first length bytes, undecorated, whatever the current level.
    void logRawString2(int level, const char* text, unsigned int length);
    bool checkAndCreateFormatString(int level, const char* file, const char* function, int line, const char* format);

    // The method name inside a pretty function text: after the last blank before
    // the first '(' up to that '('; longer names keep their last maxLength characters.
    static int parseMethodName(const char* function, const char*& start, int& length, int maxLength);
    static StringPortion parseMethodName(const char* function, int maxLength);
    // The name printed in the level prefix ("" for 0 and for levels outside 0 to 5).
    static const char* getLogLevelString(int level);

    // Level, flags and log file from the "Vesko.Logging" node, then the filter's
    // entries. Defined with the configuration tree, in ARCommon above the linear
    // algebra (LoggingConfiguration.cpp).
    void initializeLogSettingsFromConfiguration(const ConfigNode& config);

    // The sixteen line layouts, indexed by 8*[FLAG_LEVEL] + 4*[FLAG_TIMEDATE] +
    // 2*[FLAG_FUNCTION] + [FLAG_FILENAME]. A layout that needs a file or a method
    // name and gets null leaves an empty text and returns 0.
    static int getFormatString(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                               const char* name, int line, const char* text);
    static int getFormatStringFilename(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                       const char* name, int line, const char* text);
    static int getFormatStringFunction(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                       const char* name, int line, const char* text);
    static int getFormatStringFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                               int nameLength, const char* name, int line, const char* text);
    static int getFormatStringTime(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                   const char* name, int line, const char* text);
    static int getFormatStringTimeFilename(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                           const char* name, int line, const char* text);
    static int getFormatStringTimeFunction(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                           const char* name, int line, const char* text);
    static int getFormatStringTimeFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                                   int nameLength, const char* name, int line, const char* text);
    static int getFormatStringLevel(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                    const char* name, int line, const char* text);
    static int getFormatStringLevelFilename(char* buffer, unsigned int size, int level, const char* file,
                                            int nameLength, const char* name, int line, const char* text);
    static int getFormatStringLevelFunction(char* buffer, unsigned int size, int level, const char* file,
                                            int nameLength, const char* name, int line, const char* text);
    static int getFormatStringLevelFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                                    int nameLength, const char* name, int line, const char* text);
    static int getFormatStringLevelTime(char* buffer, unsigned int size, int level, const char* file, int nameLength,
                                        const char* name, int line, const char* text);
    static int getFormatStringLevelTimeFilename(char* buffer, unsigned int size, int level, const char* file,
                                                int nameLength, const char* name, int line, const char* text);
    static int getFormatStringLevelTimeFunction(char* buffer, unsigned int size, int level, const char* file,
                                                int nameLength, const char* name, int line, const char* text);
    static int getFormatStringLevelTimeFunctionFilename(char* buffer, unsigned int size, int level, const char* file,
                                                        int nameLength, const char* name, int line, const char* text);

private:
    struct State;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Steps 1 to 4 of a line with a method: false when the line is not written.
    // Called with the mutex held.
    bool passesFilter(int level, const char* function, const char*& name, int& nameLength);
    bool buildDecoratedFormat(int level, const char* file, const char* name, int nameLength, int line,
                              const char* format);
    // bytes go to the log file, text (the same line, NUL-terminated) elsewhere.
    void output(int level, const char* bytes, unsigned int length, const char* text);
    void selectFormatFunctions();
    void lock();
    void unlock();

    State* state;
};

}  // namespace Common
}  // namespace AR

// The one logging call of the library: the level test first (nothing is
// formatted for a line that is not written), then the line with this file,
// the compiler's full function text and line.
#define AR_LOG(level, ...)                                                                                  \
    do {                                                                                                    \
        ::AR::Common::Logger& arLogger_ = ::AR::Common::Logger::getInstance();                              \
        if (arLogger_.getLevel() >= (level))                                                                \
            arLogger_.logEx2((level), __FILE__, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__);                \
    } while (0)

#define AR_LOG_ERROR(...) AR_LOG(::AR::Common::Logger::LEVEL_ERROR, __VA_ARGS__)
#define AR_LOG_WARNING(...) AR_LOG(::AR::Common::Logger::LEVEL_WARNING, __VA_ARGS__)
#define AR_LOG_DEBUG(...) AR_LOG(::AR::Common::Logger::LEVEL_DEBUG, __VA_ARGS__)
#define AR_LOG_INFO(...) AR_LOG(::AR::Common::Logger::LEVEL_INFO, __VA_ARGS__)
#define AR_LOG_VERBOSE(...) AR_LOG(::AR::Common::Logger::LEVEL_VERBOSE, __VA_ARGS__)

#endif
