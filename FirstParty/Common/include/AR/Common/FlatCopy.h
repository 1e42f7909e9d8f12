// Bytewise copy of a vector of plain records (element types without owned
// resources only).
#ifndef AR_COMMON_FLATCOPY_H
#define AR_COMMON_FLATCOPY_H

#include "AR/Common/Vector.h"

#include <cstring>

namespace AR {
namespace Common {

template <class T, class G, class A>
void flatCopy(Vector<T, G, A>& destination, const Vector<T, G, A>& source) {
    if (&destination == &source) return;
    destination.numItems = 0;
    if (source.numItems > destination.blockSize) destination.adjustBlock(source.numItems);
    if (source.numItems > destination.blockSize) return;
    if (source.numItems) memcpy(static_cast<void*>(destination.block), static_cast<const void*>(source.block), source.numItems * sizeof(T));
    destination.numItems = source.numItems;
}

}  // namespace Common
}  // namespace AR

#endif
