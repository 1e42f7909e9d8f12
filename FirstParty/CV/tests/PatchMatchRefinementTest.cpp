// Suppression, border policy, sub-pixel fits and the measurement covariance,
// driven through the matcher's maps set up by the test.
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "MatchTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace AR::CV;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
typedef PatchMatch8x8 PM;

namespace {

// Settings shared by these tests, which vary only the flags and the noise level, so a value
// changed here moves the expectations of several tests at once.
PM::CONFIG makeConfig(uint32_t flags, float noiseSigma = 70.0f) {
    PM::CONFIG c;
    c.method = PM::METHOD_NCC;
    c.minScoreSubPixel = -128.0f;
    c.maxMeanRatio = -1.0f;
    c.maxDeviationRatio = -1.0f;
    c.minDeviation = 0;
    c.min12x11Pixels = 133;
    c.noiseSigma = noiseSigma;
    c.flags = flags;
    return c;
}

// A matcher whose maps cover a box of w x h offsets, every offset positive, with
// scoreMap(dx, dy) = score(dx, dy).
struct MapFixture {
    // The area has to be computed first, because the table sizes and index() depend on it.
    // RasterBox(5, 5) gives offsets -2..2 on both axes, RasterBox(7, 7) gives -3..3.
    MapFixture(int w, int h, const std::function<float(int, int)>& score) {
        PM::calculateSearchArea(RasterBox(w, h), area);
        m.tableWidth = area.maxX - area.minX + 1;
        m.tableHeight = area.height();
        const unsigned n = unsigned(m.tableWidth * m.tableHeight);
        m.scoreMap.resize(n);
        m.correlationMap.resize(n);
        m.varianceMap.resize(n);
        for (int dy = area.minY; dy <= area.maxY; ++dy)
            for (int dx = area.minX; dx <= area.maxX; ++dx) {
                m.scoreMap[index(dx, dy)] = score(dx, dy);
                // A positive correlation in each cell lets the fits use every neighbour; a test
                // writes 0 into a cell to take that neighbour away.
                m.correlationMap[index(dx, dy)] = 1000;
                // Zero variance marks a cell that is not a covariance candidate, so the covariance
                // tests must set it for each offset they want counted.
                m.varianceMap[index(dx, dy)] = 0;
            }
    }
    // Cells run row by row with no range check: in a 5 x 5 map (0, 0) is cell 2 + 5 * 2 = 12, but
    // (3, 0) would land on the cell of (-2, 1).
    unsigned index(int dx, int dy) const { return unsigned((dx - area.minX) + m.tableWidth * (dy - area.minY)); }

    PM m;
    PM::SearchArea area;
};

}  // namespace

TEST(PatchMatchRefinement, TwoDimensionalFitAndItsFallbacks) {
    struct Case {
        double vx, vy;       // vertex of the quadratic score surface
        bool integerScores;
        float ex, ey;        // expected sub-pixel offset
    };
    const Case cases[] = {
        {0.3, 0.1, false, 0.3f, 0.1f},
        {0.3, 0.1, true, 0.3f, 0.1f},
        // (0.7, 0.1): kept with integer scores, else the capped one-dimensional fits decide.
        {0.7, 0.1, true, 0.7f, 0.1f},
        {0.7, 0.1, false, 0.5f, 0.1f},
        // Beyond one pixel a component is dropped, not clamped.
        {1.5, 0.2, true, 0.0f, 0.2f},
    };
    for (const Case& c : cases) {
        // The surface is an exact quadratic, so a fit returns its vertex up to rounding. For (0.3,
        // 0.1) the row through the centre is 83, 99, 95, and (95 - 83) / (2 * (2 * 99 - 95 - 83))
        // = 0.3. The centre need not be the best cell: for (0.7, 0.1) it scores 95 and (1, 0)
        // scores 99.
        MapFixture f(5, 5, [&](int dx, int dy) {
            return float(100.0 - 10.0 * (dx - c.vx) * (dx - c.vx) - 10.0 * (dy - c.vy) * (dy - c.vy));
        });
        Vec2F sub(0.f, 0.f);
        f.m.refineToSubPixelNCC(f.area, Vec2I(0, 0), 0.0f, c.integerScores, sub);
        EXPECT_NEAR(sub.getItem(0), c.ex, 1e-5) << c.vx << " " << c.integerScores;
        EXPECT_NEAR(sub.getItem(1), c.ey, 1e-5) << c.vy << " " << c.integerScores;
    }
}

