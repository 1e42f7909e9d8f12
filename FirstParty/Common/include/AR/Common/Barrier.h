// A barrier for a fixed number of parties: each wait() returns when the last party
// has arrived (or when unWaitAll() releases the waiters early). Reusable.
#ifndef AR_COMMON_BARRIER_H
#define AR_COMMON_BARRIER_H

#include <cstdint>
#include <memory>

namespace AR {
namespace Common {

class Barrier {
public:
    Barrier();
    ~Barrier();
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;

    void wait();
    // Releases every waiter now; the count of waiting parties is left as it is.
    void unWaitAll();

    // Owners set this before the first wait().
    uint32_t numParties;

private:
    struct Sync;
    uint32_t numWaiting_;
    std::unique_ptr<Sync> sync_;
};

}  // namespace Common
}  // namespace AR

#endif
