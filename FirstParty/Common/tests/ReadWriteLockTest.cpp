/*
 * Checks a lock that many readers or one writer can hold, including its order of service and its
 * reports on misuse. The ordering test starts its threads one at a time and uses the host's count
 * of waiting threads to know that each has blocked before it goes on. Events collects what the
 * threads did, in order, under its own mutex, so that recording does not depend on the lock being
 * tested.
 */
#include "AR/Common/ReadWriteLock.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/KalLogCapture.h"
#include "zorb_host.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using AR::Common::ReadWriteLock;

// get() returns a copy made under the mutex, so the caller can examine it while other threads
// still add events.
class Events {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Waits until this many threads wait on a platform condition.
void waitUntilWaiting(uint32_t threads) {
    // A timeout is recorded as a failure but does not stop the test, so the threads are still
    // released and joined.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return zorb_host_waiting_threads() >= threads; }));
}

TEST(ReadWriteLock, ReadersShareTheLock) {
    ReadWriteLock lock;
    lock.lockRead();
    bool entered = false;
    // The thread must get in while this one still holds its read lock; otherwise join() would not
    // return. The join also makes the plain bool readable here.
    std::thread([&] {
        lock.lockRead();
        entered = true;
        lock.unlockRead();
    }).join();
    EXPECT_TRUE(entered);
    lock.unlockRead();
}

TEST(ReadWriteLock, WriterGoesBeforeReadersArrivingAfterIt) {
    ReadWriteLock lock;
    Events events;
    lock.lockRead();
    // The count covers the whole process, so later waits are measured relative to this starting
    // value.
    const uint32_t waiting = zorb_host_waiting_threads();
    std::thread writer([&] {
        lock.lockWrite();
        events.add("writer in");
        events.add("writer out");
        lock.unlockWrite();
    });
    // The writer waits for the first reader before the later reader arrives.
    waitUntilWaiting(waiting + 1);
    std::thread reader([&] {
        lock.lockRead();
        events.add("reader in");
        lock.unlockRead();
    });
    waitUntilWaiting(waiting + 2);
    // The first reader still holds the lock: the writer waits, the later reader waits behind it.
    EXPECT_TRUE(events.get().empty());
    lock.unlockRead();
    writer.join();
    reader.join();
    const std::vector<std::string> expected = {"writer in", "writer out", "reader in"};
    EXPECT_EQ(expected, events.get());
}

TEST(ReadWriteLock, WritersExcludeEachOther) {
    ReadWriteLock lock;
    // Deliberately a plain int: only the write lock keeps the increments apart. A lost update
    // would leave the total below 2 * 2000 = 4000.
    int value = 0;
    auto add = [&] {
        for (int i = 0; i < 2000; ++i) {
            lock.lockWrite();
            ++value;
            lock.unlockWrite();
        }
    };
    std::thread a(add), b(add);
    for (int i = 0; i < 200; ++i) {
        lock.lockRead();
        EXPECT_GE(value, 0);
        lock.unlockRead();
    }
    a.join();
    b.join();
    EXPECT_EQ(4000, value);
}

TEST(ReadWriteLock, MisuseIsReported) {
    {
        ReadWriteLock lock;
        VkTest::KalLogCapture capture;
        // Unlocking a lock nobody holds logs the failed condition and returns, so the test can go
        // on to read the report.
        lock.unlockWrite();
        const auto texts = capture.texts();
        ASSERT_EQ(1u, texts.size());
        EXPECT_EQ(0u, texts[0].find("AR ERROR: AR_ASSERT isWriterActive==true && numWriters!=0 && numReadersActive==0 "));
    }
    {
        ReadWriteLock lock;
        VkTest::KalLogCapture capture;
        lock.unlockRead();
        const auto texts = capture.texts();
        ASSERT_EQ(1u, texts.size());
        EXPECT_EQ(0u, texts[0].find("AR ERROR: AR_ASSERT numReadersActive!=0 && isWriterActive==false "));
    }
}

}  // namespace
