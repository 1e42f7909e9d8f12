// The tracking library's own string: one pointer to a heap representation
// (size, capacity, characters). Every empty string shares one static
// representation, so empty strings cost no allocation to make, copy or destroy.
#ifndef AR_COMMON_STRING_H
#define AR_COMMON_STRING_H

#include <cstdint>

namespace AR {
namespace Common {

class StringTool;

class String {
public:
    typedef uint32_t size_type;
    static constexpr size_type npos = 0xFFFFFFFFu;

    String();
    String(const char* text);
    String(const char* text, size_type length);
    String(const String& other);
    ~String();

    String& operator=(const String& other);
    String& operator=(const char* text);

    void reserve(size_type capacity);
    String& assign(const char* text, size_type length);
    String& append(const char* text, size_type length);
    String& append(size_type count, char c);
    String& append(const String& other);
    String& append(const char* text);
    String& format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    size_type find(const String& s) const;
    size_type find(char c, size_type from = 0) const;
    size_type rfind(char c, size_type from = npos) const;
    String substr(size_type position, size_type count = npos) const;
    unsigned int replace(const String& what, const String& with);
    void resize(size_type n, char c = '\0');
    void quit();
    uint32_t hash() const;

    // An index at or past the length is reported and yields 0: the caller must not pass one.
    char operator[](size_type index) const;

    size_type length() const { return rep_->size; }
    size_type size() const { return rep_->size; }
    size_type capacity() const { return rep_->capacity; }
    bool empty() const { return rep_->size == 0; }
    const char* c_str() const { return chars(rep_); }

    bool operator==(const String& other) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator<(const String& other) const;

private:
    friend class StringTool;

    // The characters (capacity + 1 bytes) follow the header in the same block.
    struct Rep {
        size_type size;
        size_type capacity;
    };
    struct NullRep {
        Rep header;
        char text[1];
    };

    static char* chars(Rep* rep) { return reinterpret_cast<char*>(rep) + sizeof(Rep); }
    static const char* chars(const Rep* rep) { return reinterpret_cast<const char*>(rep) + sizeof(Rep); }
    static Rep* nullRep() { return &nullrep_.header; }
    static Rep* makeRep(size_type capacity);
    static void freeRep(Rep* rep);
    void init(size_type size, size_type capacity);
    char* data() { return chars(rep_); }

    static NullRep nullrep_;
    Rep* rep_;
};

String operator+(const String& left, const String& right);
String operator+(const String& left, const char* right);
String operator+(const char* left, const String& right);

}  // namespace Common
}  // namespace AR

#endif
