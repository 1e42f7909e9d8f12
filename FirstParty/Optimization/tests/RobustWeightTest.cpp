// Tukey and Huber weights: the scale estimate of the worked example, the weights
// at and around the cut-off, too few samples, not-a-number norms and the
// record-and-estimate cycle.
#include "AR/Math/Optimization/HuberWeight.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include "AR/Common/Logger.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace AR::Math::Optimization;

namespace {

// The estimate written out independently: upper median of n values, then
// 1.4826 (1 + 5 / (2n - 6)) sqrt(m).
double referenceSigma(std::vector<double> values) {
    // Sorting works on the by-value copy, so the caller's order stays as it was.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Needs more than three values: at n = 3 the divisor 2n - 6 is zero. The values are squared
    // norms, hence the root of the median.
    return 1.4826 * (1.0 + 5.0 / double(2 * n - 6)) * std::sqrt(values[n / 2]);
}

}  // namespace

TEST(RobustWeightTest, ScaleOfTheWorkedExample) {
    float samples[] = {16, 1, 9, 4};
    TukeyWeight<double> tukey;
    double dsamples[] = {16, 1, 9, 4};
    tukey.estimate(dsamples, dsamples + 4);
    // Sorted, the samples are 1, 4, 9, 16; the upper median at index 2 is 9 with root 3, and 1 + 5
    // / (8 - 6) is 3.5.
    const double sigma = 1.4826 * 3.5 * 3.0;
    EXPECT_NEAR(sigma, 15.5673, 1e-4);
    // The threshold is kept squared, so it can be compared with squared norms: 4.6851 * 15.5673 =
    // 72.934, and its square is about 5319.4.
    EXPECT_NEAR(std::sqrt(tukey.threshold), 72.934, 1e-3);
    EXPECT_NEAR(tukey.threshold, 5319.4, 0.1);
    EXPECT_DOUBLE_EQ(tukey.threshold, (4.6851 * sigma) * (4.6851 * sigma));
    EXPECT_DOUBLE_EQ(tukey.inverse, 1.0 / tukey.threshold);

    HuberWeight<float> huber;
    huber.estimate(samples, samples + 4);
    // Huber uses the same scale with its own factor: 1.345 * 15.5673 = 20.938.
    EXPECT_NEAR(huber.cutoff, 20.938f, 1e-3f);
    EXPECT_EQ(huber.squaredCutoff, huber.cutoff * huber.cutoff);
}

TEST(RobustWeightTest, LargerSetsMatchAnIndependentEstimate) {
    const std::vector<double> values = {0.3, 2.5, 0.01, 7.0, 1.2, 0.8, 3.3, 0.05, 4.4};
    // The estimate takes pointers to mutable samples, so it gets a copy, which is renewed before
    // the second call. For these nine values the upper median is 1.2.
    std::vector<double> work = values;
    TukeyWeight<double> tukey;
    tukey.estimate(work.data(), work.data() + work.size());
    const double c = 4.6851 * referenceSigma(values);
    // The tolerance is scaled by c * c because the threshold is a squared quantity.
    EXPECT_NEAR(tukey.threshold, c * c, 1e-9 * c * c);
    work = values;
    HuberWeight<double> huber;
    huber.estimate(work.data(), work.data() + work.size());
    EXPECT_NEAR(huber.cutoff, 1.345 * referenceSigma(values), 1e-12);
}

