// One object per size, made the first time that size is asked for and kept.
// A run-time-shaped matrix or factorisation takes a new block whenever it is
// re-shaped to another element count, and the features of one frame come with
// different numbers of observations: one set per count lets a frame call
// allocate only for a count it has not met before.
#ifndef VIO_COMMON_PERSIZE_H
#define VIO_COMMON_PERSIZE_H

#include <cstddef>
#include <memory>
#include <vector>

namespace VIO {

template <class T>
class PerSize {
public:
    T& at(size_t n) {
        if (n >= mItems.size()) mItems.resize(n + 1);
        if (!mItems[n]) mItems[n].reset(new T());
        return *mItems[n];
    }

private:
    std::vector<std::unique_ptr<T>> mItems;
};

}  // namespace VIO

#endif