TEST(PatchMatchRefinement, SingularFitAndMissingNeighbours) {
    // Scores constant along x: det = 0.
    MapFixture f(5, 5, [](int, int dy) { return float(100.0 - 10.0 * (dy - 0.2) * (dy - 0.2)); });
    Vec2F sub(0.f, 0.f);
    // With integer scores a singular fit ends there: both components stay 0, although y alone has
    // a clear peak.
    f.m.refineToSubPixelNCC(f.area, Vec2I(0, 0), 0.0f, true, sub);
    EXPECT_EQ(sub.getItem(0), 0.f);
    EXPECT_EQ(sub.getItem(1), 0.f);
    sub = Vec2F(0.f, 0.f);
    // Without integer scores the one-dimensional fits still run. The flat x axis yields 0; along y
    // the scores 85.6, 99.6, 93.6 give 8 / (2 * 20) = 0.2.
    f.m.refineToSubPixelNCC(f.area, Vec2I(0, 0), 0.0f, false, sub);
    EXPECT_EQ(sub.getItem(0), 0.f);
    EXPECT_NEAR(sub.getItem(1), 0.2f, 1e-5);

    // A corner neighbour that is not positively correlated leaves only the
    // one-dimensional fits; the edge of the area stops a fit on that axis.
    MapFixture g(5, 5, [](int dx, int dy) { return float(100.0 - 10.0 * (dx - 0.3) * (dx - 0.3) - 10.0 * dy * dy); });
    g.m.correlationMap[g.index(1, 1)] = 0;
    sub = Vec2F(0.f, 0.f);
    g.m.refineToSubPixelNCC(g.area, Vec2I(0, 0), 0.0f, true, sub);
    EXPECT_NEAR(sub.getItem(0), (81.f - 71.f) / (4 * 99.1f - 2 * (71.f + 95.1f)) * 0 + 0.3f, 0.05f);
    EXPECT_EQ(sub.getItem(1), 0.f);
    sub = Vec2F(0.f, 0.f);
    // (2, 0) lies in the last column, so x has no right-hand neighbour. Reading one anyway would
    // hit the first cell of the next row.
    g.m.refineToSubPixelNCC(g.area, Vec2I(2, 0), 0.0f, true, sub);
    EXPECT_EQ(sub.getItem(0), 0.f);
}

TEST(PatchMatchRefinement, SuppressionFindsStrictLocalMaxima) {
    // Peaks at (-2, -1) (on the border), (0, 0) and (2, 1), and a plateau at (-1, 2)/(0, 2).
    MapFixture f(7, 7, [](int dx, int dy) {
        if (dx == 0 && dy == 0) return 90.f;
        if (dx == 2 && dy == 1) return 80.f;
        // x = -3 is the first column of the area, so this 95 is on the border and must not be
        // reported, although it is the highest score of the map.
        if (dx == -3 && dy == -1) return 95.f;
        if (dy == 2 && (dx == -1 || dx == 0)) return 70.f;
        return 10.f;
    });
    AR::Common::Vector<PM::Match> out;
    // The threshold of 50 lets the plateau of 70 through, so only the strict comparison removes
    // it: each of its two cells has an equal neighbour.
    f.m.supressNonMaxNCC(f.area, 50.f, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].position.getItem(0), 0.f);
    EXPECT_EQ(out[0].position.getItem(1), 0.f);
    EXPECT_EQ(out[0].score, 90.f);
    EXPECT_EQ(out[1].position.getItem(0), 2.f);
    EXPECT_EQ(out[1].position.getItem(1), 1.f);
    EXPECT_EQ(out[1].covariance.getItem(0, 0), 0.f);
    out.clear();
    // Raising the threshold to 85 drops the peak of 80 and keeps the one of 90.
    f.m.supressNonMaxNCC(f.area, 85.f, out);
    EXPECT_EQ(out.size(), 1u);
}

