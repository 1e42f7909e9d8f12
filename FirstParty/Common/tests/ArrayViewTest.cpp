#include "AR/Common/ArrayView.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

using AR::Common::ArrayView;

TEST(ArrayView, ViewsItemsOwnedElsewhere) {
    int items[] = {3, 5, 8};
    const ArrayView<int> view(items, 3);
    EXPECT_EQ(view.size(), 3u);
    EXPECT_EQ(view[2], 8);
    view[0] = 4;  // a view does not own, but it does not hide the items either
    EXPECT_EQ(items[0], 4);
    int sum = 0;
    for (int x : view) sum += x;
    EXPECT_EQ(sum, 17);
    const ArrayView<const int> readOnly(items, 3);
    EXPECT_EQ(readOnly[1], 5);
}

TEST(ArrayView, IndexOutsideTheViewIsReported) {
    VkTest::KalLogCapture capture;
    int items[] = {1, 2};
    const ArrayView<int> view(items, 2);
    view[2] = 77;  // goes to the scratch item, not past the array
    EXPECT_EQ(items[0], 1);
    EXPECT_EQ(items[1], 2);
    EXPECT_EQ(ArrayView<int>()[0], 0);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("AR ERROR: AR_ASSERT idx<numItems ", 0), 0u) << texts[0];
}
