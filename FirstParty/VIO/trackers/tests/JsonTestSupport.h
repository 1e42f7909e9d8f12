// Test support of the JSON result log: a strict reader of one record and the
// lines of a log file.
#ifndef VIO_TESTS_JSONTESTSUPPORT_H
#define VIO_TESTS_JSONTESTSUPPORT_H

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace JsonTest {

// A strict reader of one JSON value: objects, arrays, strings, numbers.
class JsonChecker {
public:
    // Keeps a reference to the text, so the string must outlive the checker. A temporary lives
    // just to the end of the full expression.
    explicit JsonChecker(const std::string& text) : s(text), i(0) {}
    // Anything but white space after the closing brace fails the check. The position is not reset,
    // so use a checker once.
    bool wholeObject() {
        skip();
        if (!object()) return false;
        skip();
        return i == s.size();
    }

private:
    void skip() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Skips white space and consumes the character on a match. On a mismatch it stays in front of
    // the unexpected character, so another form can be tried.
    bool eat(char c) {
        skip();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool string() {
        if (!eat('"')) return false;
        while (i < s.size() && s[i] != '"') ++i;
        // Steps over the closing quote, and returns false if the text ended before one was found.
        return i++ < s.size();
    }
    bool number() {
        skip();
        const size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e' ||
                                s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            ++i;
        // Something must have been read and its last character must be a digit, so "-" and "1."
        // fail.
        return i > start && std::isdigit(static_cast<unsigned char>(s[i - 1]));
    }
    // The first character picks the form, and nested values recurse. Words such as true or null
    // reach number() and fail.
    bool value() {
        skip();
        if (i >= s.size()) return false;
        if (s[i] == '{') return object();
        if (s[i] == '[') return array();
        if (s[i] == '"') return string();
        return number();
    }
    bool array() {
        if (!eat('[')) return false;
        // The empty array is accepted here. After a comma a value is required, so "[1,]" fails.
        if (eat(']')) return true;
        do {
            if (!value()) return false;
        } while (eat(','));
        return eat(']');
    }
    bool object() {
        if (!eat('{')) return false;
        if (eat('}')) return true;
        do {
            if (!string() || !eat(':') || !value()) return false;
        } while (eat(','));
        return eat('}');
    }

    const std::string& s;
    size_t i;
};

// Lines come without their newline, and blank ones are kept. A file that cannot be opened gives an
// empty vector, the same as an empty file.
inline std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace JsonTest

#endif
