// A lock-free stack of intrusive nodes. A node is any object whose first word
// links to the next node while it is on the stack; the stack is one word holding
// the top node or 0. Nodes are never freed while on a stack. Every change of the
// head is a load-locked / store-conditional pair, so a node that is popped and
// pushed again between another thread's load and store makes that store fail.
#ifndef AR_COMMON_TESSELLIFO_H
#define AR_COMMON_TESSELLIFO_H

#include "zorb_pool.h"

#include <cstdint>

namespace AR {
namespace Common {

// The head of a stack: the top node's address, or 0 when empty.
typedef uint64_t tessel_lifo_t;
static_assert(sizeof(void*) <= sizeof(tessel_lifo_t), "a node address must fit the head word");

// The link may be the first word of any object type. A popper may read it while
// the thread that popped the node first rewrites it (that popper's store then
// fails), so the word is accessed atomically.
typedef uintptr_t __attribute__((may_alias)) tessel_lifo_link;

inline void tessel_lifo_push(volatile tessel_lifo_t* head, void* node) {
    for (;;) {
        const tessel_lifo_t top = zorb_atomic_load_locked64(head);
        __atomic_store_n(static_cast<tessel_lifo_link*>(node), static_cast<uintptr_t>(top), __ATOMIC_RELAXED);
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
        const uintptr_t link = __atomic_load_n(static_cast<tessel_lifo_link*>(node), __ATOMIC_RELAXED);
        if (zorb_atomic_store_conditional64(head, static_cast<tessel_lifo_t>(link))) return node;
    }
}

}  // namespace Common
}  // namespace AR

#endif
