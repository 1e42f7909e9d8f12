// A module of the tests' own whose static object starts a thread and joins it in its
// destructor, as a library's worker pools do when it is unloaded: the thread starts
// while the loader holds its lock for the unload.
#include "zorb.h"

namespace {

void nothing(void*) {}

struct JoinsAtUnload {
    JoinsAtUnload() = default;
    JoinsAtUnload(const JoinsAtUnload&) = delete;
    JoinsAtUnload& operator=(const JoinsAtUnload&) = delete;
    ~JoinsAtUnload() {
        zorb_thread_t id = 0;
        if (zorb_thread_create(&id, nullptr, nothing, nullptr) == ZORB_EOK) zorb_thread_join(id, nullptr);
    }
};

JoinsAtUnload g_joinsAtUnload;

}  // namespace
