// The one form every configuration record is read in: a table of numbered rows,
// each key in read order with the field it sets, its type, its default (or
// none, where the record's own initialiser gives it) and its handling, and the
// fields without a key with their defaults. A record's default setter writes
// the defaults from its table and its reader reads the keys through it, so the
// two cannot drift apart.
//
// Every key is read through ConfigKeyReader (its "Configuration:" DEBUG line,
// its ERROR line for a text that does not convert; the value changes only when
// the key was present and parsed). A record with keys that have no field of
// their own reads them into a temporaries struct of its own, whose members its
// handlings turn into fields.
#ifndef AR_COMMON_CONFIGKEYTABLE_H
#define AR_COMMON_CONFIGKEYTABLE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "AR/Common/ArrayView.h"
#include "AR/Common/ConfigKeyReader.h"
#include "AR/Common/LogError.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace Common {

namespace ConfigKeyTable {

// The value types of a table. A byte is read as an int and kept in its low
// eight bits; Int64 fields have no key.
enum class Kind : uint8_t {
    Bool,
    Int,
    Unsigned,
    Float,
    Double,
    Int64,
    Byte,
    String,
    Path,
    Vec2,
    Vec3,
    Vec4,
    Vec6,
    Vec8,
    Vec3I,
    Vec2I,
    Vec2D,
    Mat3
};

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
struct KindOf<double> : std::integral_constant<Kind, Kind::Double> {};
template <>
struct KindOf<int64_t> : std::integral_constant<Kind, Kind::Int64> {};
template <>
struct KindOf<uint8_t> : std::integral_constant<Kind, Kind::Byte> {};
template <>
struct KindOf<String> : std::integral_constant<Kind, Kind::String> {};
template <>
struct KindOf<Path> : std::integral_constant<Kind, Kind::Path> {};
template <>
struct KindOf<Math::Vec2F> : std::integral_constant<Kind, Kind::Vec2> {};
template <>
struct KindOf<Math::Vec3F> : std::integral_constant<Kind, Kind::Vec3> {};
template <>
struct KindOf<Math::Vec4F> : std::integral_constant<Kind, Kind::Vec4> {};
template <>
struct KindOf<Math::Vec6F> : std::integral_constant<Kind, Kind::Vec6> {};
template <>
struct KindOf<Math::Vec8F> : std::integral_constant<Kind, Kind::Vec8> {};
template <>
struct KindOf<Math::Vec3I> : std::integral_constant<Kind, Kind::Vec3I> {};
template <>
struct KindOf<Math::Vec2I> : std::integral_constant<Kind, Kind::Vec2I> {};
template <>
struct KindOf<Math::Vec2D> : std::integral_constant<Kind, Kind::Vec2D> {};
template <>
struct KindOf<Math::Matrix<float, 3, 3>> : std::integral_constant<Kind, Kind::Mat3> {};

// A record whose keys all have fields of their own.
struct NoTemporaries {};

enum class Target : uint8_t { Record, Temporary };

// Where a value lives. Made only by AR_CONFIG_FIELD and AR_CONFIG_TEMPORARY,
// which take the kind from the member's declared type.
template <class Record, class Temporaries>
struct Field {
    typedef void* (*Access)(Record&, Temporaries&);
    Kind kind;
    Target target;
    Access at;
};

template <class Record, class Temporaries, class T>
struct TypedField {
    Target target;
    typename Field<Record, Temporaries>::Access at;
    constexpr operator Field<Record, Temporaries>() const {
        return Field<Record, Temporaries>{KindOf<T>::value, target, at};
    }
};

#define AR_CONFIG_FIELD(RECORD_TYPE, TEMPORARIES_TYPE, member)                                                         \
    ::AR::Common::ConfigKeyTable::TypedField<RECORD_TYPE, TEMPORARIES_TYPE,                                            \
                                             std::remove_reference_t<decltype(std::declval<RECORD_TYPE&>().member)>> { \
        ::AR::Common::ConfigKeyTable::Target::Record,                                                                  \
            [](RECORD_TYPE& cfg, TEMPORARIES_TYPE&) -> void* { return &cfg.member; }                                   \
    }
#define AR_CONFIG_TEMPORARY(RECORD_TYPE, TEMPORARIES_TYPE, member)                                                    \
    ::AR::Common::ConfigKeyTable::TypedField<                                                                         \
        RECORD_TYPE, TEMPORARIES_TYPE, std::remove_reference_t<decltype(std::declval<TEMPORARIES_TYPE&>().member)>> { \
        ::AR::Common::ConfigKeyTable::Target::Temporary,                                                              \
            [](RECORD_TYPE&, TEMPORARIES_TYPE& temporaries) -> void* { return &temporaries.member; }                  \
    }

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
struct DefaultOf<String> {
    typedef const char* type;
};
template <>
struct DefaultOf<Path> {
    typedef const char* type;
};
template <int N>
struct DefaultOf<Math::Vector<float, N>> {
    typedef FloatList<N> type;
};

// A default of a field or the start of a temporary; the member in use follows
// the field's kind.
union Value {
    int64_t integer;
    float real;
    double wide;
    const char* text;
    float items[8];

