// The item writers of the JSON result log: one named value each, in the exact
// printed forms the offline evaluation reads, through the common JSON writer
// (escaped strings, null for a number that is not finite).
#include "VIO/filter/DebugHelper.h"

#include "AR/Common/JsonWriter.h"
#include "VIO/common/InvRodrigues.h"

namespace VIO {

namespace {

using AR::Common::JsonWriter;

// "[ " and the elements separated by "," and " ]"; an empty list prints "[  ]".
template <class T, class PRINT>
int writeList(const JsonWriter& w, const AR::Common::Vector<T>& values, PRINT print) {
    w.openList();
    for (uint32_t i = 0; i < values.size(); ++i) {
        // The separator goes before an element, never after it, so three values give two
        // separators, one value gives none and the list cannot end in a comma.
        if (i > 0) w.separator();
        print(values[i]);
    }
    return w.closeList();
}

}  // namespace

// Like the other keyed writers here, it makes a short-lived JsonWriter on f, writes prefix and
// key, then the value, and hands back the result of that last write; what the key write returns is
// not looked at.
int DebugHelper::serializell(std::FILE* f, const char* prefix, const char* key, long long value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    return w.integer(value);
}

int DebugHelper::serializeFloat(std::FILE* f, const char* prefix, const char* key, float value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    // Single floats pass 8 as the format argument, vector and matrix elements 15, and float lists
    // 2. These are part of the log format, so a change here changes what the offline evaluation
    // reads.
    return w.number(double(value), 8);
}

int DebugHelper::serializeTimestamp(std::FILE* f, const char* prefix, const char* key, int64_t value,
                                    bool asSeconds) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    // The scaling runs in double, but the result is then rounded to float, so long times lose
    // detail: near 1234 s neighbouring floats lie about 0.12 ms apart. The integer branch below
    // keeps the full nanosecond count.
    if (asSeconds) return w.number(double(float(double(value) * 1e-9)), 8);
    return w.integer(static_cast<long long>(value));
}

int DebugHelper::serializeV3(std::FILE* f, const char* prefix, const char* key, const V3& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    w.openList();
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) w.separator();
        w.number(double(value.getItem(i)), 15);
    }
    return w.closeList();
}

int DebugHelper::serializeM3x3(std::FILE* f, const char* prefix, const char* key, const M3x3& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    w.openList();
    for (size_t i = 0; i < 9; ++i) {
        if (i > 0) w.separator();
        // Elements go out row by row: i = 5 gives row 5 / 3 = 1 and column 5 % 3 = 2.
        w.number(double(value.getItem(i / 3, i % 3)), 15);
    }
    return w.closeList();
}

// The flag changes the shape of the value under the same key: three numbers for a rotation vector,
// nine for the matrix. A reader has to know which form was chosen.
int DebugHelper::serializeRotation(std::FILE* f, const char* prefix, const char* key, const M3x3& value,
                                   bool asRotationVector) const {
    if (asRotationVector) return serializeV3(f, prefix, key, invRodrigues(value));
    return serializeM3x3(f, prefix, key, value);
}

int DebugHelper::serializeFloatVector(std::FILE* f, const char* prefix, const char* key,
                                      const AR::Common::Vector<float>& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    // Capturing w by reference is enough, since writeList calls the lambda before it returns and
    // does not keep it.
    return writeList(w, value, [&w](float v) { w.number(double(v), 2); });
}

int DebugHelper::serializeIntVector(std::FILE* f, const char* prefix, const char* key,
                                    const AR::Common::Vector<int>& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    return writeList(w, value, [&w](int v) { w.integer(v); });
}

int DebugHelper::serializeSizetVector(std::FILE* f, const char* prefix, const char* key,
                                      const AR::Common::Vector<uint32_t>& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    return writeList(w, value, [&w](uint32_t v) { w.unsignedInteger(v); });
}

int DebugHelper::serializeLlVector(std::FILE* f, const char* prefix, const char* key,
                                   const AR::Common::Vector<int64_t>& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    return writeList(w, value, [&w](int64_t v) { w.integer(static_cast<long long>(v)); });
}

int DebugHelper::serializeStringVector(std::FILE* f, const char* prefix, const char* key,
                                       const AR::Common::Vector<AR::Common::String>& value) const {
    const JsonWriter w(f);
    w.key(prefix, key);
    return writeList(w, value, [&w](const AR::Common::String& v) { w.string(v.c_str()); });
}

// Uses raw() and not string(), which serializeStringVector uses for its elements. No key is
// written either, so the caller passes text that already fits the place in the log.
int DebugHelper::serializeString(std::FILE* f, const char* text) const { return JsonWriter(f).raw(text); }

int DebugHelper::serializeFlush(std::FILE* f) const { return JsonWriter(f).flush(); }

}  // namespace VIO
