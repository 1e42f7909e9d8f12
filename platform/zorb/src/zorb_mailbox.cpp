/*
 * Passes 64-bit values between threads through bounded first-in, first-out mailboxes, found by id
 * or by name. A send never waits for room, while a receive blocks until a value arrives or the
 * mailbox is deleted. One registry holds the live mailboxes under one mutex, and its single
 * condition serves the receivers of all of them.
 */
#include "zorb_mailbox.h"

#include "zorb.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Mailbox {
    uint64_t id = 0;
    char name[ZORB_MAILBOX_NAME_SIZE] = {};
    uint32_t depth = 1;
    std::deque<uint64_t> values;
    // Tells blocked receivers to give up. Their shared pointer keeps the mailbox alive after it
    // has left the registry.
    bool deleted = false;
    int receivers = 0;
};

// One lock over every mailbox: traffic is a few values per camera frame.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, std::shared_ptr<Mailbox>> live;  // by id, so the oldest of a name comes first
    uint64_t nextId = 1;
};

Registry& registry() {
    // Never destroyed: listener threads may still receive while the process exits.
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<Mailbox> findLocked(Registry& r, uint64_t id) {
    auto it = r.live.find(id);
    return it == r.live.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

uint64_t zorb_mailbox_create(const char* name, uint32_t depth) {
    if (!name) return 0;
    auto box = std::make_shared<Mailbox>();
    // Copies the full fixed size, so the caller's name must be that long. Lookup compares the same
    // bytes, including those after a terminator.
    std::memcpy(box->name, name, ZORB_MAILBOX_NAME_SIZE);
    // A depth of 0 becomes 1: a second send then fails until the first value is taken.
    box->depth = depth == 0 ? 1 : depth;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    box->id = r.nextId++;
    r.live.emplace(box->id, box);
    return box->id;
}

uint64_t zorb_mailbox_get_id(const char* name) {
    if (!name) return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.live)
        if (std::memcmp(entry.second->name, name, ZORB_MAILBOX_NAME_SIZE) == 0) return entry.first;
    return 0;
}

int zorb_mailbox_send(uint64_t id, uint32_t /*flags*/, uint64_t value) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::shared_ptr<Mailbox> box = findLocked(r, id);
        if (!box || box->values.size() >= box->depth) return ZORB_EFAILED;
        box->values.push_back(value);
    }
    // Wakes all receivers, since waking just one might pick a thread that waits on another
    // mailbox.
    r.changed.notify_all();
    return ZORB_EOK;
}

int zorb_mailbox_receive(uint64_t id, uint64_t* value) {
    if (!value) return ZORB_EINVALID;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::shared_ptr<Mailbox> box = findLocked(r, id);
    if (!box) return ZORB_EFAILED;
    ++box->receivers;
    // The wait releases the registry lock, so sends and deletes can proceed. Receivers of other
    // mailboxes wake too, find their own condition false and sleep again.
    r.changed.wait(lock, [&] { return box->deleted || !box->values.empty(); });
    --box->receivers;
    if (box->deleted) return ZORB_EFAILED;
    *value = box->values.front();
    box->values.pop_front();
    return ZORB_EOK;
}

int zorb_mailbox_delete(uint64_t id) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.live.find(id);
        if (it == r.live.end()) return ZORB_EFAILED;
        // Set under the lock before the entry is erased, so a woken receiver sees the deletion.
        // Values still queued are discarded.
        it->second->deleted = true;
        it->second->values.clear();
        r.live.erase(it);
    }
    r.changed.notify_all();
    return ZORB_EOK;
}

int zorb_host_mailbox_count(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<int>(r.live.size());
}

int zorb_host_mailbox_receivers(uint64_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<Mailbox> box = findLocked(r, id);
    return box ? box->receivers : 0;
}

int zorb_host_mailbox_queued(uint64_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<Mailbox> box = findLocked(r, id);
    // An unknown id gives -1, which sets it apart from an empty mailbox.
    return box ? static_cast<int>(box->values.size()) : -1;
}

}  // extern "C"
