/*
 * Exercises the warm-start record, which carries calibration and bias estimates with their
 * variances from one run to the next. The helpers build one matching set of inputs: parameters
 * with every calibration block switched on, state values with their block indices, and a variance
 * diagonal good enough to save. The tests then check the acceptance rule, the takeover of a record
 * into the start parameters, and the writing of a record. Outcomes are read from return values,
 * the record's fields, captured log lines and the process-wide save and refusal counters. Those
 * counters carry over between tests, so checks on them compare against a value read beforehand or
 * use a process of their own.
 */
#include "VIO/common/WarmStartParameters.h"

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using VIO::SensorFusionParameters;
using VIO::SFTypeVector;
using VIO::WarmStartFilterValues;
using VIO::WarmStartParameters;
using VIO::WarmStartParams;

namespace {

// A record that has never been saved holds infinite variances, so this is the value expected as
// the last saved variance in the log texts below.
const float kInf = std::numeric_limits<float>::infinity();

// Error-state indices of the optional blocks when all of them are estimated.
const int kIdxDelta = 18;
// Delta takes a single entry, so Kg follows directly at 19. The later blocks are three entries
// wide, which gives 22, 25, 28 and so on, with Tbc ending at 39.
const int kIdxKg = 19;
const int kIdxKa = 22;
const int kIdxNg = 25;
const int kIdxNa = 28;
const int kIdxOmbg = 31;
const int kIdxOmbc = 34;
const int kIdxTbc = 37;

SensorFusionParameters allEstimated() {
    SensorFusionParameters p;
    p.Autocal.setAll(true);
    // Configured variances that a converged diagonal beats.
    p.Initialuncertainty.Ng.set(1e-4f, 1e-4f, 1e-4f);
    // The save check needs a current variance no larger than the configured one. The largest
    // converged entry is about 1.5e-7, well under 1e-4, whereas a configured variance of 0 could
    // not be met by a positive entry.
    p.Initialuncertainty.Na.set(1e-4f, 1e-4f, 1e-4f);
    p.Initialuncertainty.Ombg.set(1e-4f, 1e-4f, 1e-4f);
    return p;
}

// Components within a vector differ from one another, so a swapped index shows up in the
// comparisons. The block indices must agree with the layout of the diagonal that is passed
// alongside.
WarmStartFilterValues stateValues() {
    WarmStartFilterValues s;
    s.wBias.set(0.001f, -0.002f, 0.003f);
    s.aBias.set(0.05f, -0.04f, 0.03f);
    s.delta = 0.002f;
    s.Kg.set(0.001f, 0.002f, 0.003f);
    s.Ka.set(-0.001f, -0.002f, -0.003f);
    s.Ng.set(0.0001f, 0.0002f, 0.0003f);
    s.Na.set(0.0004f, 0.0005f, 0.0006f);
    // The rotations are built from rotation vectors, so the update test can look for the same
    // numbers, such as 0.3 for the middle component of Ombc, in the saved record.
    s.Ombg = AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.001f, 0.0f, -0.002f));
    s.Ombc = AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.0f, 0.3f, 0.0f));
    // The length of this vector is sqrt(0.0009 + 0.0016) = 0.05, which is what the refusal message
    // for Tbc prints as its norm.
    s.Tbc.set(0.03f, -0.04f, 0.0f);
    s.idxDelta = kIdxDelta;
    s.idxKg = kIdxKg;
    s.idxKa = kIdxKa;
    s.idxNg = kIdxNg;
    s.idxNa = kIdxNa;
    s.idxOmbg = kIdxOmbg;
    s.idxOmbc = kIdxOmbc;
    s.idxTbc = kIdxTbc;
    return s;
}

// A converged diagonal: every variance well below the configured ones.
SFTypeVector convergedDiagonal() {
    SFTypeVector d;
    d.resize(148);
    // Entry i holds (i + 1) * 1e-9, from 1e-9 at index 0 to 1.48e-7 at index 147. Since no two
    // entries are equal, a variance read from the wrong index is noticed.
    for (size_t i = 0; i < 148; ++i) d.getItem(i) = 1e-9f * float(i + 1);
    return d;
}

