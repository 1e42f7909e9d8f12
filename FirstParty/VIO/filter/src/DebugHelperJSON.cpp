// The item writers of the JSON result log: one named value each, in the exact
// printed forms the offline evaluation reads.
#include "VIO/DebugHelper.h"
#include "VIO/InvRodrigues.h"

namespace VIO {

namespace {

int writeKey(std::FILE* f, const char* prefix, const char* key) { return std::fprintf(f, "%s \"%s\" : ", prefix, key); }

// "[ " and the elements separated by "," and " ]"; an empty list prints "[  ]".
template <class T, class PRINT>
int writeList(std::FILE* f, const AR::Common::Vector<T>& values, PRINT print) {
    std::fputs("[ ", f);
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (i > 0) std::fputc(',', f);
        print(values[i]);
    }
    return std::fputs(" ]", f);
}

}  // namespace

int DebugHelper::serializell(std::FILE* f, const char* prefix, const char* key, long long value) const {
    writeKey(f, prefix, key);
    return std::fprintf(f, "%lld", value);
}

int DebugHelper::serializeFloat(std::FILE* f, const char* prefix, const char* key, float value) const {
    writeKey(f, prefix, key);
    return std::fprintf(f, "%0.8f", double(value));
}

int DebugHelper::serializeTimestamp(std::FILE* f, const char* prefix, const char* key, int64_t value,
                                    bool asSeconds) const {
    writeKey(f, prefix, key);
    if (asSeconds) return std::fprintf(f, "%0.8f", double(float(double(value) * 1e-9)));
    return std::fprintf(f, "%lld", static_cast<long long>(value));
}

int DebugHelper::serializeV3(std::FILE* f, const char* prefix, const char* key, const V3& value) const {
    writeKey(f, prefix, key);
    return std::fprintf(f, "[ %0.15f,%0.15f,%0.15f ]", double(value.getItem(0)), double(value.getItem(1)),
                        double(value.getItem(2)));
}

int DebugHelper::serializeM3x3(std::FILE* f, const char* prefix, const char* key, const M3x3& value) const {
    writeKey(f, prefix, key);
    std::fputs("[ ", f);
    for (size_t i = 0; i < 9; ++i) {
        if (i > 0) std::fputc(',', f);
        std::fprintf(f, "%0.15f", double(value.getItem(i / 3, i % 3)));
    }
    return std::fputs(" ]", f);
}

int DebugHelper::serializeRotation(std::FILE* f, const char* prefix, const char* key, const M3x3& value,
                                   bool asRotationVector) const {
    if (asRotationVector) return serializeV3(f, prefix, key, invRodrigues(value));
    return serializeM3x3(f, prefix, key, value);
}

int DebugHelper::serializeFloatVector(std::FILE* f, const char* prefix, const char* key,
                                      const AR::Common::Vector<float>& value) const {
    writeKey(f, prefix, key);
    return writeList(f, value, [f](float v) { std::fprintf(f, "%0.2f", double(v)); });
}

int DebugHelper::serializeIntVector(std::FILE* f, const char* prefix, const char* key,
                                    const AR::Common::Vector<int>& value) const {
    writeKey(f, prefix, key);
    return writeList(f, value, [f](int v) { std::fprintf(f, "%d", v); });
}

int DebugHelper::serializeSizetVector(std::FILE* f, const char* prefix, const char* key,
                                      const AR::Common::Vector<uint32_t>& value) const {
    writeKey(f, prefix, key);
    return writeList(f, value, [f](uint32_t v) { std::fprintf(f, "%zu", size_t(v)); });
}

int DebugHelper::serializeLlVector(std::FILE* f, const char* prefix, const char* key,
                                   const AR::Common::Vector<int64_t>& value) const {
    writeKey(f, prefix, key);
    return writeList(f, value, [f](int64_t v) { std::fprintf(f, "%lld", static_cast<long long>(v)); });
}

int DebugHelper::serializeStringVector(std::FILE* f, const char* prefix, const char* key,
                                       const AR::Common::Vector<AR::Common::String>& value) const {
    writeKey(f, prefix, key);
    return writeList(f, value, [f](const AR::Common::String& v) { std::fprintf(f, "\"%s\"", v.c_str()); });
}

int DebugHelper::serializeString(std::FILE* f, const char* text) const { return std::fputs(text, f); }

int DebugHelper::serializeFlush(std::FILE* f) const { return std::fflush(f); }

}  // namespace VIO