TEST(PatchMatchRefinement, BorderPolicy) {
    // The inner peak is at x = 0 and the border peak at x = 3, so firstX tells which of them heads
    // the list.
    struct Case {
        float border;
        uint32_t flags;
        int count;
        float firstScore;
        int firstX;
    };
    const Case cases[] = {
        {110.f, PM::CONFIG::addBorderMaxima, 0, 0.f, 0},             // best on the border: nothing
        {110.f, PM::CONFIG::useBorderMaximum, 1, 110.f, 3},          // the border maximum replaces all
        {110.f, PM::CONFIG::useBorderMaximum | PM::CONFIG::addBorderMaxima, 1, 110.f, 3},
        {95.f, PM::CONFIG::addBorderMaxima, 2, 100.f, 0},            // added beside the inner maximum
        {95.f, PM::CONFIG::useBorderMaximum, 1, 100.f, 0},
    };
    for (const Case& c : cases) {
        MapFixture f(7, 7, [&](int dx, int dy) {
            if (dx == 0 && dy == 0) return 100.f;
            if (dx == 3 && dy == 0) return c.border;
            return 10.f;
        });
        f.m.matches.reserve(16);
        // The order matters: the border step works on the list that suppression has filled, and
        // may empty it, replace its content or append to it.
        f.m.supressNonMaxNCC(f.area, 50.f, f.m.matches);
        f.m.findMaximumBorderNCC(f.area, 50.f, makeConfig(c.flags), f.m.matches);
        ASSERT_EQ(int(f.m.matches.size()), c.count) << c.border << " " << c.flags;
        if (c.count > 0) {
            EXPECT_EQ(f.m.matches[0].score, c.firstScore);
            EXPECT_EQ(f.m.matches[0].position.getItem(0), float(c.firstX));
        }
        // An added border maximum goes behind the inner one, which keeps the better score first.
        if (c.count == 2) {
            EXPECT_EQ(f.m.matches[1].score, c.border);
        }
    }
}

TEST(PatchMatchRefinement, CovarianceLookupTables) {
    for (int i = 0; i <= 120; ++i) {
        const double x = -6.0 + 0.1 * i;
        // erfc keeps its relative precision in the left tail, where the value falls to about 1e-9
        // at x = -6. The tolerance is relative for the same reason; a plain absolute one would
        // accept nearly anything there.
        const double cdf = 0.5 * std::erfc(-x / std::sqrt(2.0));
        const double pdf = std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
        EXPECT_NEAR(PM::cdfGaussLookupTable[i], cdf, 1e-6 * cdf + 1e-12) << i;
        EXPECT_NEAR(PM::pdfDivCdfLookupTable[i], pdf / cdf, 1e-6 * (pdf / cdf) + 1e-12) << i;
    }
    EXPECT_EQ(PM::cdfGaussLookupTable[60], 0.5f);
    // At x = 5.9 the distance to 1 is about 2e-9, below what a float can resolve next to 1, so the
    // entry is exactly 1.
    EXPECT_EQ(PM::cdfGaussLookupTable[119], 1.0f);
    EXPECT_EQ(PM::cdfGaussLookupTable[120], 1.0f);
}

namespace {

// The weight ladder for candidates (score s, variance V), written out in double.
std::vector<double> referenceWeights(const std::vector<double>& s, const std::vector<double>& V, int count,
                                     double meanNormalizer, double pn, double sigmaN, double maxNCC) {
    // a is the noise scale common to all candidates. The ladder spacing sigma takes its variance
    // term from meanNormalizer, while each si[k] takes it from the candidate's own V[k], so V[k]
    // must not be zero.
    const double a = sigmaN * pn / std::sqrt(double(count));
    const double N = 1.0 / (pn * pn) + sigmaN * sigmaN;
    const double sigma = a * std::sqrt(1.0 + meanNormalizer * meanNormalizer * N);
    std::vector<double> w(s.size(), 0.0), si(s.size());
    for (size_t k = 0; k < s.size(); ++k) si[k] = a * std::sqrt(1.0 + N / V[k]);
    // Seven rungs cover maxNCC - 3 sigma to maxNCC + 3 sigma, one sigma apart.
    for (int step = 0; step < 7; ++step) {
        const double t = maxNCC + (step - 3) * sigma;
        double P = 1.0;
        std::vector<int> idx(s.size());
        for (size_t k = 0; k < s.size(); ++k) {
            // Table index of the normalized distance x: entry 60 is x = 0, ten entries make one
            // unit, and the extra 0.5 rounds to the nearest entry. A distance of 1.32 gives 73.7
            // and so entry 73, x = 1.3. Clamping comes before the conversion to int, which could
            // not hold a huge value.
            const double v = 10.0 * (t - s[k]) / si[k] + 60.5;
            idx[k] = v >= 120 ? 120 : (v < 0 ? 0 : int(v));
            P *= PM::cdfGaussLookupTable[idx[k]];
        }
        // P * pdf / cdf swaps the candidate's own cdf factor for its density, which leaves the
        // density at t times the chance that all others lie below t. Summed over the rungs, this
        // approximates the probability that candidate k is the true maximum. P needs the factors
        // of all candidates, hence the second loop.
        for (size_t k = 0; k < s.size(); ++k) w[k] += P * sigma / si[k] * PM::pdfDivCdfLookupTable[idx[k]];
    }
    return w;
}

}  // namespace