// The attribute lets the compiler check the arguments against the format text. It sits on a
// separate declaration because GCC does not accept it in this position on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // A text longer than 511 characters is cut by vsnprintf, not written past the end, and a
    // comparison with the full log line would then fail.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    return text;
}

}  // namespace

TEST(WarmStartValidity, LessThanOrInRange) {
    const WarmStartParameters holder;
    SensorFusionParameters p;
    p.Warmstart.percentEpsilonForSave = 0.0f;
    EXPECT_TRUE(holder.lessThanOrInRange(p, 0.5f, 0.5f));
    // nextafter yields the very next float above 0.5, so with a tolerance of 0 the limit is exact:
    // equality passes and the smallest possible excess does not.
    EXPECT_FALSE(holder.lessThanOrInRange(p, std::nextafter(0.5f, 1.0f), 0.5f));
    EXPECT_TRUE(holder.lessThanOrInRange(p, 0.0f, kInf));
    // The tolerance is in percent of the reference value: 10 on a reference of 1.0 puts the limit
    // at 1.1, between the 1.09 and 1.11 tried here.
    p.Warmstart.percentEpsilonForSave = 10.0f;
    EXPECT_TRUE(holder.lessThanOrInRange(p, 1.09f, 1.0f));
    EXPECT_FALSE(holder.lessThanOrInRange(p, 1.11f, 1.0f));
    // NaN on either side has to give false, so an undefined variance never counts as an
    // improvement.
    EXPECT_FALSE(holder.lessThanOrInRange(p, std::nanf(""), 1.0f));
    EXPECT_FALSE(holder.lessThanOrInRange(p, 0.5f, std::nanf("")));
}

TEST(WarmStartValidity, FirstFailingQuantityIsNamed) {
    const SensorFusionParameters p = allEstimated();
    const WarmStartFilterValues s = stateValues();
    // 0.5 is exact in both float and double, so the value stored in the float diagonal prints the
    // same digits as the double used in the expected text.
    const double big = 0.5;
    struct Case {
        int entry;
        std::string message;
    };
    // Each entry is an index into the diagonal: 0 to 2 are the gyroscope bias and 6 to 8 the
    // accelerometer bias, so 8 is aBias(2). The endings differ between quantities, some with a
    // full stop, a comma or a trailing space, and must be kept exactly.
    const Case cases[] = {
        {1, format("INFO: Warmstart Validity Check: wBias(1) %.12f has variance %.12f, which is not less than the "
                   "previous variance of %.12f (init) or %.12f (last warmstart save)",
                   double(s.wBias.getItem(1)), big, double(p.Warmstart.wbias.getItem(1)), double(kInf))},
        {8, format("INFO: Warmstart Validity Check: aBias(2) %.12f has variance %.12f, which is not less than the "
                   "previous variance of %.12f (init) or %.12f (last warmstart save)",
                   double(s.aBias.getItem(2)), big, double(p.Warmstart.abias.getItem(2)), double(kInf))},
        {kIdxDelta, format("INFO: Warmstart Validity Check: Invalid Delta %.12f! Checked against %.12f, %.12f", big,
                           double(kInf), double(p.Warmstart.delta))},
        {kIdxKg + 1, format("INFO: Warmstart Validity Check: Invalid Kg(1) %.12f! Checked against %.12f, %.12f.", big,
                            double(kInf), double(p.Initialuncertainty.Kg.getItem(1)))},
        {kIdxKa, format("INFO: Warmstart Validity Check: Invalid Ka(0) %.12f! Checked against %.12f, %.12f.", big,
                        double(kInf), double(p.Initialuncertainty.Ka.getItem(0)))},
        {kIdxNg + 2, format("INFO: Warmstart Validity Check: Invalid Ng(2) %.12f! Checked against %.12f, %.12f", big,
                            double(kInf), 1e-4f)},
        {kIdxNa, format("INFO: Warmstart Validity Check: Invalid Na(0) %.12f! Checked against %.12f, %.12f", big,
                        double(kInf), 1e-4f)},
        {kIdxOmbg + 1, format("INFO: Warmstart Validity Check: Invalid Ombg(1) %.12f! Checked against %.12f, %.12f,",
                              big, double(kInf), 1e-4f)},
        {kIdxOmbc + 2, format("INFO: Warmstart Validity Check: Invalid Ombc(2) %.12f! Checked against %.12f, %.12f. ",
                              big, double(kInf), double(p.Initialuncertainty.Ombc.getItem(2)))},
        {kIdxTbc + 1,
         format("INFO: Warmstart Validity Check: Invalid Tbc(1) %.12f! norm(%.12f) Checked against %.12f, %.12f.", big,
                double(AR::Math::length(s.Tbc)), double(kInf), double(p.Initialuncertainty.Tbc.getItem(1)))},
    };
    const WarmStartParameters holder;
    for (const Case& c : cases) {
        // A new capture per case keeps the message count below free of lines from earlier cases.
        VkTest::LogCapture log;
        SFTypeVector d = convergedDiagonal();
        d.getItem(size_t(c.entry)) = float(big);
        EXPECT_FALSE(holder.checkValid(p, s, d)) << c.entry;
        // Exactly one message means the check stops at the first failing quantity and does not go
        // on to report success.
        ASSERT_EQ(1u, log.messages().size()) << c.entry;
        EXPECT_EQ(1, log.countEnding(c.message)) << c.entry;
    }
    VkTest::LogCapture log;
    EXPECT_TRUE(holder.checkValid(p, s, convergedDiagonal()));
    EXPECT_EQ(1, log.countEnding("INFO: Autocal parameters converged, warmstart ok to save."));
}

