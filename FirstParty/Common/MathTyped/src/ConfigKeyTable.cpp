// The steps of the table reader that do not depend on the record: writing a
// default, reading one key of a kind, the names of an enumeration.
#include "AR/Common/ConfigKeyTable.h"

#include <cmath>

#include "AR/Common/ConfigKeyReader.h"
#include "AR/Common/Logger.h"
#include "AR/Common/StringTool.h"

namespace AR {
namespace Common {
namespace ConfigKeyTable {
namespace detail {

namespace {

template <int N>
void assignFloats(void* at, const Value& value) {
    Math::Vector<float, N>& vector = *static_cast<Math::Vector<float, N>*>(at);
    for (int i = 0; i < N; ++i) vector.getItem(i) = value.items[i];
}

template <class T>
ParseResult readAs(const ConfigKeyReader& reader, const char* key, void* at, const char* help) {
    return reader.read(key, *static_cast<T*>(at), help);
}

ParseResult readText(const ConfigKeyReader& reader, const char* key, Acceptance acceptance, const char* help,
                     void* at) {
    String& field = *static_cast<String*>(at);
    String text = field;
    const ParseResult result = reader.read(key, text, help);
    if (result != ParseResult::Parsed) return result;
    if (acceptance && !acceptance(key, text)) return ParseResult::ParseError;
    field = text;
    return result;
}

ParseResult readByte(const ConfigKeyReader& reader, const char* key, const char* help, void* at) {
    uint8_t& field = *static_cast<uint8_t*>(at);
    int value = field;
    const ParseResult result = reader.read(key, value, help);
    if (result == ParseResult::Parsed) field = static_cast<uint8_t>(value);
    return result;
}

ParseResult readSquared(const ConfigKeyReader& reader, const char* key, Kind kind, const char* help, void* at) {
    if (kind == Kind::Float) {
        float& variance = *static_cast<float*>(at);
        float standardDeviation = std::sqrt(variance);
        const ParseResult result = reader.read(key, standardDeviation, help);
        if (result == ParseResult::Parsed) variance = standardDeviation * standardDeviation;
        return result;
    }
    AR_ASSERT(kind == Kind::Vec3 && "squared keys are floats or three-vectors");
    if (kind != Kind::Vec3) return ParseResult::NotFound;
    Math::Vec3F& variance = *static_cast<Math::Vec3F*>(at);
    float standardDeviation = std::sqrt(variance.getItem(0));
    const ParseResult result = reader.read(key, standardDeviation, help);
    if (result == ParseResult::Parsed) {
        const float squared = standardDeviation * standardDeviation;
        variance.set(squared, squared, squared);
    }
    return result;
}

}  // namespace

void assign(Kind kind, const Value& value, void* at) {
    switch (kind) {
        case Kind::Bool:
            *static_cast<bool*>(at) = value.integer != 0;
            break;
        case Kind::Int:
            *static_cast<int32_t*>(at) = static_cast<int32_t>(value.integer);
            break;
        case Kind::Unsigned:
            *static_cast<uint32_t*>(at) = static_cast<uint32_t>(value.integer);
            break;
        case Kind::Float:
            *static_cast<float*>(at) = value.real;
            break;
        case Kind::Double:
            *static_cast<double*>(at) = value.wide;
            break;
        case Kind::Int64:
            *static_cast<int64_t*>(at) = value.integer;
            break;
        case Kind::Byte:
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(value.integer);
            break;
        case Kind::String:
            *static_cast<String*>(at) = value.text;
            break;
        case Kind::Path:
            static_cast<Path*>(at)->set(value.text);
            break;
        case Kind::Vec2:
            assignFloats<2>(at, value);
            break;
        case Kind::Vec3:
            assignFloats<3>(at, value);
            break;
        case Kind::Vec4:
            assignFloats<4>(at, value);
            break;
        case Kind::Vec6:
            assignFloats<6>(at, value);
            break;
        case Kind::Vec8:
            assignFloats<8>(at, value);
            break;
        case Kind::Vec3I:
        case Kind::Vec2I:
        case Kind::Vec2D:
        case Kind::Mat3:
            // Integer and double vectors and matrices take no default from a table.
            AR_ASSERT(false && "defaulted kind");
            break;
    }
}

ParseResult read(const ConfigKeyReader& reader, const char* key, Kind kind, Stored stored, Acceptance acceptance,
                 const char* help, void* at) {
    if (stored == Stored::Squared) return readSquared(reader, key, kind, help, at);
    switch (kind) {
        case Kind::Bool:
            return readAs<bool>(reader, key, at, help);
        case Kind::Int:
            return readAs<int32_t>(reader, key, at, help);
        case Kind::Unsigned:
            return readAs<uint32_t>(reader, key, at, help);
        case Kind::Float:
            return readAs<float>(reader, key, at, help);
        case Kind::Double:
            return readAs<double>(reader, key, at, help);
        case Kind::Byte:
            return readByte(reader, key, help, at);
        case Kind::String:
            return readText(reader, key, acceptance, help, at);
        case Kind::Path:
            return readAs<Path>(reader, key, at, help);
        case Kind::Vec2:
            return readAs<Math::Vec2F>(reader, key, at, help);
        case Kind::Vec3:
            return readAs<Math::Vec3F>(reader, key, at, help);
        case Kind::Vec4:
            return readAs<Math::Vec4F>(reader, key, at, help);
        case Kind::Vec6:
            return readAs<Math::Vec6F>(reader, key, at, help);
        case Kind::Vec8:
            return readAs<Math::Vec8F>(reader, key, at, help);
        case Kind::Vec3I:
            return readAs<Math::Vec3I>(reader, key, at, help);
        case Kind::Vec2I:
            return readAs<Math::Vec2I>(reader, key, at, help);
        case Kind::Vec2D:
            return readAs<Math::Vec2D>(reader, key, at, help);
        case Kind::Mat3:
            return readAs<Math::Matrix<float, 3, 3>>(reader, key, at, help);
        case Kind::Int64:
            break;
    }
    // No key is of this kind.
    AR_ASSERT(false && "readable kind");
    return ParseResult::NotFound;
}

bool isDue(Condition condition, ParseResult previous) {
    switch (condition) {
        case Condition::Always:
            return true;
        case Condition::AfterRead:
            return previous == ParseResult::Parsed;
        case Condition::AfterAbsent:
            return previous != ParseResult::Parsed;
        case Condition::AfterNotFound:
            return previous == ParseResult::NotFound;
    }
    return true;
}

uint32_t findName(const EnumeratedName* names, uint32_t count, NameCase nameCase, const char* text) {
    for (uint32_t i = 0; i < count; ++i) {
        const bool same = nameCase == NameCase::Exact ? StringTool::isStringIdentical(text, names[i].name)
                                                      : StringTool::isStringIdenticalIgnoreCase(text, names[i].name);
        if (same) return i;
    }
    return count;
}

void writeCode(Kind kind, void* at, uint32_t code) {
    switch (kind) {
        case Kind::Byte:
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(code);
            break;
        case Kind::Unsigned:
            *static_cast<uint32_t*>(at) = code;
            break;
        case Kind::Bool:
            *static_cast<bool*>(at) = code != 0;
            break;
        default:
            AR_ASSERT(false && "code field");
            break;
    }
}

void reportRefusedName(const char* key, const char* name) {
    AR_LOG_ERROR("Configuration: %s: \"%s\" is not an accepted name", key, name);
}

}  // namespace detail
}  // namespace ConfigKeyTable
}  // namespace Common
}  // namespace AR