TEST(PatchMatchRefinement, CovarianceOfOneAndTwoCandidates) {
    const float pn = 1.0f / std::sqrt(20000.0f);
    struct Case {
        std::vector<Vec2I> offsets;
    };
    // A single candidate at the centre, a single one off the centre, and a symmetric pair with
    // equal scores.
    const Case cases[] = {{{Vec2I(0, 0)}}, {{Vec2I(2, 0)}}, {{Vec2I(-1, 0), Vec2I(1, 0)}}};
    for (const Case& c : cases) {
        MapFixture f(5, 5, [](int, int) { return 0.f; });
        std::vector<double> s, V;
        for (const Vec2I& o : c.offsets) {
            // Map scores are 128 times the correlation: 115.2 * 0.0078125 = 0.9.
            f.m.scoreMap[f.index(o.getItem(0), o.getItem(1))] = 115.2f;
            f.m.varianceMap[f.index(o.getItem(0), o.getItem(1))] = 9000;
            s.push_back(115.2f * 0.0078125f);
            V.push_back(9000);
        }
        // A candidate 0.7 below the best is dropped at its first visit.
        f.m.scoreMap[f.index(0, -2)] = 115.2f - 0.7f * 128.f;
        f.m.varianceMap[f.index(0, -2)] = 9000;

        const float meanNormalizer = 1.0f / 95.0f;
        const float maxNCC = 115.2f * 0.0078125f;
        AR::Math::Matrix22F cov(0.f, 0.f, 0.f, 0.f);
        f.m.calculateMeasNoiseCov(&cov, f.area, meanNormalizer, 20, pn, f.m.varianceMap, maxNCC, makeConfig(4, 70.f));
        // The call writes to the variance map it is given: a dropped candidate is marked by
        // zeroing its entry. The reference weights below therefore leave this one out.
        EXPECT_EQ(f.m.varianceMap[f.index(0, -2)], 0);

        const std::vector<double> w = referenceWeights(s, V, 20, meanNormalizer, pn, 70.0, maxNCC);
        double mx = 0, my = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            // The weights are not normalized. One candidate gets about 0.9987, so for the offset
            // (2, 0) the mean is about 1.997 and a tiny variance remains, well below the floor.
            mx += w[k] * c.offsets[k].getItem(0);
            my += w[k] * c.offsets[k].getItem(1);
        }
        double cxx = 0, cxy = 0, cyy = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            const double ex = c.offsets[k].getItem(0) - mx, ey = c.offsets[k].getItem(1) - my;
            cxx += w[k] * ex * ex;
            cxy += w[k] * ex * ey;
            cyy += w[k] * ey * ey;
        }
        EXPECT_GT(w[0], 0.0);
        // The diagonal has a floor of 0.0625 = 0.25 * 0.25 square pixels; the off-diagonal entry
        // has none.
        EXPECT_NEAR(cov.getItem(0, 0), std::max(cxx, 0.0625), 1e-4 * std::max(cxx, 0.0625));
        EXPECT_NEAR(cov.getItem(1, 1), std::max(cyy, 0.0625), 1e-4);
        EXPECT_NEAR(cov.getItem(0, 1), cxy, 1e-5);
        EXPECT_EQ(cov.getItem(0, 1), cov.getItem(1, 0));
        if (c.offsets.size() == 1 && c.offsets[0].getItem(0) == 0) {
            EXPECT_EQ(cov.getItem(0, 0), 0.0625f);
            EXPECT_EQ(cov.getItem(1, 1), 0.0625f);
        }
        if (c.offsets.size() == 2) {
            // Equal weights at -1 and 1 put the mean at 0, so the variance is w * 1 + w * 1. Each
            // weight is about 0.499, which gives nearly 1.
            EXPECT_NEAR(cov.getItem(0, 0), std::max(2.0 * w[0], 0.0625), 1e-4);
        }
    }
}