    constexpr Value() : integer(0) {}
    constexpr Value(bool v) : integer(v ? 1 : 0) {}
    constexpr Value(int32_t v) : integer(v) {}
    constexpr Value(uint32_t v) : integer(v) {}
    constexpr Value(int64_t v) : integer(v) {}
    constexpr Value(uint8_t v) : integer(v) {}
    constexpr Value(float v) : real(v) {}
    constexpr Value(double v) : wide(v) {}
    constexpr Value(const char* v) : text(v) {}
    template <int N>
    constexpr Value(const FloatList<N>& list) : items{} {
        static_assert(N <= 8, "at most eight floats");
        for (int i = 0; i < N; ++i) items[i] = list.items[i];
    }
};

// What a handling sees right after its key was read (or found absent).
template <class Record, class Temporaries>
struct Reading {
    Record& cfg;
    Temporaries& temporaries;
    // The key's own field or temporary.
    Field<Record, Temporaries> field;
    void* at;
    // As the reader found it: a key that never fails may be ParseError here.
    ParseResult result;

    bool wasRead() const { return result == ParseResult::Parsed; }

    template <class T>
    T& value() const {
        AR_ASSERT(field.kind == KindOf<T>::value);
        return *static_cast<T*>(at);
    }
};

// Runs after the read and after the name, also when the key is absent; false
// fails the read there.
template <class Record, class Temporaries>
using Handling = bool (*)(const Reading<Record, Temporaries>&);

// A handling parameter of the builders: given as a function or null, never
// deduced from.
template <class T>
struct NotDeduced {
    typedef T type;
};
template <class Record, class Temporaries>
using HandlingArgument = typename NotDeduced<Handling<Record, Temporaries>>::type;

// A text key's check of a parsed text before it is kept: false refuses it
// (the field keeps its value) and fails the read.
typedef bool (*Acceptance)(const char* key, const String& text);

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
template <class Record, class Temporaries>
struct Enumeration {
    const EnumeratedName* names;
    uint32_t count;
    Field<Record, Temporaries> code;
    NameCase nameCase;
    NameApplied applied;
    UnknownName unknown;
};

template <class Record, class Temporaries, class T, size_t N>
constexpr Enumeration<Record, Temporaries> enumeration(const EnumeratedName (&names)[N],
                                                       TypedField<Record, Temporaries, T> code, NameCase nameCase,
                                                       NameApplied applied, UnknownName unknown) {
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, uint32_t>::value || std::is_same<T, bool>::value,
                  "codes are bytes, 32-bit words or flags");
    return Enumeration<Record, Temporaries>{names, static_cast<uint32_t>(N), code, nameCase, applied, unknown};
}

// When a key is read at all, from the read just before it: AfterAbsent follows
// a key that was absent or unparsable, AfterNotFound only one that was absent.
enum class Condition : uint8_t { Always, AfterRead, AfterAbsent, AfterNotFound };

// How a read value is kept: as read, or squared (a standard deviation kept as
// a variance; a three-vector takes one value squared into all three).
enum class Stored : uint8_t { AsRead, Squared };

