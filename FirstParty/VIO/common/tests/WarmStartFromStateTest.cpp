// The warm start read from the filter state: the values and block indices
// taken from the state, the State forms of the validity test and the update,
// and the save step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AR/Math/SO3.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"
#include "VIO/common/WarmStartParameters.h"

namespace {

using VIO::V3;

// Builds a state whose fields all hold different values, so two fields mixed up on the way into
// the warm start would show. init(p) runs first, and the values written after it are what the
// tests read back.
std::unique_ptr<VIO::State> makeState(const VIO::SensorFusionParameters& p) {
    std::unique_ptr<VIO::State> state(new VIO::State());
    state->init(p);
    VIO::State::NavigationStates& s = state->getNavStates();
    s.wBias = V3(0.001f, -0.002f, 0.003f);
    s.aBias = V3(0.05f, -0.04f, 0.03f);
    s.delta = 0.002f;
    s.Kg = V3(0.001f, 0.002f, 0.003f);
    s.Ka = V3(-0.001f, -0.002f, -0.003f);
    s.Ng = V3(0.0001f, 0.0002f, 0.0003f);
    s.Na = V3(0.0004f, 0.0005f, 0.0006f);
    // Rotations are given as rotation vectors through the exponential map: (0, 0.3, 0) is a turn
    // of 0.3 rad about the second axis.
    s.Ombg = VIO::SO3Pose::exp(V3(0.001f, 0.0f, -0.002f));
    s.Ombc = VIO::SO3Pose::exp(V3(0.0f, 0.3f, 0.0f));
    s.Tbc = V3(0.03f, -0.04f, 0.0f);
    return state;
}

TEST(WarmStartFromState, ValuesAndIndicesComeFromTheState) {
    // Runs with every calibration block switched on and then off, since the switches decide which
    // blocks have an index while the values are taken over either way.
    for (bool all : {true, false}) {
        VIO::SensorFusionParameters p;
        p.Autocal.setAll(all);
        const std::unique_ptr<VIO::State> state = makeState(p);
        const VIO::WarmStartFilterValues v = VIO::WarmStartFilterValues::fromState(*state);
        const VIO::State::NavigationStates& s = state->getNavStates();
        const VIO::EKFOffsets& o = state->getOffsets();
        EXPECT_TRUE(s.wBias == v.wBias);
        EXPECT_TRUE(s.aBias == v.aBias);
        EXPECT_EQ(s.delta, v.delta);
        EXPECT_TRUE(s.Kg == v.Kg && s.Ka == v.Ka && s.Ng == v.Ng && s.Na == v.Na);
        EXPECT_TRUE(s.Ombg == v.Ombg && s.Ombc == v.Ombc && s.Tbc == v.Tbc);
        const int expected[][2] = {{o.idxDelta, v.idxDelta}, {o.idxKg, v.idxKg},  {o.idxKa, v.idxKa},
                                   {o.idxNg, v.idxNg},       {o.idxNa, v.idxNa},  {o.idxOmbg, v.idxOmbg},
                                   {o.idxOmbc, v.idxOmbc},   {o.idxTbc, v.idxTbc}};
        for (const auto& e : expected) EXPECT_EQ(e[0], e[1]);
        // Fixed numbers next to the comparison with the state's own offsets: 37 with all blocks
        // present, -1 for a block that is switched off.
        EXPECT_EQ(all ? 37 : -1, v.idxTbc);
    }
}

TEST(WarmStartFromState, StateFormsMatchTheRecordForms) {
    VIO::SensorFusionParameters p;
    p.Autocal.setAll(true);
    const std::unique_ptr<VIO::State> state = makeState(p);
    VIO::SFTypeVector diag;
    diag.resize(148);
    // Every entry is positive and different, entry 37 being 3.8e-8, so a variance read from a
    // wrong index changes the record.
    for (size_t i = 0; i < 148; ++i) diag.getItem(i) = 1e-9f * float(i + 1);

    VIO::WarmStartParams viaState, viaValues;
    VIO::WarmStartParameters a(&viaState), b(&viaValues);
    EXPECT_TRUE(a.updateParams(p, *state, diag, true));
    EXPECT_TRUE(b.updateParams(p, VIO::WarmStartFilterValues::fromState(*state), diag, true));
    // Compares the whole record byte by byte, variances and checksum included. Both records start
    // out identical, so a difference can come only from the update.
    EXPECT_EQ(0, std::memcmp(&viaState, &viaValues, sizeof(viaState)));
    // The update raises the version from the constructed 1 to 2.
    EXPECT_EQ(2u, viaState.initialized);
    EXPECT_EQ(0.05f, viaState.aBiasWs[0]);
    // Asks only that the two forms agree, whichever answer they give.
    EXPECT_EQ(a.checkValid(p, VIO::WarmStartFilterValues::fromState(*state), diag), a.checkValid(p, *state, diag));
    EXPECT_TRUE(p.warmStartSave(*state, diag));
}

}  // namespace
