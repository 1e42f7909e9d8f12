// The library's own run-time type tag, for classes that need type tests without
// the language's type information. A class's tag is the address of a constant
// string holding its name; a derived class overrides getType, getTypeName and
// isOfType and answers for its own tag and those of its bases.
#ifndef AR_COMMON_BASETYPE_H
#define AR_COMMON_BASETYPE_H

namespace AR {
namespace Common {

class BaseType {
public:
    virtual ~BaseType();

    static const void* getClassType();
    static const char* getClassTypeName();

    virtual const void* getType() const;
    virtual const char* getTypeName() const;
    // The base answers only for its own tag.
    virtual bool isOfType(const void* tag) const;
};

}  // namespace Common
}  // namespace AR

#endif