TEST(PatchMatchRefinement, CovarianceAddsIntoTheMatrixAndSurvivesNoCandidates) {
    MapFixture f(3, 3, [](int, int) { return 0.f; });
    AR::Math::Matrix22F cov(1.f, 0.5f, 0.5f, 0.01f);
    // With no candidate, neither the NaN normalizer nor the count of 0 may reach the matrix.
    f.m.calculateMeasNoiseCov(&cov, f.area, 0.0f / 0.0f, 0, 0.01f, f.m.varianceMap, 0.0f, makeConfig(4));
    EXPECT_EQ(cov.getItem(0, 0), 1.f);
    EXPECT_EQ(cov.getItem(0, 1), 0.5f);
    // The floor is a maximum taken after the sum, not an addend: 0.01 becomes 0.0625, while the 1
    // above stays as it was.
    EXPECT_EQ(cov.getItem(1, 1), 0.0625f);

    // A zero noise level must still end the ladder.
    MapFixture g(3, 3, [](int, int) { return 100.f; });
    g.m.varianceMap[g.index(0, 0)] = 5000;
    AR::Math::Matrix22F zero(0.f, 0.f, 0.f, 0.f);
    // Zero noise makes the rung spacing zero, so a loop that only advances by that spacing would
    // never reach its end.
    g.m.calculateMeasNoiseCov(&zero, g.area, 0.01f, 9, 0.01f, g.m.varianceMap, 100.f / 128.f, makeConfig(4, 0.f));
    // The comparison is false for NaN, so it also catches a division by the zero noise scale.
    EXPECT_GE(zero.getItem(0, 0), 0.0625f);
}

TEST(PatchMatchRefinement, FindAllCarriesTheCovarianceOfTheTemplate) {
    MatchTest::Texture texture(64, 64, 11u);
    Image8 image, moved;
    texture.render(image, 64, 64);
    // The second image is shifted by a fraction of a pixel, so the patch cut from the first has no
    // exact whole-pixel counterpart.
    texture.render(moved, 64, 64, 0.4, -0.3);
    const PM::Patch patch = MatchTest::cutPatch(image, 30, 30);
    PM m;
    ASSERT_EQ(m.findAll(moved, patch, Vec2I(30, 30), RasterCircle(3), makeConfig(PM::CONFIG::computeCovariance), 40.f),
              PM::RESULT_OK);
    ASSERT_GE(m.matches.size(), 1u);
    // k refers into m.matches, so it must not be read after the next findAll, which fills that
    // list again.
    const AR::Math::Matrix22F& k = m.matches[0].covariance;
    EXPECT_GE(k.getItem(0, 0), 0.0625f);
    EXPECT_GE(k.getItem(1, 1), 0.0625f);
    EXPECT_LT(k.getItem(0, 0), 4.0f);
    EXPECT_EQ(k.getItem(0, 1), k.getItem(1, 0));
    // One covariance is computed per search, and all its matches carry the same one.
    for (unsigned i = 1; i < m.matches.size(); ++i) EXPECT_EQ(m.matches[i].covariance.getItem(0, 0), k.getItem(0, 0));

    // Using the same matcher again shows that covariances of the earlier search do not linger when
    // the flag is off.
    ASSERT_EQ(m.findAll(moved, patch, Vec2I(30, 30), RasterCircle(3), makeConfig(0), 40.f), PM::RESULT_OK);
    ASSERT_GE(m.matches.size(), 1u);
    EXPECT_EQ(m.matches[0].covariance.getItem(0, 0), 0.f);
    EXPECT_EQ(m.matches[0].covariance.getItem(1, 1), 0.f);
}
