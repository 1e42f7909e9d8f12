// The one table of the SLAM configuration: every "Vesko.SLAM" key in read order
// with the field it sets, its type, its default and its handling, and the fields
// without a key with their defaults. SLAM::ConfigDefault writes the defaults
// from it and SLAM::ConfigFromXML reads the keys through it, so the two setters
// cannot drift apart.
#ifndef SLAM_CONFIGKEYTABLE_H
#define SLAM_CONFIGKEYTABLE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "SLAM/Config_Vesko.h"

namespace SLAM {
namespace ConfigKeyTable {

// The value types of the table; Int64 and Byte fields have no key.
enum class Kind : uint8_t { Bool, Int, Unsigned, Float, Int64, Byte, String, Path, Vec2, Vec3, Vec4, Vec6, Vec8 };

template <class T>
struct KindOf;
template <>
struct KindOf<bool> : std::integral_constant<Kind, Kind::Bool> {};
template <>
struct KindOf<int32_t> : std::integral_constant<Kind, Kind::Int> {};
template <>
struct KindOf<uint32_t> : std::integral_constant<Kind, Kind::Unsigned> {};
template <>
struct KindOf<float> : std::integral_constant<Kind, Kind::Float> {};
template <>
struct KindOf<int64_t> : std::integral_constant<Kind, Kind::Int64> {};
template <>
struct KindOf<uint8_t> : std::integral_constant<Kind, Kind::Byte> {};
template <>
struct KindOf<AR::Common::String> : std::integral_constant<Kind, Kind::String> {};
template <>
struct KindOf<AR::Common::Path> : std::integral_constant<Kind, Kind::Path> {};
template <>
struct KindOf<AR::Math::Vec2F> : std::integral_constant<Kind, Kind::Vec2> {};
template <>
struct KindOf<AR::Math::Vec3F> : std::integral_constant<Kind, Kind::Vec3> {};
template <>
struct KindOf<AR::Math::Vec4F> : std::integral_constant<Kind, Kind::Vec4> {};
template <>
struct KindOf<AR::Math::Vec6F> : std::integral_constant<Kind, Kind::Vec6> {};
template <>
struct KindOf<AR::Math::Vec8F> : std::integral_constant<Kind, Kind::Vec8> {};

// The reader's temporaries: keys read into them have no field of their own and
// their handling writes the fields they name.
struct Temporaries {
    AR::Common::String text;
    float number;
    AR::Math::Vec2F size;
    AR::Math::Vec2F focalLength;
    AR::Math::Vec2F principalPoint;
    AR::Math::Vec8F distortion;
    AR::Math::Vec6F pose;
    AR::Math::Vec3F translation;
    AR::Math::Vec3F rotation;
};

enum class Target : uint8_t { Record, Temporary };

typedef void* (*Access)(Config_Vesko&, Temporaries&);

// Where a value lives. Made only by the FIELD and TEMPORARY macros of the table,
// which take the kind from the member's declared type.
struct Field {
    Kind kind;
    Target target;
    Access at;
};

template <class T>
struct TypedField {
    Target target;
    Access at;
    constexpr operator Field() const { return Field{KindOf<T>::value, target, at}; }
};

template <int N>
struct FloatList {
    float items[N];
};

// The type a default is written in: texts for strings and paths, float lists
// for vectors, the field's own type otherwise.
template <class T>
struct DefaultOf {
    typedef T type;
};
template <>
struct DefaultOf<AR::Common::String> {
    typedef const char* type;
};
template <>
struct DefaultOf<AR::Common::Path> {
    typedef const char* type;
};
template <int N>
struct DefaultOf<AR::Math::Vector<float, N>> {
    typedef FloatList<N> type;
};

// A default of a field or the start of a temporary; the member in use follows
// the field's kind.
union Value {
    int64_t integer;
    float real;
    const char* text;
    float items[8];

    constexpr Value() : integer(0) {}
    constexpr Value(bool v) : integer(v ? 1 : 0) {}
    constexpr Value(int32_t v) : integer(v) {}
    constexpr Value(uint32_t v) : integer(v) {}
    constexpr Value(int64_t v) : integer(v) {}
    constexpr Value(uint8_t v) : integer(v) {}
    constexpr Value(float v) : real(v) {}
    constexpr Value(const char* v) : text(v) {}
    template <int N>
    constexpr Value(const FloatList<N>& list) : items{} {
        static_assert(N <= 8, "at most eight floats");
        for (int i = 0; i < N; ++i) items[i] = list.items[i];
    }
};

// What a handling sees right after its key was read (or found absent).
struct Reading {
    Config_Vesko& cfg;
    Temporaries& temporaries;
    // The key's own field or temporary.
    Field field;
    void* at;
    AR::Common::ParseResult result;

