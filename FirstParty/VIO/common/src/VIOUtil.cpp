/*
 * Turns numbers, time stamps, vectors and matrices into text, splits long text into log lines, and
 * offers helpers for opening files, clock text, gravity alignment and directory removal. No
 * function keeps state between calls. LOG_STRING cuts its text into pieces and hands each one to
 * LOG_PRIV_STRING_int. remove_directory deletes only after mayRemoveDirectory has agreed to the
 * resolved path.
 */
#include "VIO/common/VIOUtil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "arFile.h"
#include "arTime.h"

namespace VIO {

using AR::Common::Logger;
using AR::Common::String;

String toARString(int value) { return String().format("%d", value); }

// The cast gives %zu the size_t it reads from the variable arguments.
String toARString(unsigned int value) { return String().format("%zu", size_t(value)); }

String toARString(const AR::Common::TimeStamp& time) {
    if (time.getAsNanoSeconds() == UINT64_MAX) return String("Time?");
    return String().format("Time=%.3fs", time.getAsSeconds());
}

// Takes nanoseconds: 1500000000 gives "Time=1.500s". A value of -1 casts to UINT64_MAX, which the
// TimeStamp overload prints as "Time?".
String toARString(const long long& time) {
    return toARString(AR::Common::TimeStamp::fromNanoSeconds(static_cast<uint64_t>(time)));
}

String toARString(double value) { return String().format("%g", value); }

String vecToString(const AR::Math::Vec3F& v) {
    return String().format("(%g,%g,%g)", double(v.getItem(0)), double(v.getItem(1)), double(v.getItem(2)));
}

// Rows are joined by line breaks with none after the last, whereas rowsToString ends every row
// with one.
String matToString(const AR::Math::Matrix<float, 3, 3>& m) {
    String text;
    for (size_t r = 0; r < 3; ++r) {
        if (r > 0) text.append("\n");
        text.append(vecToString(AR::Math::Vec3F(m.getItem(r, 0), m.getItem(r, 1), m.getItem(r, 2))));
    }
    return text;
}

namespace {

// Each row as "(a, b, ...)" followed by a line break.
template <int R, int C>
String rowsToString(const AR::Math::Matrix<float, R, C>& m) {
    String text;
    for (size_t r = 0; r < size_t(R); ++r) {
        text.append("(");
        for (size_t c = 0; c < size_t(C); ++c) {
            if (c > 0) text.append(", ");
            text.append(toARString(double(m.getItem(r, c))));
        }
        text.append(")\n");
    }
    return text;
}

}  // namespace

String matToString(const AR::Math::Matrix<float, 2, 2>& m) { return rowsToString(m); }

String matToString(const AR::Math::Matrix<float, 3, 4>& m) { return rowsToString(m); }

String cameraIdToString(unsigned int cameraId) {
    switch (cameraId) {
        case 0:
            return String("left");
        case 1:
            return String("right");
        default:
            AR_ASSERT(false && "Unhandled enum");
            return String("Unhandled enum");
    }
}

void LOG_PRIV_STRING_int(const String& string, int level) {
    AR_ASSERT(string.length() <= MAX_LOG_LINE_LEN);
    if (level >= Logger::LEVEL_ERROR && level <= Logger::LEVEL_VERBOSE) {
        // Passing the text through "%s" keeps a percent sign in it from being read as a format.
        AR_LOG(level, "%s", string.c_str());
        return;
    }
    AR_LOG_ERROR("Unsupported log level %d message %s", level, string.c_str());
    AR_ASSERT(level >= Logger::LEVEL_ERROR && level <= Logger::LEVEL_VERBOSE);
}

void LOG_STRING(const String& string, int level) {
    const char* text = string.c_str();
    const String::size_type size = string.length();
    String::size_type position = 0;
    // The body runs at least once, so an empty string still logs one empty line. "a\n\nb" logs
    // "a", "" and "b", while "a\n" logs just "a".
    do {
        String::size_type length = size - position < MAX_LOG_LINE_LEN ? size - position : MAX_LOG_LINE_LEN;
        const String::size_type newline = string.find('\n', position);
        if (newline != String::npos && newline - position < length) length = newline - position;
        LOG_PRIV_STRING_int(string.substr(position, length), level);
        position += length;
        // Also skips a break that directly follows a piece of exactly MAX_LOG_LINE_LEN characters;
        // otherwise the next pass would log an extra empty line.
        if (position < size && text[position] == '\n') ++position;
    } while (position < size);
}

std::FILE* openFileForWriting(const char* path) {
    const ARFilePath record = {path, nullptr};
    return arFileOpen(&record, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
}

bool oncePerSecond(const AR::Common::TimeStamp& time) {
    const float seconds = static_cast<float>(time.getAsSeconds());
    // Looks only at the fraction of the second: 10.02 s gives true and 10.04 s false, whatever
    // earlier calls returned.
    return seconds - std::floor(seconds) < 0.031f;
}

String getTimeString() {
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    arTimeGetLocalTime(&year, &month, &day, &hour, &minute, &second);
    // Zero padding keeps the fields at fixed widths, so text order follows clock order.
    return String().format("%04d%02d%02d%02d%02d%02d", int(year), int(month), int(day), int(hour), int(minute),
                           int(second));
}

AR::Math::Matrix<float, 3, 3> getGravityAlignMatrix(const AR::Math::Vec3F& gravity) {
    const float x = gravity.getItem(0);
    const float y = gravity.getItem(1);
    const float z = gravity.getItem(2);
    AR_LOG_INFO("Making gravity alignment from %f %f %f", double(x), double(y), double(z));
    // Only the direction of gravity matters. Read as rows, the result turns gravity onto the
    // negative first axis: (-9.8, 0, 0) gives the identity. atan2 accepts zeros, so gravity along
    // y needs no special case.
    const float a = std::atan2(-z, -x);
    const float b = std::atan2(y, std::sqrt(x * x + z * z));
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    return AR::Math::Matrix<float, 3, 3>(ca * cb, -sb, sa * cb, ca * sb, cb, sa * sb, -sa, 0.0f, ca);
}

void remove_directory(const String& path) {
    using AR::Common::FileSystem;
    const AR::Common::Path target(path);
    if (path.empty() || !FileSystem::doesFileExist(target)) return;
    if (!FileSystem::isDirectory(target)) {
        AR_LOG_WARNING("remove_directory: %s is not a directory; nothing removed", path.c_str());
        return;
    }
    String resolved;
    String workingDirectory;
    // The resolved path is what gets judged, because mayRemoveDirectory compares names without
    // looking at the disk. If either lookup fails, the removal is refused.
    const bool refused = !FileSystem::resolvePath(target, resolved) ||
                         !FileSystem::getCurrentDirectory(workingDirectory) ||
                         !mayRemoveDirectory(resolved, workingDirectory);
    if (refused) {
        AR_LOG_WARNING("remove_directory: refusing to remove %s", path.c_str());
        return;
    }
    if (!FileSystem::removeDirectoryTree(target)) AR_LOG_WARNING("remove_directory: removing %s failed", path.c_str());
}

bool mayRemoveDirectory(const String& path, const String& workingDirectory) {
    // Names only: the path arithmetic of std::filesystem never touches the disk.
    namespace fs = std::filesystem;
    const fs::path work = fs::path(workingDirectory.c_str()).lexically_normal();
    if (path.empty() || !work.is_absolute()) return false;
    // An absolute path replaces work in this join, a relative one is placed below it, and
    // normalising then folds "." and "..".
    fs::path target = (work / path.c_str()).lexically_normal();
    // "a/b/" names the folder "a/b".
    if (!target.has_filename()) target = target.parent_path();
    if (target == target.root_path()) return false;
    // Refused when every part of the target starts the working directory.
    const auto differ = std::mismatch(target.begin(), target.end(), work.begin(), work.end());
    // With work "/a/b", the targets "/a/b", "/a" and ".." are refused, while "/a/b/c" and "/a/bc"
    // may go, since whole path parts are compared.
    return differ.first != target.end();
}

}  // namespace VIO