template <class Record, class Temporaries>
struct ConfigKey {
    // Position in the read order; 0 for a field without a key.
    uint16_t number;
    // The full key (below the node the reader is given); null for a field without a key.
    const char* key;
    Field<Record, Temporaries> field;
    // False for a key without a default in the table: the field keeps what it
    // holds (an earlier row's default, the record's initialiser, what the
    // caller put into a temporary).
    bool hasValue;
    Value value;
    // Written behind '#' in the key's "Configuration:" line; null for none.
    const char* help;
    Condition condition;
    // An unparsable value fails the read; a key that never fails goes on.
    bool failsOnParseError;
    // An absent key fails the read.
    bool required;
    Stored stored;
    Acceptance acceptance;
    const Enumeration<Record, Temporaries>* enumeration;
    Handling<Record, Temporaries> handling;
};

// The builders of the rows: Record and Temporaries follow the field.
template <class R, class Tm>
constexpr ConfigKey<R, Tm> row(uint16_t number, const char* key, Field<R, Tm> field, bool hasValue, Value value,
                               const char* help, Handling<R, Tm> handling) {
    ConfigKey<R, Tm> made{};
    made.number = number;
    made.key = key;
    made.field = field;
    made.hasValue = hasValue;
    made.value = value;
    made.help = help;
    made.condition = Condition::Always;
    made.failsOnParseError = true;
    made.required = false;
    made.stored = Stored::AsRead;
    made.acceptance = nullptr;
    made.enumeration = nullptr;
    made.handling = handling;
    return made;
}

template <class R, class Tm, class T>
constexpr ConfigKey<R, Tm> key(uint16_t number, const char* key, TypedField<R, Tm, T> field,
                               typename DefaultOf<T>::type value, const char* help = nullptr,
                               HandlingArgument<R, Tm> handling = nullptr) {
    return row<R, Tm>(number, key, field, true, Value(value), help, handling);
}

// A key without a default in the table.
template <class R, class Tm, class T>
constexpr ConfigKey<R, Tm> keyOnly(uint16_t number, const char* key, TypedField<R, Tm, T> field,
                                   const char* help = nullptr, HandlingArgument<R, Tm> handling = nullptr) {
    return row<R, Tm>(number, key, field, false, Value(), help, handling);
}

// A field without a key, and its default.
template <class R, class Tm, class T>
constexpr ConfigKey<R, Tm> fixed(TypedField<R, Tm, T> field, typename DefaultOf<T>::type value) {
    return row<R, Tm>(0, nullptr, field, true, Value(value), nullptr, nullptr);
}

// A key read into a temporary that starts at value.
template <class R, class Tm, class T>
constexpr ConfigKey<R, Tm> temporary(uint16_t number, const char* key, TypedField<R, Tm, T> into,
                                     typename DefaultOf<T>::type start, const char* help,
                                     HandlingArgument<R, Tm> handling) {
    return row<R, Tm>(number, key, into, true, Value(start), help, handling);
}

// A name read into a text temporary that starts at start, then turned into a code.
template <class R, class Tm>
constexpr ConfigKey<R, Tm> named(uint16_t number, const char* key, TypedField<R, Tm, String> into, const char* start,
                                 const Enumeration<R, Tm>& names, const char* help,
                                 HandlingArgument<R, Tm> handling = nullptr) {
    ConfigKey<R, Tm> made = row<R, Tm>(number, key, into, true, Value(start), help, handling);
    made.enumeration = &names;
    return made;
}

template <class R, class Tm>
constexpr ConfigKey<R, Tm> onlyAfter(Condition condition, ConfigKey<R, Tm> row) {
    row.condition = condition;
    return row;
}

template <class R, class Tm>
constexpr ConfigKey<R, Tm> neverFails(ConfigKey<R, Tm> row) {
    row.failsOnParseError = false;
    return row;
}

template <class R, class Tm>
constexpr ConfigKey<R, Tm> required(ConfigKey<R, Tm> row) {
    row.required = true;
    return row;
}

template <class R, class Tm>
constexpr ConfigKey<R, Tm> squared(ConfigKey<R, Tm> row) {
    row.stored = Stored::Squared;
    return row;
}

template <class R, class Tm>
constexpr ConfigKey<R, Tm> accepted(Acceptance acceptance, ConfigKey<R, Tm> row) {
    row.acceptance = acceptance;
    return row;
}

// The keys of a table stand in ascending read order, numbered without gaps
// from first; fields without a key may stand anywhere.
template <class R, class Tm, size_t N>
constexpr bool inReadOrder(const ConfigKey<R, Tm> (&rows)[N], uint16_t first = 1) {
    uint16_t next = first;
    for (const ConfigKey<R, Tm>& row : rows) {
        if (row.number == 0) continue;
        if (row.number != next) return false;
        ++next;
    }
    return true;
}

