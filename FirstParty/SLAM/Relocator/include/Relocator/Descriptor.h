// The relocator's descriptor: 36 signed bytes from vslDescriptor17x17u8To36s8
// with their inverse norm.
#ifndef RELOCATOR_DESCRIPTOR_H
#define RELOCATOR_DESCRIPTOR_H

#include "AR/CV/DescriptorChar.h"

namespace Relocator {

typedef AR::CV::DescriptorChar<36, float, float> Descriptor;
static_assert(sizeof(Descriptor) == 40, "36 bytes and a float");

}  // namespace Relocator

#endif
