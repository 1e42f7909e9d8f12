// A one-slot signal with a remembered state: a signal() given before the wait is
// not lost.
#ifndef AR_COMMON_SYNCHRONIZERWITHSTATE_H
#define AR_COMMON_SYNCHRONIZERWITHSTATE_H

#include <memory>

namespace AR {
namespace Common {

class SynchronizerWithState {
public:
    explicit SynchronizerWithState(bool initialState);
    ~SynchronizerWithState();
    SynchronizerWithState(const SynchronizerWithState&) = delete;
    SynchronizerWithState& operator=(const SynchronizerWithState&) = delete;

    // Stores the state without locking: only while nobody waits.
    void reinit(bool state);
    void signal();
    // Waits until the state is set; clears it when reset is true.
    void wait(bool reset);
    // Waits until the state is set, however many time limits pass; always clears it.
    void wait(unsigned milliseconds);

private:
    struct Sync;
    bool state_;
    std::unique_ptr<Sync> sync_;
};

}  // namespace Common
}  // namespace AR

#endif
