// Binary records of the library's own formats on standard byte streams. A record
// is framed by the check code 0x3021 before and after its fields; fields are
// little-endian raw bytes (a bool is one byte), fixed-size vectors and matrices
// their elements in order, an AR::Common::Vector a signed 32-bit count and the
// elements (records framed), an AR::Common::FlatMap a signed 32-bit count and,
// per entry in map order, the key's raw bytes and the value's framed record.
//
// A record type T provides its fields through an explicit specialisation of
// IOHelpers::readWrite<T> (declared in namespace AR::Common::IOHelpers before the
// first use), or specialises IO<T> as a whole. Inside it, every field goes
// through IOHelpers::readWrite again: plain fields are handled here, nested
// records inline through their own readWrite, or framed through IO.
#ifndef AR_COMMON_IO_H
#define AR_COMMON_IO_H

#include "AR/Common/FlatMap.h"
#include "AR/Common/LogError.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace AR {
namespace Common {

template <class T>
class IO;

namespace IOHelpers {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are stored as raw little-endian bytes");

constexpr uint16_t CHECK_CODE = 0x3021;

// Raw bytes; the count the stream took or gave (0 after a failure).
size_t writeBytes(std::ostream& out, const void* bytes, size_t count);
size_t readBytes(std::istream& in, void* bytes, size_t count);
// Bytes between the read position and the end, or -1 when the stream cannot
// tell. Leaves the position and the stream's state as they were.
int64_t bytesLeft(std::istream& in);
// How many of count items to make room for before reading them: all when the
// bytes left can hold them, none when the stream cannot tell (such streams are
// read item by item up to their end), and -1 with the stream's fail state when
// the bytes left cannot hold them.
int64_t itemsToReserve(std::istream& in, int32_t count, size_t minBytesPerItem);
// The error line of a record whose check codes are wrong.
void logCorruptRecord(const char* typeName, unsigned int startCode, unsigned int endCode);

// The name a record type goes by in that line. Formats whose messages name
// their records specialise it; any other type is named by the compiler.
template <class T>
struct RecordName {
    static const char* get() { return typeid(T).name(); }
};

// The encoding of one field type: write, read, and the fewest bytes an item
// can take (what bounds counts read from a stream).
template <class T, class Enable = void>
struct Field {
    static constexpr bool plain = false;
    static constexpr size_t minBytes = 4;
    static size_t write(std::ostream& out, const T& value) { return IO<T>::write(out, value); }
    static size_t read(std::istream& in, T& value) { return IO<T>::read(in, value); }
};

template <class T>
struct Field<T, typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value>::type> {
    static constexpr bool plain = true;
    static constexpr size_t minBytes = sizeof(T);
    static size_t write(std::ostream& out, const T& value) { return writeBytes(out, &value, sizeof(T)); }
    static size_t read(std::istream& in, T& value) {
        T item = T();
        const size_t n = readBytes(in, &item, sizeof(T));
        if (n == sizeof(T)) value = item;
        return n;
    }
};

template <>
struct Field<bool> {
    static constexpr bool plain = true;
    static constexpr size_t minBytes = 1;
    static size_t write(std::ostream& out, const bool& value) {
        const uint8_t byte = value ? 1 : 0;
        return writeBytes(out, &byte, 1);
    }
    static size_t read(std::istream& in, bool& value) {
        uint8_t byte = 0;
        const size_t n = readBytes(in, &byte, 1);
        if (n == 1) value = byte != 0;
        return n;
    }
};

template <class F, int N>
struct Field<AR::Math::Vector<F, N>, typename std::enable_if<(N > 0)>::type> {
    static constexpr bool plain = true;
    static constexpr size_t minBytes = N * Field<F>::minBytes;
    static size_t write(std::ostream& out, const AR::Math::Vector<F, N>& value) {
        size_t n = 0;
        for (size_t i = 0; i < size_t(N); ++i) n += Field<F>::write(out, value.getItem(i));
        return n;
    }
    static size_t read(std::istream& in, AR::Math::Vector<F, N>& value) {
        size_t n = 0;
        for (size_t i = 0; i < size_t(N) && in; ++i) n += Field<F>::read(in, value.getItem(i));
        return n;
    }
};

template <class F, int R, int C>
struct Field<AR::Math::Matrix<F, R, C>, typename std::enable_if<(R > 0 && C > 0)>::type> {
    static constexpr bool plain = true;
    static constexpr size_t minBytes = R * C * Field<F>::minBytes;
    static size_t write(std::ostream& out, const AR::Math::Matrix<F, R, C>& value) {
        size_t n = 0;
        for (size_t r = 0; r < size_t(R); ++r) {
            for (size_t c = 0; c < size_t(C); ++c) n += Field<F>::write(out, value.getItem(r, c));
        }
        return n;
    }
    static size_t read(std::istream& in, AR::Math::Matrix<F, R, C>& value) {
        size_t n = 0;
        for (size_t r = 0; r < size_t(R); ++r) {
            for (size_t c = 0; c < size_t(C) && in; ++c) n += Field<F>::read(in, value.getItem(r, c));
        }
        return n;
    }
};

template <class U, class G, class A>
struct Field<AR::Common::Vector<U, G, A>> {
    typedef AR::Common::Vector<U, G, A> Items;
    static constexpr bool plain = true;
    static constexpr size_t minBytes = 4;
    static size_t write(std::ostream& out, const Items& items) {
        size_t n = Field<int32_t>::write(out, static_cast<int32_t>(items.size()));
        for (const U& item : items) n += Field<U>::write(out, item);
        return n;
    }
    // The items read in full; a count the stream cannot hold allocates nothing.
    static size_t read(std::istream& in, Items& items) {
        int32_t count = 0;
        size_t n = Field<int32_t>::read(in, count);
        items.clear();
        if (!in || count <= 0) return n;
        const int64_t room = itemsToReserve(in, count, Field<U>::minBytes);
        if (room < 0) return n;
        items.reserve(static_cast<uint32_t>(room));
        for (int32_t i = 0; i < count; ++i) {
            U item = U();
            n += Field<U>::read(in, item);
            if (!in) break;
            items.push_back(item);
        }
        return n;
    }
};

template <class K, class V, class H>
struct Field<AR::Common::FlatMap<K, V, H>> {
    typedef AR::Common::FlatMap<K, V, H> Map;
    static_assert(std::is_trivially_copyable<K>::value, "keys are stored as their raw bytes");
    static constexpr bool plain = true;
    static constexpr size_t minBytes = 4;
    static size_t write(std::ostream& out, const Map& map) {
        size_t n = Field<int32_t>::write(out, static_cast<int32_t>(map.size()));
        for (const auto& entry : map) {
            n += writeBytes(out, &entry.first, sizeof(K));
            n += IO<V>::write(out, entry.second);
        }
        return n;
    }
    static size_t read(std::istream& in, Map& map) {
        map.clear();
        int32_t count = 0;
        size_t n = Field<int32_t>::read(in, count);
        if (!in || count <= 0 || itemsToReserve(in, count, sizeof(K) + 4) < 0) return n;
        for (int32_t i = 0; i < count; ++i) {
            K key = K();
            n += readBytes(in, &key, sizeof(K));
            V value = V();
            n += IO<V>::read(in, value);
            if (!in) break;
            map.insert(std::make_pair(key, value));
        }
        return n;
    }
};

// Both directions of one field or record: writes source when out is set, else
// reads into target from in. Record types specialise it; this definition
// covers the plain field types.
template <class T>
unsigned readWrite(std::istream* in, std::ostream* out, T* target, const T* source) {
    static_assert(Field<T>::plain, "a record type specialises IOHelpers::readWrite or IO");
    if (out) {
        AR_ASSERT(source!=0);
        return source ? static_cast<unsigned>(Field<T>::write(*out, *source)) : 0;
    }
    AR_ASSERT(in!=0 && target!=0);
    return in && target ? static_cast<unsigned>(Field<T>::read(*in, *target)) : 0;
}

}  // namespace IOHelpers

// The framed form of a record: check code, fields, check code.
template <class T>
class IO {
public:
    static size_t write(std::ostream& out, const T& record) {
        size_t n = IOHelpers::Field<uint16_t>::write(out, IOHelpers::CHECK_CODE);
        n += IOHelpers::readWrite<T>(0, &out, 0, &record);
        n += IOHelpers::Field<uint16_t>::write(out, IOHelpers::CHECK_CODE);
        return n;
    }

