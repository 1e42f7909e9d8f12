// A lock-free stack of intrusive nodes. A node is any object whose first word
// links to the next node while it is on the stack; the stack is one word holding
// the top node or 0. Nodes are never freed while on a stack. Every change of the
// head is a load-locked / store-conditional pair, so a node that is popped and
// pushed again between another thread's load and store makes that store fail.
#ifndef AR_COMMON_TESSELLIFO_H
#define AR_COMMON_TESSELLIFO_H

#include "zorb_pool.h"

#include <cstdint>
#include <cstring>

namespace AR {
namespace Common {

// The head of a stack: the top node's address, or 0 when empty.
typedef uint64_t tessel_lifo_t;
static_assert(sizeof(void*) <= sizeof(tessel_lifo_t), "a node address must fit the head word");

inline void tessel_lifo_push(volatile tessel_lifo_t* head, void* node) {
    for (;;) {
        const tessel_lifo_t top = zorb_atomic_load_locked64(head);
        // The link may be the first word of any object type, so it is copied bytewise.
        const uintptr_t link = static_cast<uintptr_t>(top);
        std::memcpy(node, &link, sizeof link);
        if (zorb_atomic_store_conditional64(head, static_cast<tessel_lifo_t>(reinterpret_cast<uintptr_t>(node))))
            return;
    }
}

// The former top node, or null when the stack is empty.
inline void* tessel_lifo_pop(volatile tessel_lifo_t* head) {
    for (;;) {
        const tessel_lifo_t top = zorb_atomic_load_locked64(head);
        if (top == 0) return nullptr;
        void* node = reinterpret_cast<void*>(static_cast<uintptr_t>(top));
        uintptr_t link;
        std::memcpy(&link, node, sizeof link);
        if (zorb_atomic_store_conditional64(head, static_cast<tessel_lifo_t>(link))) return node;
    }
}

}  // namespace Common
}  // namespace AR

#endif