// A table as the reader takes it.
template <class R, class Tm, size_t N>
ArrayView<const ConfigKey<R, Tm>> rows(const ConfigKey<R, Tm> (&table)[N]) {
    return ArrayView<const ConfigKey<R, Tm>>(table, static_cast<uint32_t>(N));
}

// The untyped steps of the reader, one definition for every table.
namespace detail {
void assign(Kind kind, const Value& value, void* at);
ParseResult read(const ConfigKeyReader& reader, const char* key, Kind kind, Stored stored, Acceptance acceptance,
                 const char* help, void* at);
bool isDue(Condition condition, ParseResult previous);
// The index of the name that matches text, or count when none does.
uint32_t findName(const EnumeratedName* names, uint32_t count, NameCase nameCase, const char* text);
void writeCode(Kind kind, void* at, uint32_t code);
void reportRefusedName(const char* key, const char* name);
}  // namespace detail

// Writes a row's value (a default or a temporary's start) where the row's field lives.
template <class R, class Tm>
void assign(const ConfigKey<R, Tm>& row, void* at) {
    detail::assign(row.field.kind, row.value, at);
}

// Every default of the table's record fields, in table order.
template <class R, class Tm>
void assignDefaults(ArrayView<const ConfigKey<R, Tm>> rows, R& cfg) {
    Tm unused{};
    for (const ConfigKey<R, Tm>& row : rows) {
        if (row.hasValue && row.field.target == Target::Record) assign(row, row.field.at(cfg, unused));
    }
}

// One key read outside any table, as a row of its kind and storing reads it.
template <class T>
ParseResult readOne(const ConfigNode& node, const char* key, T& value, Stored stored = Stored::AsRead,
                    const char* help = nullptr) {
    return detail::read(ConfigKeyReader(node), key, KindOf<T>::value, stored, nullptr, help, &value);
}

// Every key in read order, below node. False at the first key whose value is
// present but unparsable (unless it never fails) or refused, whose name the key
// does not accept, that is required but absent, or whose handling says so: the
// record then keeps what was written before it.
template <class R, class Tm>
bool read(const ConfigNode& node, ArrayView<const ConfigKey<R, Tm>> rows, R& cfg, Tm& temporaries) {
    const ConfigKeyReader reader(node);
    ParseResult previous = ParseResult::NotFound;
    for (const ConfigKey<R, Tm>& row : rows) {
        if (row.key == nullptr) continue;
        if (!detail::isDue(row.condition, previous)) {
            previous = ParseResult::NotFound;
            continue;
        }
        void* at = row.field.at(cfg, temporaries);
        if (row.field.target == Target::Temporary && row.hasValue) assign(row, at);
        const ParseResult result =
            detail::read(reader, row.key, row.field.kind, row.stored, row.acceptance, row.help, at);
        if (result == ParseResult::ParseError && row.failsOnParseError) return false;
        if (result == ParseResult::NotFound && row.required) return false;
        const Reading<R, Tm> reading{cfg, temporaries, row.field, at, result};
        if (row.enumeration && (row.enumeration->applied == NameApplied::Always || reading.wasRead())) {
            const Enumeration<R, Tm>& names = *row.enumeration;
            const char* name = static_cast<const String*>(at)->c_str();
            const uint32_t found = detail::findName(names.names, names.count, names.nameCase, name);
            if (found < names.count) {
                detail::writeCode(names.code.kind, names.code.at(cfg, temporaries), names.names[found].code);
            } else if (names.unknown == UnknownName::FailsRead) {
                detail::reportRefusedName(row.key, name);
                return false;
            }
        }
        if (row.handling && !row.handling(reading)) return false;
        previous = result;
    }
    return true;
}

// A record whose keys all have fields of their own, read as above.
template <class R, size_t N>
bool read(const ConfigNode& node, const ConfigKey<R, NoTemporaries> (&table)[N], R& cfg) {
    NoTemporaries none;
    return read(node, rows(table), cfg, none);
}

}  // namespace ConfigKeyTable
}  // namespace Common
}  // namespace AR

#endif