    bool wasRead() const { return result == AR::Common::ParseResult::Parsed; }

    template <class T>
    T& value() const {
        AR_ASSERT(field.kind == KindOf<T>::value);
        return *static_cast<T*>(at);
    }
};

typedef void (*Handling)(const Reading&);

struct EnumeratedName {
    const char* name;
    uint32_t code;
};

enum class NameCase : uint8_t { Exact, Ignored };
// Whether the name is applied only when the key was read or also when it is
// absent (then the temporary's start text is applied).
enum class NameApplied : uint8_t { WhenRead, Always };
// What a name that matches no code does: leave the code, or fail the read.
enum class UnknownName : uint8_t { KeepsCode, FailsRead };

// A setting given by name and stored as a code in a byte, a 32-bit word or a flag.
struct Enumeration {
    const EnumeratedName* names;
    uint32_t count;
    Field code;
    NameCase nameCase;
    NameApplied applied;
    UnknownName unknown;
};

template <class T, size_t N>
constexpr Enumeration enumeration(const EnumeratedName (&names)[N], TypedField<T> code, NameCase nameCase,
                                  NameApplied applied, UnknownName unknown) {
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, uint32_t>::value || std::is_same<T, bool>::value,
                  "codes are bytes, 32-bit words or flags");
    return Enumeration{names, static_cast<uint32_t>(N), code, nameCase, applied, unknown};
}

// When a key is read at all, from the read just before it.
enum class Condition : uint8_t { Always, AfterRead, AfterAbsent };

struct ConfigKey {
    // Position in the read order; 0 for a field without a key.
    uint16_t number;
    // The full key; null for a field without a key.
    const char* key;
    Field field;
    // False for the second read of a key: its default stands on the first.
    bool hasValue;
    Value value;
    // Written behind '#' in the key's "Configuration:" line; null for none.
    const char* help;
    Condition condition;
    // An unparsable value fails the read; the stereo keys count it as absent.
    bool failsOnParseError;
    const Enumeration* enumeration;
    // Runs after the read and after the name, also when the key is absent.
    Handling handling;
};

template <class T>
constexpr ConfigKey key(uint16_t number, const char* key, TypedField<T> field, typename DefaultOf<T>::type value,
                        const char* help = nullptr, Handling handling = nullptr) {
    return ConfigKey{number, key, field, true, Value(value), help, Condition::Always, true, nullptr, handling};
}

template <class T>
constexpr ConfigKey reread(uint16_t number, const char* key, TypedField<T> field, const char* help = nullptr,
                           Handling handling = nullptr) {
    return ConfigKey{number, key, field, false, Value(), help, Condition::Always, true, nullptr, handling};
}

template <class T>
constexpr ConfigKey fixed(TypedField<T> field, typename DefaultOf<T>::type value) {
    return ConfigKey{0, nullptr, field, true, Value(value), nullptr, Condition::Always, true, nullptr, nullptr};
}

// A key read into a temporary that starts at value.
template <class T>
constexpr ConfigKey temporary(uint16_t number, const char* key, TypedField<T> into, typename DefaultOf<T>::type start,
                              const char* help, Handling handling) {
    return ConfigKey{number, key, into, true, Value(start), help, Condition::Always, true, nullptr, handling};
}

// A name read into the text temporary that starts at start, then turned into a code.
constexpr ConfigKey named(uint16_t number, const char* key, TypedField<AR::Common::String> into, const char* start,
                          const Enumeration& names, const char* help, Handling handling = nullptr) {
    return ConfigKey{number, key, into, true, Value(start), help, Condition::Always, true, &names, handling};
}

constexpr ConfigKey onlyAfter(Condition condition, ConfigKey row) {
    row.condition = condition;
    return row;
}

constexpr ConfigKey neverFails(ConfigKey row) {
    row.failsOnParseError = false;
    return row;
}

// Every row: the keys in ascending read order, each field without a key next
// to the key that writes it or to its group.
AR::Common::ArrayView<const ConfigKey> configKeys();

// Writes a row's value (a default or a temporary's start) where the row's field lives.
void assign(const ConfigKey& row, void* at);

}  // namespace ConfigKeyTable
}  // namespace SLAM

#endif
