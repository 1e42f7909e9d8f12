// The intrinsic calibration from scratch of models 4 to 7, with and without
// noise (the other models are in IntrinsicOptimizerTest.cpp): each file compiles
// the optimisers of half the models.
#include "IntrinsicModelCheck.h"

#include <gtest/gtest.h>

namespace {

class ModelsFourToSevenFromScratch : public testing::TestWithParam<int> {};

TEST_P(ModelsFourToSevenFromScratch, WithNoise) { VIOCalibTest::checkOneOf<4, 5, 6, 7>(GetParam(), 0.2, 0.5f); }

TEST_P(ModelsFourToSevenFromScratch, WithoutNoise) { VIOCalibTest::checkOneOf<4, 5, 6, 7>(GetParam(), 0.0, 0.01f); }

INSTANTIATE_TEST_SUITE_P(IntrinsicOptimizerTest, ModelsFourToSevenFromScratch, testing::Values(4, 5, 6, 7));

}  // namespace
