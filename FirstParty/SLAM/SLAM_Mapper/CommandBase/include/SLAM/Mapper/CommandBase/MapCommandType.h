// The run-time type of a map command without the language's type information:
// a class's tag is the address of the one constant string holding its name, and
// each class answers isOfType for its own tag before asking its parent. A
// command class declares the four operations with the first macro in its class
// body and defines them with the second in its source, inside namespace
// SLAM::Mapper.
#ifndef SLAM_MAPPER_MAPCOMMANDTYPE_H
#define SLAM_MAPPER_MAPCOMMANDTYPE_H

#define SLAM_MAPPER_DECLARE_TYPE                 \
    static const void* getClassType();           \
    static const char* getClassTypeName();       \
    const void* getType() const override;        \
    const char* getTypeName() const override;    \
    bool isOfType(const void* tag) const override

// The name string is an array, not a literal, so that its address is its own.
#define SLAM_MAPPER_DEFINE_TYPE(CLASS, PARENT)                                                        \
    namespace {                                                                                       \
    const char k##CLASS##TypeName[] = #CLASS;                                                         \
    }                                                                                                 \
    const void* CLASS::getClassType() { return k##CLASS##TypeName; }                                  \
    const char* CLASS::getClassTypeName() { return k##CLASS##TypeName; }                              \
    const void* CLASS::getType() const { return k##CLASS##TypeName; }                                 \
    const char* CLASS::getTypeName() const { return k##CLASS##TypeName; }                             \
    bool CLASS::isOfType(const void* tag) const { return tag == k##CLASS##TypeName || PARENT::isOfType(tag); }

#endif
