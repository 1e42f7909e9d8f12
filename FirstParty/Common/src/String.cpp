#include "AR/Common/String.h"

#include "AR/Common/LogError.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

namespace AR {
namespace Common {

static_assert(sizeof(uint32_t) * 2 == 8, "the representation header is two 32-bit words");

String::NullRep String::nullrep_ = {{0, 0}, {0}};

namespace {
// Sizes stay below npos so that npos keeps meaning "not found" and "the rest".
const uint64_t kMaxSize = 0xFFFFFFFEu;
}  // namespace

String::Rep* String::makeRep(size_type capacity) {
    char* block = new char[sizeof(Rep) + static_cast<size_t>(capacity) + 1];
    Rep* rep = new (block) Rep;
    rep->size = 0;
    rep->capacity = capacity;
    return rep;
}

void String::freeRep(Rep* rep) {
    if (rep != nullRep()) delete[] reinterpret_cast<char*>(rep);
}

void String::init(size_type size, size_type capacity) {
    if (capacity == 0) {
        rep_ = nullRep();
        return;
    }
    rep_ = makeRep(capacity);
    rep_->size = size;
    data()[size] = 0;
}

String::String() : rep_(nullRep()) {}

String::String(const char* text) : rep_(nullRep()) {
    if (text) assign(text, static_cast<size_type>(strlen(text)));
}

String::String(const char* text, size_type length) : rep_(nullRep()) {
    if (text) assign(text, length);
}

String::String(const String& other) {
    init(other.rep_->size, other.rep_->size);
    if (other.rep_->size) memcpy(data(), other.c_str(), other.rep_->size);
}

String::~String() { freeRep(rep_); }

void String::quit() {
    freeRep(rep_);
    rep_ = nullRep();
}

String& String::operator=(const String& other) {
    if (this != &other) assign(other.c_str(), other.length());
    return *this;
}

String& String::operator=(const char* text) {
    if (!text) return assign("", 0);
    return assign(text, static_cast<size_type>(strlen(text)));
}

void String::reserve(size_type capacity) {
    if (capacity <= rep_->capacity) return;
    Rep* rep = makeRep(capacity);
    rep->size = rep_->size;
    memcpy(chars(rep), c_str(), static_cast<size_t>(rep_->size) + 1);
    freeRep(rep_);
    rep_ = rep;
}

String& String::assign(const char* text, size_type length) {
    const uint64_t capacity = rep_->capacity;
    if (length <= capacity && capacity <= 3 * (static_cast<uint64_t>(length) + 8)) {
        // The shared empty representation is never written; it only gets here for length 0.
        if (rep_ == nullRep()) return *this;
        if (length) memmove(data(), text, length);
        rep_->size = length;
        data()[length] = 0;
        return *this;
    }
    Rep* old = rep_;
    init(length, length);
    if (length) memcpy(data(), text, length);
    freeRep(old);
    return *this;
}

String& String::append(const char* text, size_type length) {
    if (length == 0) return *this;
    const uint64_t newSize = static_cast<uint64_t>(rep_->size) + length;
    AR_ASSERT(newSize <= kMaxSize);
    if (newSize > kMaxSize) return *this;
    if (newSize > rep_->capacity) {
        uint64_t capacity = newSize + rep_->capacity;
        if (capacity > kMaxSize) capacity = kMaxSize;
        // The text may lie inside this string: copy it before the old block goes.
        Rep* rep = makeRep(static_cast<size_type>(capacity));
        memcpy(chars(rep), c_str(), rep_->size);
        memcpy(chars(rep) + rep_->size, text, length);
        rep->size = static_cast<size_type>(newSize);
        chars(rep)[newSize] = 0;
        freeRep(rep_);
        rep_ = rep;
        return *this;
    }
    memmove(data() + rep_->size, text, length);
    rep_->size = static_cast<size_type>(newSize);
    data()[newSize] = 0;
    return *this;
}

String& String::append(size_type count, char c) {
    if (count == 0) return *this;
    const uint64_t newSize = static_cast<uint64_t>(rep_->size) + count;
    AR_ASSERT(newSize <= kMaxSize);
    if (newSize > kMaxSize) return *this;
    if (newSize > rep_->capacity) {
        uint64_t capacity = newSize + rep_->capacity;
        if (capacity > kMaxSize) capacity = kMaxSize;
        reserve(static_cast<size_type>(capacity));
    }
    memset(data() + rep_->size, c, count);
    rep_->size = static_cast<size_type>(newSize);
    data()[newSize] = 0;
    return *this;
}

String& String::append(const String& other) { return append(other.c_str(), other.length()); }

String& String::append(const char* text) {
    if (!text) return *this;
    return append(text, static_cast<size_type>(strlen(text)));
}

String& String::format(const char* format, ...) {
    char buffer[1024];
    buffer[0] = 0;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return assign(buffer, static_cast<size_type>(strlen(buffer)));
}

String::size_type String::find(const String& s) const {
    const char* found = strstr(c_str(), s.c_str());
    return found ? static_cast<size_type>(found - c_str()) : npos;
}

String::size_type String::find(char c, size_type from) const {
    if (from >= rep_->size) return npos;
    const void* found = memchr(c_str() + from, c, rep_->size - from);
    return found ? static_cast<size_type>(static_cast<const char*>(found) - c_str()) : npos;
}

String::size_type String::rfind(char c, size_type) const {
    const char* text = c_str();
    for (size_type i = rep_->size; i > 0; --i) {
        if (text[i - 1] == c) return i - 1;
    }
    return npos;
}

String String::substr(size_type position, size_type count) const {
    if (position >= rep_->size) return String();
    const size_type rest = rep_->size - position;
    if (count > rest) count = rest;
    return String(c_str() + position, count);
}

unsigned int String::replace(const String& what, const String& with) {
    if (what.length() == 0) return 0;
    String remainder(*this);
    String result;
    unsigned int count = 0;
    for (size_type i = remainder.find(what); i != npos; i = remainder.find(what)) {
        result.append(remainder.c_str(), i);
        result.append(with.c_str(), with.length());
        remainder = remainder.substr(i + what.length());
        ++count;
    }
    result.append(remainder.c_str(), remainder.length());
    *this = result;
    return count;
}

void String::resize(size_type n, char c) {
    if (n > rep_->size) {
        append(n - rep_->size, c);
        return;
    }
    if (rep_ == nullRep()) return;
    rep_->size = n;
    data()[n] = 0;
}

uint32_t String::hash() const {
    const size_type n = rep_->size;
    if (n == 0) return 0;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(c_str());
    uint32_t x = (static_cast<uint32_t>(text[0]) * 128u) * 1000003u;
    x ^= text[0];
    for (size_type i = 1; i < n; ++i) x = (x * 1000003u) ^ text[i];
    x ^= n;
    return x == 0xFFFFFFFFu ? 0xFFFFFFFEu : x;
}

char String::operator[](size_type index) const {
    AR_ASSERT(index < length());
    if (index >= length()) return 0;
    return c_str()[index];
}

bool String::operator==(const String& other) const { return strcmp(c_str(), other.c_str()) == 0; }

bool String::operator<(const String& other) const { return strcmp(c_str(), other.c_str()) < 0; }

String operator+(const String& left, const String& right) {
    String result;
    result.reserve(left.length() + right.length());
    result.append(left.c_str(), left.length());
    result.append(right.c_str(), right.length());
    return result;
}

String operator+(const String& left, const char* right) {
    const String::size_type rightLength = right ? static_cast<String::size_type>(strlen(right)) : 0;
    String result;
    result.reserve(left.length() + rightLength);
    result.append(left.c_str(), left.length());
    result.append(right, rightLength);
    return result;
}

String operator+(const char* left, const String& right) {
    const String::size_type leftLength = left ? static_cast<String::size_type>(strlen(left)) : 0;
    String result;
    result.reserve(leftLength + right.length());
    result.append(left, leftLength);
    result.append(right.c_str(), right.length());
    return result;
}

}  // namespace Common
}  // namespace AR