TEST(WarmStartValidity, SavedVariancesAndSwitches) {
    SensorFusionParameters p = allEstimated();
    const WarmStartFilterValues s = stateValues();
    WarmStartParameters holder;
    SFTypeVector d = convergedDiagonal();
    // The previous save beats the current gyroscope-bias variance: refused.
    holder.getParams()->var0WBiasWs[0] = 1e-10f;
    // The current variance is 1e-9, ten times the saved 1e-10, although it is still far below the
    // configured one. Both limits have to hold.
    EXPECT_FALSE(holder.checkValid(p, s, d));
    // Within 5 percent of it passes.
    holder.getParams()->var0WBiasWs[0] = d.getItem(0) / 1.04f;
    // The saved value is now 1e-9 / 1.04, about 9.62e-10. Five percent more is about 1.01e-9,
    // which still covers the current 1e-9.
    EXPECT_TRUE(holder.checkValid(p, s, d));

    // Switched-off blocks are not tested.
    d.getItem(kIdxKg) = 1.0f;
    d.getItem(kIdxTbc) = 1.0f;
    EXPECT_FALSE(holder.checkValid(p, s, d));
    // The diagonal stays as it was in the refusal above, so only these two switches can explain
    // the different result.
    p.Autocal.estimateKg = false;
    p.Autocal.estimateTbc = false;
    EXPECT_TRUE(holder.checkValid(p, s, d));

    // NaN anywhere refuses.
    SFTypeVector n = convergedDiagonal();
    n.getItem(7) = std::nanf("");
    EXPECT_FALSE(holder.checkValid(p, s, n));

    // A block index outside the navigation state is reported; one whose entries
    // are not in the diagonal at all refuses the save.
    VkTest::LogCapture log;
    WarmStartFilterValues outside = stateValues();
    // Entries 140 to 142 exist in the diagonal of 148 and hold small variances, so the index is
    // reported but the check still passes.
    outside.idxNg = 140;
    EXPECT_TRUE(holder.checkValid(p, outside, convergedDiagonal()));
    EXPECT_EQ(1, log.asserts("index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE"));
    // A block of three from 146 would need entry 148, one past the last index 147. The refusal
    // names Ng(0) even though 146 and 147 exist, and the assert count is 2 because the capture
    // still holds the earlier one.
    outside.idxNg = 146;
    EXPECT_FALSE(holder.checkValid(p, outside, convergedDiagonal()));
    EXPECT_EQ(2, log.asserts("index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE"));
    EXPECT_EQ(1, log.count("Invalid Ng(0)"));
}

