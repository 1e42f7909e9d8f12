// Runs work(i) for i = 0 .. count - 1 on up to `threads` threads (the calling
// one among them). Items are handed out one at a time, so callers that want
// results independent of the thread count write item i's result to slot i.
#ifndef VOCABTRAINER_PARALLEL_H
#define VOCABTRAINER_PARALLEL_H

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace VocabTrainer {

template <class WORK>
void parallelFor(size_t count, int threads, WORK work) {
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> helpers;
    const size_t extra = threads > 1 ? std::min(size_t(threads - 1), count > 0 ? count - 1 : 0) : 0;
    for (size_t t = 0; t < extra; ++t) helpers.emplace_back(worker);
    worker();
    for (std::thread& h : helpers) h.join();
}

// The same with a per-thread state made by make() on the thread that uses it:
// work(state, i).
template <class MAKE, class WORK>
void parallelForWithState(size_t count, int threads, MAKE make, WORK work) {
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        auto state = make();
        for (size_t i = next++; i < count; i = next++) work(*state, i);
    };
    std::vector<std::thread> helpers;
    const size_t extra = threads > 1 ? std::min(size_t(threads - 1), count > 0 ? count - 1 : 0) : 0;
    for (size_t t = 0; t < extra; ++t) helpers.emplace_back(worker);
    worker();
    for (std::thread& h : helpers) h.join();
}

}  // namespace VocabTrainer

#endif
