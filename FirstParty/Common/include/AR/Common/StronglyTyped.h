// A number with a type of its own: TAG is an empty type, so ids of different kinds
// never convert into each other. Comparison, equality and copying act on the value.
#ifndef AR_COMMON_STRONGLYTYPED_H
#define AR_COMMON_STRONGLYTYPED_H

#include <cstdint>

namespace AR {
namespace Common {

template <class T, class TAG, class = int>
class StronglyTyped {
public:
    typedef T value_type;

    constexpr StronglyTyped() : value() {}
    explicit constexpr StronglyTyped(T v) : value(v) {}

    constexpr T get() const { return value; }
    explicit constexpr operator T() const { return value; }

    constexpr bool operator==(const StronglyTyped& other) const { return value == other.value; }
    constexpr bool operator!=(const StronglyTyped& other) const { return value != other.value; }
    constexpr bool operator<(const StronglyTyped& other) const { return value < other.value; }
    constexpr bool operator<=(const StronglyTyped& other) const { return value <= other.value; }
    constexpr bool operator>(const StronglyTyped& other) const { return value > other.value; }
    constexpr bool operator>=(const StronglyTyped& other) const { return value >= other.value; }

private:
    T value;
};

// The plain value behind an id, whether it is a StronglyTyped or a plain integer.
template <class T>
constexpr T idValue(T value) {
    return value;
}
template <class T, class TAG, class I>
constexpr T idValue(const StronglyTyped<T, TAG, I>& id) {
    return id.get();
}

// The plain value type behind an id type.
template <class T>
struct IdValueType {
    typedef T type;
};
template <class T, class TAG, class I>
struct IdValueType<StronglyTyped<T, TAG, I> > {
    typedef T type;
};

// The hash of an id used as a table key: the id's value itself.
struct StronglyTypedHash {
    template <class ID>
    uint32_t operator()(const ID& id) const {
        return static_cast<uint32_t>(idValue(id));
    }
};

}  // namespace Common
}  // namespace AR

#endif