TEST(WarmStartApply, TakesOverBetterQuantitiesWithFloors) {
    VkTest::LogCapture log;
    SensorFusionParameters p;
    WarmStartParameters holder;
    WarmStartParams& r = *holder.getParams();
    for (int i = 0; i < 3; ++i) {
        r.wBiasWs[i] = 0.001f * float(i + 1);
        r.var0WBiasWs[i] = 1e-6f;  // below the configured 9e-6 and below the floor 9e-6
        r.aBiasWs[i] = 0.1f;
        r.var0ABiasWs[i] = 0.01f;  // equal to the configured variance: not taken over
        r.ngWs[i] = 0.25f;
        r.var0NgWs[i] = 1e-8f;  // configured 0 is not greater
        r.tbcWs[i] = 0.5f;
        // Tbc shows the case without adjustment: the saved 1e-6 is taken over unchanged, whereas
        // the same variance for the gyroscope bias is raised to 9e-6.
        r.var0TbcWs[i] = 1e-6f;
        r.kgWs[i] = 0.002f;
        r.var0KgWs[i] = 4e-6f;
    }
    r.var0KgWs[2] = std::nanf("");  // a NaN component keeps kg out
    r.deltaWs = 0.125f;
    r.var0DeltaWs = 1e-5f;  // above the configured 9e-6: not taken over
    holder.applyParams(&p);

    // Exact comparison works because 0.001f times 2 only changes the exponent and gives precisely
    // 0.002f.
    EXPECT_EQ(0.002f, p.Stateinit.wBias.getItem(1));
    EXPECT_EQ(9e-06f, p.Initialuncertainty.wbias.getItem(0));
    EXPECT_EQ(0.0f, p.Stateinit.aBias.getItem(0));
    EXPECT_EQ(0.01f, p.Initialuncertainty.abias.getItem(0));
    EXPECT_EQ(0.0f, p.Stateinit.ng.getItem(0));
    EXPECT_EQ(0.5f, p.Stateinit.tbc.getItem(2));
    EXPECT_EQ(1e-6f, p.Initialuncertainty.Tbc.getItem(2));
    // Only the last kg component was NaN, yet the first is not taken over either: a vector is
    // adopted as a whole or not at all.
    EXPECT_EQ(0.0f, p.Stateinit.kg.getItem(0));
    EXPECT_EQ(0.0f, p.Stateinit.delta);
    EXPECT_EQ(9e-06f, p.Initialuncertainty.Delta);

    EXPECT_EQ(1, log.countEnding("DEBUG: Initialise state from loaded warmstart"));
    EXPECT_EQ(1, log.countEnding(format("INFO: Reusing wBias, %.6lf %.6lf %.6lf, std (saved): %.10lf %.10lf %.10lf",
                                        double(0.001f), double(0.002f), double(0.003f), std::sqrt(double(1e-6f)),
                                        std::sqrt(double(1e-6f)), std::sqrt(double(1e-6f)))));
    // The saved line shows sqrt(1e-6) = 0.001 and the adjusted line sqrt(9e-6) = 0.003, so the log
    // reveals that the floor was applied.
    EXPECT_EQ(1, log.countEnding(format("INFO: Reusing wBias, %.6lf %.6lf %.6lf, std (adjst): %.10lf %.10lf %.10lf",
                                        double(0.001f), double(0.002f), double(0.003f), std::sqrt(double(9e-6f)),
                                        std::sqrt(double(9e-6f)), std::sqrt(double(9e-6f)))));
    EXPECT_EQ(1, log.countEnding(format("INFO: Reusing Tbc,   %.6lf %.6lf %.6lf, std: %.10lf %.10lf %.10lf", 0.5, 0.5,
                                        0.5, std::sqrt(double(1e-6f)), std::sqrt(double(1e-6f)),
                                        std::sqrt(double(1e-6f)))));
    EXPECT_EQ(0, log.count("Reusing aBias"));
    EXPECT_EQ(0, log.count("Reusing kg"));
    EXPECT_EQ(0, log.count("Reusing ng"));
    EXPECT_EQ(0, log.count("Reusing delta"));

    // A taken-over delta with a saved variance above the floor keeps the saved one.
    SensorFusionParameters q;
    // The default 9e-6 would turn down the saved 0.25, so the configured variance is raised to let
    // delta be adopted.
    q.Initialuncertainty.Delta = 1.0f;
    WarmStartParameters deltaOnly;
    deltaOnly.getParams()->deltaWs = 0.125f;
    deltaOnly.getParams()->var0DeltaWs = 0.25f;
    log.clear();
    deltaOnly.applyParams(&q);
    EXPECT_EQ(0.125f, q.Stateinit.delta);
    EXPECT_EQ(0.25f, q.Initialuncertainty.Delta);
    // sqrt(0.25) is 0.5 in both lines, since the floor leaves this variance alone.
    EXPECT_EQ(1, log.countEnding("INFO: Reusing delta, 0.125000, std (saved): 0.5000000000"));
    EXPECT_EQ(1, log.countEnding("INFO: Reusing delta, 0.125000, std (adjst): 0.5000000000"));
}