    // The bytes read; 0, with the stream's fail state set, when either check
    // code is wrong (which includes a record cut short).
    static size_t read(std::istream& in, T& record) {
        const uint16_t errchkcode = IOHelpers::CHECK_CODE;
        uint16_t errchkcode_start_read = 0;
        uint16_t errchkcode_end_read = 0;
        size_t n = IOHelpers::Field<uint16_t>::read(in, errchkcode_start_read);
        n += IOHelpers::readWrite<T>(&in, 0, &record, 0);
        n += IOHelpers::Field<uint16_t>::read(in, errchkcode_end_read);
        if (errchkcode == errchkcode_start_read && errchkcode == errchkcode_end_read) return n;
        IOHelpers::logCorruptRecord(IOHelpers::RecordName<T>::get(), errchkcode_start_read, errchkcode_end_read);
        AR_ASSERT(errchkcode == errchkcode_start_read && errchkcode == errchkcode_end_read);
        in.setstate(std::ios_base::failbit);
        return 0;
    }
};

// The text form of an id in the text map files: one blank-delimited word.
std::ostream& operator<<(std::ostream& out, const RuntimeUniqueStringId& id);
std::istream& operator>>(std::istream& in, RuntimeUniqueStringId& id);

}  // namespace Common
}  // namespace AR

#endif
