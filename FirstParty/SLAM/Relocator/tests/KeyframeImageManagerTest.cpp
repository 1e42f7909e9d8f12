// The keyframe image cache: 30 images by time stamp, fetches that drop older
// images into the reuse pool, and pooled buffers reused last first.
#include "Relocator/KeyframeImageManager.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using AR::CV::Image8;
using Relocator::Image8Ptr;
using Relocator::KeyframeImageManager;

// A 16 x 8 image whose pixels and time stamp carry n.
void frame(Image8& image, int n) {
    image.allocPixels(AR::CV::PixelPos(16, 8), AR::Common::MEMORY_ALIGNMENT_16);
    // Pixel (2, 1) of image 10 is 10 + 2 + 3 = 15. Neighbouring n differ in every pixel, so a mix
    // of two images is noticed. Values wrap at 256, which makes images 256 apart look alike; the
    // time stamp tells those apart.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) image.at(x, y) = uint8_t(n + x + 3 * y);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(n)));
}

// The local image is gone on return, so whatever a test reads later must be kept by the manager
// itself.
void insert(KeyframeImageManager& manager, int n) {
    Image8 image;
    frame(image, n);
    manager.insertImage(image);
}

bool holds(const Image8& image, int n) {
    // The size comes first, since the loops below may only read pixels that exist.
    if (image.size() != AR::CV::PixelPos(16, 8)) return false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            if (image.at(x, y) != uint8_t(n + x + 3 * y)) return false;
    return image.getDataTimestamp().getAsNanoSeconds() == uint64_t(n);
}

std::vector<int64_t> stamps(const KeyframeImageManager& manager) {
    // Copied into a std::vector so that the tests can compare it with a plain list, oldest stamp
    // first.
    const AR::Common::Vector<int64_t> v = manager.cachedTimestamps();
    return std::vector<int64_t>(v.begin(), v.end());
}

TEST(KeyframeImageManager, ThirtyOneInsertsKeepTwoToThirtyOne) {
    KeyframeImageManager manager;
    VkTest::LogCapture log;
    // Thirty images fit exactly, so filling the cache must not log the message yet.
    for (int n = 1; n <= 30; ++n) insert(manager, n);
    EXPECT_EQ(log.count("Reached max number"), 0);
    // Taken before the 31st insert, because index 0 is the image with stamp 2 afterwards.
    const Image8* firstBuffer = manager.getCachedImage(0);
    insert(manager, 31);
    EXPECT_EQ(log.countEnding("Reached max number (30) of cached images.  Delete the oldest cached image."), 1);
    EXPECT_EQ(log.countStartingWith("AR INFO: Reached max number"), 1);
    std::vector<int64_t> expected;
    for (int n = 2; n <= 31; ++n) expected.push_back(n);
    EXPECT_EQ(stamps(manager), expected);
    // The first image's buffer now holds the 31st, at the back.
    EXPECT_EQ(manager.getCachedImage(29), firstBuffer);
    // Fetching the newest image hands it to the caller and moves the 29 older ones, stamps 2 to
    // 30, into the pool.
    Image8Ptr last = manager.getKeyframeImage(31);
    ASSERT_TRUE(last);
    EXPECT_EQ(last.get(), firstBuffer);
    EXPECT_TRUE(holds(*last, 31));
    EXPECT_EQ(manager.numPooled(), 29u);
}

TEST(KeyframeImageManager, TheOldestBufferHoldsTheThirtyFirst) {
    KeyframeImageManager manager;
    for (int n = 1; n <= 30; ++n) insert(manager, n);
    // Index 1 is stamp 2, which becomes the oldest cached image once 1 has been fetched.
    const Image8* oldest = manager.getCachedImage(1);
    // Nothing is older than 1, so this fetch pools nothing and leaves 29 images. That is why 31
    // still fits and 32 is the first to overwrite.
    Image8Ptr first = manager.getKeyframeImage(1);
    ASSERT_TRUE(first);
    // 1 left with the caller; 2..30 stay, 31 takes a new image, 32 then overwrites 2.
    for (int n = 31; n <= 32; ++n) insert(manager, n);
    EXPECT_EQ(manager.numCached(), 30u);
    std::vector<int64_t> expected;
    for (int n = 3; n <= 32; ++n) expected.push_back(n);
    EXPECT_EQ(stamps(manager), expected);
    EXPECT_EQ(manager.getCachedImage(29), oldest);
    EXPECT_TRUE(holds(*oldest, 32));
    // An image the caller holds is out of the manager's reach: later inserts must not write into
    // its buffer.
    EXPECT_TRUE(holds(*first, 1));
}

