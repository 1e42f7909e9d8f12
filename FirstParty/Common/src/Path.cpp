#include "AR/Common/Path.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cstring>

namespace AR {
namespace Common {

struct Path::Record {
    String text;
    uint8_t type;
};

namespace {

// Position of the last separator of either style; 0 when there is none, which
// also covers a single leading separator ("/name" has no folder).
String::size_type lastSeparator(const String& text) {
    const String::size_type backslash = text.rfind('\\');
    const String::size_type slash = text.rfind('/');
    const String::size_type b = backslash == String::npos ? 0 : backslash;
    const String::size_type s = slash == String::npos ? 0 : slash;
    return b > s ? b : s;
}

}  // namespace

Path::Path() : record(new Record{String(), FILE_SYSTEM}) {}

Path::Path(const char* nPath, TYPE type) : record(new Record{String(), FILE_SYSTEM}) {
    AR_ASSERT(nPath);
    set(nPath, type);
}

Path::Path(const String& nPath, TYPE type) : record(new Record{nPath, type}) {}

Path::Path(const Path& other) : record(new Record{other.record->text, other.record->type}) {}

Path::Path(const Path& base, const char* tail) : Path(base) { append(tail); }

Path::Path(const Path& base, const String& tail) : Path(base) { append(tail); }

Path::Path(const Path& base, const Path& tail) : Path(base) { append(tail.getFull()); }

Path::~Path() { delete record; }

Path& Path::operator=(const Path& other) {
    if (this == &other) return *this;
    record->text = other.record->text;
    record->type = other.record->type;
    return *this;
}

void Path::set(const char* nPath, TYPE type) {
    AR_ASSERT(nPath != nullptr);
    if (nPath == nullptr) {
        AR_LOG_ERROR("Trying to set Path to null string.");
        return;
    }
    record->text = nPath;
    record->type = type;
}

void Path::set(const String& nPath, TYPE type) {
    record->text = nPath;
    record->type = type;
}

void Path::append(const char* tail) {
    if (tail) record->text.append(tail);
}

void Path::append(const String& tail) { record->text.append(tail); }

Path::TYPE Path::type() const { return static_cast<TYPE>(record->type); }

void Path::setType(TYPE type) { record->type = type; }

String Path::get() const { return record->text; }

const String& Path::getFull() const { return record->text; }

unsigned int Path::length() const { return record->text.length(); }

bool Path::operator==(const Path& other) const {
    return record->type == other.record->type && record->text.length() == other.record->text.length() &&
           strcmp(record->text.c_str(), other.record->text.c_str()) == 0;
}

void Path::getFolder(String& out, bool withSeparator) const {
    const String::size_type p = lastSeparator(record->text);
    if (p == 0) {
        out = String();
        return;
    }
    out = record->text.substr(0, p);
    // Always '/', whichever separator stood in the text.
    if (withSeparator) out.append("/");
}

void Path::getFileName(String& out) const {
    const String::size_type p = lastSeparator(record->text);
    out = p == 0 ? record->text : record->text.substr(p + 1);
}

void Path::getExtension(String& out) const {
    // Separators are not looked at: "dir.x2/file" has the extension "x2/file".
    const String::size_type dot = record->text.rfind('.');
    out = dot == String::npos ? String() : record->text.substr(dot + 1);
}

void Path::getFileNameWithoutExtension(String& out) const {
    String name;
    getFileName(name);
    const String::size_type dot = name.rfind('.');
    out = dot == String::npos ? name : name.substr(0, dot);
}

void Path::removeExtension(bool keepDot) {
    const String::size_type dot = record->text.rfind('.');
    if (dot == String::npos) return;
    record->text = record->text.substr(0, keepDot ? dot + 1 : dot);
}

void Path::removeLast(bool keepSeparator) {
    const String::size_type p = lastSeparator(record->text);
    if (p == 0) {
        record->text = String();
        return;
    }
    record->text = record->text.substr(0, keepSeparator ? p + 1 : p);
}

}  // namespace Common
}  // namespace AR