TEST(RobustWeightTest, WeightsAroundTheCutOff) {
    TukeyWeight<double> tukey;
    tukey.threshold = 100.0;
    // The fields are set directly, so the reciprocal has to be kept in step with the threshold by
    // hand.
    tukey.inverse = 0.01;
    struct Case {
        double e;
        double weight;
        bool inlier;
    };
    // For 25 the weight is (1 - 25 * 0.01)^2 = 0.5625. The threshold itself already counts as an
    // outlier, and so does a not-a-number input.
    const Case tukeyCases[] = {{0.0, 1.0, true},
                               {25.0, 0.5625, true},
                               {100.0, 0.0, false},
                               {400.0, 0.0, false},
                               {std::nan(""), 0.0, false}};
    for (const Case& c : tukeyCases) {
        const std::pair<double, bool> w = tukey.evaluate(c.e);
        EXPECT_DOUBLE_EQ(w.first, c.weight) << c.e;
        EXPECT_EQ(w.second, c.inlier) << c.e;
    }
    HuberWeight<double> huber;
    huber.cutoff = 2.0;
    huber.squaredCutoff = 4.0;
    // Here the cut-off still has weight 1, and 16 gives 2 / sqrt(16) = 0.5. Not-a-number is an
    // inlier with weight 1, the opposite of Tukey; since it fails every ordered comparison,
    // rewriting a condition the other way round can change this.
    const Case huberCases[] = {{0.0, 1.0, true}, {4.0, 1.0, true}, {16.0, 0.5, true}, {std::nan(""), 1.0, true}};
    for (const Case& c : huberCases) {
        const std::pair<double, bool> w = huber.evaluate(c.e);
        EXPECT_DOUBLE_EQ(w.first, c.weight) << c.e;
        EXPECT_EQ(w.second, c.inlier) << c.e;
    }
}

TEST(RobustWeightTest, ThreeOrFewerSamplesGiveWeightOne) {
    TukeyWeight<float> tukey;
    HuberWeight<float> huber;
    // Starting from a small cut-off proves that the estimate overwrites old values when it has too
    // few samples.
    tukey.threshold = 1.0f;
    huber.cutoff = 1.0f;
    float three[] = {1e6f, 2e6f, 3e6f};
    tukey.estimate(three, three + 3);
    huber.estimate(three, three + 3);
    EXPECT_EQ(tukey.threshold, 1e30f);
    // With an inverse of zero the Tukey term 1 - e * 0 is exactly 1.
    EXPECT_EQ(tukey.inverse, 0.0f);
    EXPECT_EQ(huber.cutoff, 1e30f);
    // The squared field is also 1e30, not the square of the cut-off, which would overflow a float.
    EXPECT_EQ(huber.squaredCutoff, 1e30f);
    EXPECT_EQ(tukey.evaluate(1e20f).first, 1.0f);
    EXPECT_TRUE(tukey.evaluate(1e20f).second);
    EXPECT_EQ(huber.evaluate(1e20f).first, 1.0f);
    // A new object behaves the same.
    EXPECT_EQ(TukeyWeight<double>().evaluate(12345.0).first, 1.0);
    EXPECT_EQ(HuberWeight<double>().evaluate(12345.0).first, 1.0);
}

TEST(RobustWeightTest, RecordedSamplesAreEstimatedByTheNextEvaluation) {
    TukeyWeight<double> tukey;
    for (double e : {16.0, 1.0, 9.0, 4.0}) tukey.record(e);
    EXPECT_EQ(tukey.samples.size(), 4u);
    const double c = 4.6851 * 1.4826 * 3.5 * 3.0;
    // The pending samples must be turned into a threshold before this value is weighted. A quarter
    // of the squared cut-off gives (1 - 0.25)^2 = 0.5625, while a fresh object without an estimate
    // would give 1.
    const std::pair<double, bool> w = tukey.evaluate(c * c * 0.25);
    EXPECT_TRUE(tukey.samples.empty());
    EXPECT_NEAR(w.first, 0.5625, 1e-12);
}

TEST(RobustWeightTest, EstimateWritesItsVerboseLine) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
    double samples[] = {16, 1, 9, 4};
    TukeyWeight<double> tukey;
    tukey.estimate(samples, samples + 4);
    float fsamples[] = {16, 1, 9, 4};
    HuberWeight<float> huber;
    huber.estimate(fsamples, fsamples + 4);
    const std::vector<std::string> texts = capture.lines();
    ASSERT_EQ(texts.size(), 2u);
    // The number logged after the word sigma is the cut-off, 72.934, not the scale 15.567. Only
    // leading digits are compared, so the printed precision may vary.
    EXPECT_NE(texts[0].find("TukeyWeight::updateParameters sigma 72.93"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(" samples 4"), std::string::npos);
    EXPECT_NE(texts[1].find("HuberWeight::updateParameters sigma 20.93"), std::string::npos) << texts[1];
}
