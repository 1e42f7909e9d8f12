#include "AR/Common/BaseType.h"

namespace AR {
namespace Common {

namespace {
// An array, not a literal: its address is the tag and must not be shared.
const char kBaseTypeName[] = "BaseType";
}  // namespace

BaseType::~BaseType() {}

const void* BaseType::getClassType() { return kBaseTypeName; }

const char* BaseType::getClassTypeName() { return kBaseTypeName; }

const void* BaseType::getType() const { return kBaseTypeName; }

const char* BaseType::getTypeName() const { return kBaseTypeName; }

bool BaseType::isOfType(const void* tag) const { return tag == kBaseTypeName; }

}  // namespace Common
}  // namespace AR
