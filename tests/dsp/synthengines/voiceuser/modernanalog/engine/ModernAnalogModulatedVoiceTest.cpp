// plume-sanitize: address
// plume-libs: plume_allocation_counter
// Voices inside a real patch under the modulation matrix and the controller routes: a pitch row
// moves the oscillator and the "Tune1" display, a level with its switch off reports 0, the display
// voice's traces and counts, forty rows with four routes in a soak, and steady rendering without
// allocation.
#include "dsp/foundation/FourCharCode.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoice.h"

#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using namespace Duzar::Ruzave;
namespace T = ModernAnalogTable;
using M = ModernAnalogMatrix;

struct Rig : VoiceUserTests::EngineRig<ModernAnalogV2>
{
    Rig() : EngineRig(48000.0f, 512, ModernAnalogV2::voiceSize) { this->block(16); }
    void option(int32_t index, int32_t i)
    {
        engine->setParameter(index, engine->getParameterDescriptor(index)->type->indexToNormalised(i));
    }
    /** Row r (0 … 39) on, with source, destination and depth d. */
    void row(int32_t r, int32_t source, int32_t destination, float d)
    {
        const int32_t first = r < 20 ? T::matrix1First : T::matrix2First;
        const int32_t k = r % 20;
        for (int32_t g = 0; g < 3; ++g)
            engine->setParameter(first + g, 1.0f);
        engine->setParameter(first + 3 + k, 1.0f);
        option(first + 23 + k, source);
        option(first + 63 + k, destination);
        // The inverse of the depth curve.
        const float u = std::pow(std::fabs(d), 0.4f);
        engine->setParameter(first + 43 + k, 0.5f + (d < 0.0f ? -0.5f * u : 0.5f * u));
    }
    float property(uint32_t code)
    {
        size_t size = 0;
        const void* p = engine->getProperty(code, &size);
        float v = 0.0f;
        if (p != nullptr && size == 4) std::memcpy(&v, p, 4);
        return v;
    }
    int32_t count(uint32_t code)
    {
        size_t size = 0;
        const void* p = engine->getProperty(code, &size);
        int32_t v = -1;
        if (p != nullptr && size == 4) std::memcpy(&v, p, 4);
        return v;
    }
};

TEST(ModernAnalogModulatedVoice, PitchRowMovesTheOscillatorAndTheTuneDisplay)
{
    Rig plain;
    plain.note(60, 100);
    plain.block();
    const TarnVoice* v0 = plain.engine->getDisplayVoice();
    ASSERT_NE(v0, nullptr);
    const float base = ModernAnalogVoice::of(const_cast<TarnVoice*>(v0))->frequency[0];

    Rig rig;
    // "Osc1 Pitch" by "Gate" (1 while held): 2^(4 d) = 2^(7/12).
    rig.row(0, 18, M::destinationOsc1Pitch, 7.0f / 48.0f);
    rig.note(60, 100);
    rig.block();
    rig.block();
    const TarnVoice* v = rig.engine->getDisplayVoice();
    ASSERT_NE(v, nullptr);
    const float f = ModernAnalogVoice::of(const_cast<TarnVoice*>(v))->frequency[0];
    EXPECT_NEAR(f / base, std::pow(2.0, 7.0 / 12.0), 2e-3);
    EXPECT_NEAR(rig.property(1173), 7.0 / 48.0, 1e-3);
    EXPECT_NEAR(rig.property(1174), 0.0, 1e-6);
    EXPECT_EQ(rig.count(fourCharCode("crVc")), 1);
    EXPECT_EQ(rig.count(fourCharCode("acct")), 1);
    // 1024 samples at 261.6 Hz complete a trace.
    size_t size = 0;
    const float* trace = static_cast<const float*>(rig.engine->getProperty(1102, &size));
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(size, 1600u);
    float peak = 0.0f;
    for (int i = 0; i < 400; ++i)
        peak = std::max(peak, std::fabs(trace[i]));
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 1.0f);
}

TEST(ModernAnalogModulatedVoice, LevelDisplayIsZeroWhileItsSwitchIsOff)
{
    for (bool on : {false, true})
    {
        Rig rig;
        rig.engine->setParameter(T::osc1On, on ? 1.0f : 0.0f);
        rig.engine->setParameter(T::level1, 0.5f);
        rig.row(0, 18, M::destinationOsc1Mix, 1.0f);              // kind 1 at +1 by a gate of 1: factor 1
        rig.row(1, M::sourceMacro1, M::destinationOsc1Mix, 1.0f); // kind 7, macro 1 full up: × 2
        rig.engine->setParameter(T::macro1, 1.0f);
        rig.note(60, 100);
        rig.block();
        rig.block();
        const double expected = on ? std::sqrt(2.0 * 0.25) - 0.5 : 0.0;
        EXPECT_NEAR(rig.property(1124), expected, 1e-4) << on;
    }
}

TEST(ModernAnalogModulatedVoice, FortyRowsAndFourRoutesSoakAndAllocateNothing)
{
    Rig rig;
    for (int32_t r = 0; r < 40; ++r)
        rig.row(r, 1 + (r * 5) % 32, 1 + (r * 7) % 68, (r % 2 ? 0.7f : -0.4f));
    for (int32_t i : {501, 502, 514, 517})
        rig.engine->setParameter(i, 1.0f);
    rig.option(T::mwOn + 2, 1);       // wheel: vibrato
    rig.option(T::mwOn + 3, 7);       // aftertouch: macro 2
    rig.option(T::mpePressOn + 1, 0); // pressure: volume
    rig.option(T::mpePressOn + 4, 4); // timbre: cutoff 1
    rig.block(16);
    const auto report = rig.soak(2.0, 136u);
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, 50.0);

    for (int k = 0; k < 8; ++k)
        rig.note(48 + 5 * k, 100);
    rig.midi(0xB0, 1, 90);
    rig.midi(0xD0, 70, 0);
    for (int b = 0; b < 8; ++b)
        rig.block();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 32; ++b)
        rig.block();
    rig.midi(0xB0, 1, 10);
    rig.note(90, 100);
    for (int b = 0; b < 8; ++b)
        rig.block();
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
