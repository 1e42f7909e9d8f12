// One log line through the library's logger, formatted only when its level is on.
#ifndef VELKOR_VELKORLOG_H
#define VELKOR_VELKORLOG_H

#include "AR/Common/Logger.h"

// The do-while form makes the macro a single statement, so it can stand unbraced before an else.
// The arguments are not evaluated when the level is off, so they must not carry side effects the
// program needs; the level expression is evaluated twice when the line is logged.
#define VELKOR_LOG(level, ...)                                                                   \
    do {                                                                                         \
        AR::Common::Logger& velkorLogger_ = AR::Common::Logger::getInstance();                   \
        if (velkorLogger_.getLevel() >= (level))                                                 \
            velkorLogger_.logEx2((level), __FILE__, __func__, __LINE__, __VA_ARGS__);            \
    } while (0)

#define VELKOR_ERROR(...) VELKOR_LOG(AR::Common::Logger::LEVEL_ERROR, __VA_ARGS__)
#define VELKOR_DEBUG(...) VELKOR_LOG(AR::Common::Logger::LEVEL_DEBUG, __VA_ARGS__)
#define VELKOR_INFO(...) VELKOR_LOG(AR::Common::Logger::LEVEL_INFO, __VA_ARGS__)
#define VELKOR_VERBOSE(...) VELKOR_LOG(AR::Common::Logger::LEVEL_VERBOSE, __VA_ARGS__)

#endif