TEST(WarmStartUpdate, WritesValuesVariancesAndChecksum) {
    const SensorFusionParameters p = allEstimated();
    const WarmStartFilterValues s = stateValues();
    const SFTypeVector d = convergedDiagonal();
    WarmStartParameters holder;
    const int saved = VIO::WarmstartStats::instance().savedCount;
    VkTest::LogCapture log;
    ASSERT_TRUE(holder.updateParams(p, s, d));
    const WarmStartParams& r = *holder.getParams();
    EXPECT_EQ(2u, r.initialized);
    EXPECT_EQ(WarmStartParameters::generate_checksum(r), r.checksum);
    EXPECT_EQ(saved + 1, VIO::WarmstartStats::instance().savedCount);
    EXPECT_EQ(s.wBias.getItem(2), r.wBiasWs[2]);
    EXPECT_EQ(d.getItem(2), r.var0WBiasWs[2]);
    EXPECT_EQ(d.getItem(7), r.var0ABiasWs[1]);
    EXPECT_EQ(s.delta, r.deltaWs);
    EXPECT_EQ(d.getItem(kIdxDelta), r.var0DeltaWs);
    EXPECT_EQ(s.Na.getItem(1), r.naWs[1]);
    EXPECT_EQ(d.getItem(kIdxNa + 1), r.var0NaWs[1]);
    // The rotation goes through exp and back to a vector, which costs a few rounding errors, hence
    // a tolerance and not an exact comparison.
    EXPECT_NEAR(0.3f, r.ombcWs[1], 1e-6f);
    EXPECT_NEAR(-0.002f, r.ombgWs[2], 1e-6f);
    EXPECT_EQ(d.getItem(kIdxTbc + 2), r.var0TbcWs[2]);
    // One line is logged per component, and all three read the same because a new record starts
    // with zero biases and infinite variances.
    EXPECT_EQ(3, log.countEnding(format("INFO: Prev Warmstart wBias %f, previous std %f", 0.0, double(kInf))));
    EXPECT_EQ(1, log.countEnding(format("INFO: Updated wBias        %f, current std  %f", double(s.wBias.getItem(0)),
                                        std::sqrt(double(d.getItem(0))))));
    EXPECT_EQ(1, log.countEnding(format("INFO: input delta %f, previous var %f", 0.0, double(kInf))));
    EXPECT_EQ(1, log.countEnding(format("INFO: updated delta %f, current var %f", double(s.delta),
                                        double(d.getItem(kIdxDelta)))));
    EXPECT_EQ(3, log.count("Updated tbc "));

    // A loaded record is a valid starting point for the next update.
    WarmStartParameters next;
    ASSERT_TRUE(next.load(&r, &p));
    // The loaded variances equal those in d, so this update succeeds only because an equal
    // variance is accepted.
    EXPECT_TRUE(next.updateParams(p, s, d));
}

