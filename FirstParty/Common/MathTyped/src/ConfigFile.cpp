#include "AR/Common/ConfigFile.h"

#include "AR/Common/InFile.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"
#include "AR/Math/Vector.h"
#include "IntegerScan.h"

#include <cstdint>

namespace AR {
namespace Common {

namespace {

// Room past the bytes read, for the terminating NUL.
const unsigned int TEXT_SLACK = 300;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// N numbers one after the other, as "%d %d ..." reads them, each within the
// 32-bit range; nothing is stored unless all are read.
template <size_t N>
bool scanInts(const char* text, int32_t (&values)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (!scanInt32(text, values[i], &text)) return false;
    }
    return true;
}

// The format names the type; it takes the key and the value text.
void logFailure(const char* format, const String& key, const String& value) {
    AR_LOG_ERROR(format, key.c_str(), value.c_str());
}

}  // namespace

ConfigFile::ConfigFile(char separatorChar) : separator(separatorChar) {}

bool ConfigFile::read(InFile* file, unsigned int length) {
    if (file == nullptr) return false;
    path = file->getPath();
    if (length == 0) length = file->getSize();
    const uint64_t textSize = static_cast<uint64_t>(length) + TEXT_SLACK;
    if (textSize > 0xFFFFFFFFu) return false;
    char* text = static_cast<char*>(OS::allocMem(static_cast<unsigned int>(textSize)));
    if (text == nullptr) return false;
    const unsigned int fileSize = file->read(text, length);
    text[fileSize] = 0;
    if (fileSize < length) {
        AR_LOG_INFO("ConfigFile::read got %zu of %zu bytes", static_cast<size_t>(fileSize),
                    static_cast<size_t>(length));
    }
    if (fileSize == 0) {
        OS::freeMem(text);
        return true;
    }

    const char* const end = text + fileSize;
    const char* lineStart = text;
    while (lineStart < end) {
        // A line ends at LF or at CR LF (the pair removed whole); a lone CR stays in the line.
        const char* lineEnd = lineStart;
        while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
        const char* next = lineEnd < end ? lineEnd + 1 : end;
        if (lineEnd > lineStart && lineEnd < end && lineEnd[-1] == '\r') --lineEnd;

        const char* effectiveEnd = lineStart;
        while (effectiveEnd < lineEnd && *effectiveEnd != '#') ++effectiveEnd;

        const char* sep = lineStart;
        while (sep < effectiveEnd && *sep != separator) ++sep;

        // Too short, no separator, or nothing of the effective line after it.
        if (effectiveEnd - lineStart > 2 && sep + 1 < effectiveEnd) {
            const char* keyEnd = sep;
            while (keyEnd > lineStart + 1 && isBlank(keyEnd[-1])) --keyEnd;
            const char* valueStart = sep + 1;
            const char* valueEnd = effectiveEnd;
            while (valueStart < valueEnd && isBlank(*valueStart)) ++valueStart;
            while (valueEnd > valueStart && isBlank(valueEnd[-1])) --valueEnd;
            const int valueLen = static_cast<int>(valueEnd - valueStart);
            AR_ASSERT(valueLen>=0 && valueLen<(int)fileSize);
            if (valueLen > 0 && valueLen < static_cast<int>(fileSize)) {
                entries[String(lineStart, static_cast<String::size_type>(keyEnd - lineStart))] =
                    String(valueStart, static_cast<String::size_type>(valueLen));
            }
        }
        lineStart = next;
    }
    OS::freeMem(text);
    return true;
}

const String* ConfigFile::find(const String& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

bool ConfigFile::getValue(const String& key, String& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    out = *value;
    return true;
}

bool ConfigFile::getValue(const String& key, int& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    if (scanInt32(value->c_str(), out)) return true;
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to integer", key, *value);
    return false;
}

bool ConfigFile::getValue(const String& key, float& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    if (sscanf(value->c_str(), "%f", &out) == 1) return true;
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to float", key, *value);
    return false;
}

bool ConfigFile::getValue(const String& key, bool& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    int32_t number = 0;
    if (scanInt32(value->c_str(), number)) {
        out = number != 0;
        return true;
    }
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to bool", key, *value);
    return false;
}

bool ConfigFile::getValue(const String& key, double& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    if (sscanf(value->c_str(), "%lf", &out) == 1) return true;
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to double", key, *value);
    return false;
}

bool ConfigFile::getValue(const String& key, Math::Vector<int, 3>& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    int32_t v[3];
    if (scanInts(value->c_str(), v)) {
        for (size_t i = 0; i < 3; ++i) out.getItem(i) = v[i];
        return true;
    }
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to Vec3I", key, *value);
    return false;
}

bool ConfigFile::getValue(const String& key, Math::Vector<double, 3>& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    // Blank-separated, then comma-separated, then comma and blank.
    static const char* const FORMS[] = {"%lf %lf %lf", "%lf,%lf,%lf", "%lf, %lf, %lf"};
    for (const char* form : FORMS) {
        double v[3];
        if (sscanf(value->c_str(), form, &v[0], &v[1], &v[2]) == 3) {
            for (size_t i = 0; i < 3; ++i) out.getItem(i) = v[i];
            return true;
        }
    }
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to Vec3D", key, *value);
    return false;
}

bool ConfigFile::getValue(const String& key, Math::Vector<int, 2>& out) const {
    const String* value = find(key);
    if (value == nullptr) return false;
    int32_t v[2];
    if (scanInts(value->c_str(), v)) {
        for (size_t i = 0; i < 2; ++i) out.getItem(i) = v[i];
        return true;
    }
    logFailure("ConfigFile: Failed parsing parameter (%s=%s) to Vec2I", key, *value);
    return false;
}

void ConfigFile::logVectorFailure(const String& key, const String& value, size_t count) {
    AR_LOG_ERROR("ConfigFile: Failed parsing parameter (%s=%s) to Vec%zuF", key.c_str(), value.c_str(), count);
}

}  // namespace Common
}  // namespace AR