TEST(KeyframeImageManager, FetchingTwentyPoolsTenAndKeepsThirty) {
    KeyframeImageManager manager;
    for (int n : {10, 20, 30}) insert(manager, n);
    Image8Ptr twenty = manager.getKeyframeImage(20);
    ASSERT_TRUE(twenty);
    EXPECT_TRUE(holds(*twenty, 20));
    // 20 went to the caller and the older 10 to the pool, so only the newer 30 can still be
    // fetched.
    EXPECT_EQ(stamps(manager), std::vector<int64_t>({30}));
    EXPECT_EQ(manager.numPooled(), 1u);
    VkTest::LogCapture log;
    // The buffer of 10 still exists in the pool, but a pooled image can no longer be found by its
    // stamp.
    EXPECT_FALSE(manager.getKeyframeImage(10));
    EXPECT_EQ(log.countEnding("No inserted image found (image timestamp: 10)"), 1);
    // An image is handed out once; a second request for the same stamp finds nothing and leaves 30
    // in place.
    EXPECT_FALSE(manager.getKeyframeImage(20));
    EXPECT_EQ(stamps(manager), std::vector<int64_t>({30}));
}

TEST(KeyframeImageManager, AStampBetweenCachedOnesIsNotFound) {
    KeyframeImageManager manager;
    for (int n : {10, 20, 30}) insert(manager, n);
    VkTest::LogCapture log;
    // Stamps must match exactly: 25 lies between two images, 35 after the last and 5 before the
    // first. A miss must not drop older images either, otherwise the request for 35 would empty
    // the whole cache.
    EXPECT_FALSE(manager.getKeyframeImage(25));
    EXPECT_FALSE(manager.getKeyframeImage(35));
    EXPECT_FALSE(manager.getKeyframeImage(5));
    EXPECT_EQ(log.countEnding("No inserted image found (image timestamp: 25)"), 1);
    EXPECT_EQ(log.count("ERROR: No inserted image found"), 3);
    EXPECT_EQ(stamps(manager), std::vector<int64_t>({10, 20, 30}));
    EXPECT_EQ(manager.numPooled(), 0u);
}

TEST(KeyframeImageManager, PooledImagesAreReusedLastFirst) {
    KeyframeImageManager manager;
    for (int n : {10, 20, 30, 40}) insert(manager, n);
    // The addresses are noted now, because the fetch of 40 leaves the cache empty and its indices
    // useless.
    const Image8* i10 = manager.getCachedImage(0);
    const Image8* i20 = manager.getCachedImage(1);
    const Image8* i30 = manager.getCachedImage(2);
    // 10, 20 and 30 go into the pool in this order, so 30 is on top.
    Image8Ptr forty = manager.getKeyframeImage(40);
    ASSERT_TRUE(forty);
    EXPECT_EQ(manager.numCached(), 0u);
    EXPECT_EQ(manager.numPooled(), 3u);
    EXPECT_TRUE(manager.isPooled(i10) && manager.isPooled(i20) && manager.isPooled(i30));
    // Pooled last, reused first.
    insert(manager, 50);
    EXPECT_EQ(manager.getCachedImage(0), i30);
    insert(manager, 60);
    EXPECT_EQ(manager.getCachedImage(1), i20);
    EXPECT_EQ(manager.numPooled(), 1u);
    EXPECT_TRUE(manager.isPooled(i10));
    insert(manager, 70);
    EXPECT_EQ(manager.getCachedImage(2), i10);
    EXPECT_EQ(manager.numPooled(), 0u);
    // A new image only once the pool is empty.
    insert(manager, 80);
    const Image8* fresh = manager.getCachedImage(3);
    // The buffer of 40 is ruled out too, since the caller still holds it.
    EXPECT_TRUE(fresh != i10 && fresh != i20 && fresh != i30 && fresh != forty.get());
    // The buffers hold the new contents.
    Image8Ptr sixty = manager.getKeyframeImage(60);
    ASSERT_TRUE(sixty);
    EXPECT_EQ(sixty.get(), i20);
    EXPECT_TRUE(holds(*sixty, 60));
    // 50 was stored in the buffer of 30 and is older than 60, so this fetch returned that buffer
    // to the pool.
    EXPECT_TRUE(manager.isPooled(i30));
}

TEST(KeyframeImageManager, InsertsFromTwoThreadsWhileFetching) {
    KeyframeImageManager manager;
    // Set up before the threads: the capture changes the logger's settings.
    VkTest::LogCapture log;
    std::thread producer([&] {
        // 400 inserts run far past the 30 places, so overwriting goes on while the other thread
        // fetches.
        for (int n = 1; n <= 400; ++n) insert(manager, n);
    });
    std::thread consumer([&] {
        for (int n = 1; n <= 400; n += 7) {
            // A miss is allowed, as the stamp may not be inserted yet or may already be
            // overwritten. An image that does arrive must be complete, with pixels and stamp of
            // the same n.
            Image8Ptr image = manager.getKeyframeImage(n);
            if (image) {
                EXPECT_TRUE(holds(*image, n));
            }
        }
    });
    producer.join();
    consumer.join();
    // How many remain depends on the timing of the two threads; only the upper bound is certain.
    EXPECT_LE(manager.numCached(), 30u);
}

}  // namespace