TEST(WarmStartUpdate, SwitchedOffBlocksKeepTheirWords) {
    SensorFusionParameters p = allEstimated();
    p.Autocal.estimateKg = false;
    p.Autocal.estimateDelta = false;
    WarmStartParameters holder;
    WarmStartParams& r = *holder.getParams();
    r.kgWs[0] = 0.75f;
    r.var0KgWs[0] = 0.5f;
    r.deltaWs = 0.125f;
    r.var0DeltaWs = 0.25f;
    WarmStartFilterValues s = stateValues();
    // The index is -1 when a block has no place in the state, so it must not be used to read the
    // diagonal while the block is switched off.
    s.idxKg = -1;
    s.idxDelta = -1;
    ASSERT_TRUE(holder.updateParams(p, s, convergedDiagonal()));
    EXPECT_EQ(0.75f, r.kgWs[0]);
    EXPECT_EQ(0.5f, r.var0KgWs[0]);
    // delta is written whatever the switch; its variance becomes 0 when it is not estimated.
    EXPECT_EQ(s.delta, r.deltaWs);
    EXPECT_EQ(0.0f, r.var0DeltaWs);
}

TEST(WarmStartUpdate, RefusalsAndForcedUpdates) {
    const SensorFusionParameters p = allEstimated();
    const WarmStartFilterValues s = stateValues();
    SFTypeVector bad = convergedDiagonal();
    bad.getItem(6) = 1.0f;  // accelerometer bias x above the configured 0.01

    // A version-2 record stays byte for byte.
    WarmStartParameters holder;
    ASSERT_TRUE(holder.updateParams(p, s, convergedDiagonal()));
    // This is a copy by value, so it keeps the bytes from before the refused call for the
    // comparison below.
    const WarmStartParams before = *holder.getParams();
    const int refusals = VIO::WarmstartStats::instance().noImprovementCount;
    EXPECT_FALSE(holder.updateParams(p, s, bad, false));
    EXPECT_EQ(0, std::memcmp(&before, holder.getParams(), sizeof(before)));
    EXPECT_EQ(refusals + 1, VIO::WarmstartStats::instance().noImprovementCount);

    // An all-zero record is reset to the constructed state, then refused.
    WarmStartParams zero;
    // The cast to void pointer keeps the compiler from warning about memset on a type with its own
    // default construction. All-zero bytes are not the constructed state, whose variances are
    // infinite.
    std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
    // The holder works directly on the caller's record, so its changes can be read from zero
    // afterwards.
    WarmStartParameters wrapping(&zero);
    VkTest::LogCapture log;
    EXPECT_FALSE(wrapping.updateParams(p, s, bad, false));
    EXPECT_EQ(1, log.countEnding("INFO: WarmStartParameters not Initialized"));
    const WarmStartParams constructed;
    EXPECT_EQ(0, std::memcmp(&constructed, &zero, sizeof(zero)));

    // Forced: reset, written, version 2 with a valid checksum, one more save.
    std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
    const int saves = VIO::WarmstartStats::instance().savedCount;
    EXPECT_TRUE(wrapping.updateParams(p, s, bad, true));
    EXPECT_EQ(2u, zero.initialized);
    EXPECT_EQ(WarmStartParameters::generate_checksum(zero), zero.checksum);
    // Forcing skips the comparison, so even the poor variance of 1.0 ends up in the record.
    EXPECT_EQ(1.0f, zero.var0ABiasWs[0]);
    EXPECT_EQ(saves + 1, VIO::WarmstartStats::instance().savedCount);

    // A holder without a record refuses quietly.
    WarmStartParameters none(nullptr);
    // Forcing does not help here, as there is no record to write to.
    EXPECT_FALSE(none.updateParams(p, s, bad, true));
}

TEST(WarmStartUpdate, CountersArePrintedAtExit) {
    // A fresh process (re-executed for this test alone, so no worker thread of
    // another test is inherited) runs three saves and two refusals and exits;
    // its standard output goes to the standard error the death test reads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The three saves use the same diagonal and pass because equal variances are accepted; the two
    // later calls fail on entry 0 at 1.0. The redirection has to come before the counters are
    // printed, and std::exit is needed because it runs static destructors and exit handlers, which
    // _exit would skip.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            const SensorFusionParameters p = allEstimated();
            const WarmStartFilterValues s = stateValues();
            SFTypeVector bad = convergedDiagonal();
            bad.getItem(0) = 1.0f;
            WarmStartParameters holder;
            for (int i = 0; i < 3; ++i) holder.updateParams(p, s, convergedDiagonal());
            for (int i = 0; i < 2; ++i) holder.updateParams(p, s, bad);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Warmstart state saved 3 times, no improvement on saved state 2 times\n");
}
