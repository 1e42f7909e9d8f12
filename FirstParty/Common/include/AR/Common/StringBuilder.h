// A growable, NUL-terminated character buffer with typed and formatted appends.
// Its buffer comes straight from the platform heap; every append returns the
// builder itself.
#ifndef AR_COMMON_STRINGBUILDER_H
#define AR_COMMON_STRINGBUILDER_H

#include <cstdint>

namespace AR {
namespace Common {

class StringBuilder {
public:
    typedef uint32_t size_type;

    explicit StringBuilder(size_type initialCapacity = 16);
    ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    StringBuilder& append(char c);
    // A length of 0 appends the whole NUL-terminated text.
    StringBuilder& append(const char* text, size_type length = 0);
    StringBuilder& append(int value, const char* format = 0);
    StringBuilder& append(float value, const char* format = 0);
    StringBuilder& append(double value, const char* format = 0);
    StringBuilder& append(bool value, bool upperCase);
    StringBuilder& appendFormated(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Doubles the capacity until it holds `needed` bytes and moves the text into a
    // new buffer of that capacity; false (builder unchanged) when that fails.
    bool grow(size_type needed);

    // Empties the text; the buffer is kept.
    void clear() {
        length = 0;
        if (buffer) buffer[0] = 0;
    }

    const char* getText() const { return buffer; }
    size_type getLength() const { return length; }
    size_type getCapacity() const { return capacity; }

private:
    StringBuilder& appendChars(const char* text, size_type count);
    StringBuilder& appendNumberBuffer();

    char* buffer;
    char numberBuffer[128];
    size_type length;
    size_type capacity;
};

}  // namespace Common
}  // namespace AR

#endif
