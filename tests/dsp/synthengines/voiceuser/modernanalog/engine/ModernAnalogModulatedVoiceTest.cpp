// plume-sanitize: address
// plume-libs: plume_allocation_counter
// Voices inside a real patch under the modulation matrix and the controller routes: a pitch row
// moves the oscillator and the "Tune1" display, a level with its switch off reports 0, the display
// voice's traces and counts, forty rows with four routes in a soak, and steady rendering without
// allocation; the pan row and route move the voice, envelope rows time each voice's own
// envelopes, the pre-delay waits, and the sequencer's note and velocity reach the rows.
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

namespace
{
/** The envelope time curve of full scale S at x, in seconds. */
double envelopeSeconds(double scale, double x)
{
    if (x < 0.5) return scale * 0.04 * x * x;
    const double u = x - 0.5;
    return scale * std::exp(12.42068 * u * u + 3.0 * u - 4.60517);
}

/** One MPE per-note pressure for key. */
void pressure(Rig& rig, int32_t key, float value)
{
    uint8_t m[20] = {0xF0, 0, uint8_t(key)};
    std::memcpy(m + 8, &value, 4);
    rig.record(m);
}

ModernAnalogVoice* voiceOf(TarnVoice* v)
{
    return ModernAnalogVoice::of(v);
}
} // namespace

TEST(ModernAnalogModulatedVoice, PanRowAndPanRouteMoveTheVoiceBetweenItsSides)
{
    // Position p = clamp(2a + 2b − 2, −1, 1) from the matrix "Pan" a and the route pan b (both 0.5
    // unmodulated); right share q = (p + 1) / 2; level (1 − 0.585786 (0.5 − |q − 0.5|)) times
    // envelope 2 times the velocity gain.
    struct Case
    {
        const char* what;
        double rowDepth;   // "Pan" by "Gate" (1 while held); 0 for no row
        double routeDepth; // "MPEPressDest" "Pan" depth; 0 for the route off
        double pressure;
    };
    const Case cases[] = {{"unmodulated", 0.0, 0.0, 0.0},    {"row right", 0.3, 0.0, 0.0},
                          {"row hard left", -1.0, 0.0, 0.0}, {"route full", 0.0, 1.0, 0.9},
                          {"route half", 0.0, 0.5, 0.1},     {"both, clamped", 0.3, 1.0, 0.9},
                          {"both, cancel", -0.2, 1.0, 0.7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (c.rowDepth != 0.0) rig.row(0, 18, M::destinationPan, float(c.rowDepth));
        if (c.routeDepth != 0.0)
        {
            rig.engine->setParameter(T::mpePressOn, 1.0f);
            rig.option(T::mpePressOn + 1, 1); // "Pan"
            rig.engine->setParameter(T::mpePressOn + 2, float(0.5 + 0.5 * c.routeDepth));
        }
        rig.note(60, 100);
        pressure(rig, 60, float(c.pressure));
        rig.block();
        double rightPeak = 0.0, leftPeak = 0.0;
        for (int i = 0; i < 512; ++i)
        {
            rightPeak = std::max(rightPeak, double(std::fabs(rig.right[size_t(i)])));
            leftPeak = std::max(leftPeak, double(std::fabs(rig.left[size_t(i)])));
        }
        const ModernAnalogVoice* v = voiceOf(rig.voices().at(0));

        const double a = c.rowDepth != 0.0 ? std::clamp(0.5 + c.rowDepth, 0.0, 1.0) : 0.5;
        const double d = c.routeDepth;
        const double b = c.routeDepth != 0.0 ? (1.0 - d) * 0.5 + d * c.pressure : 0.5;
        const double p = std::clamp(2.0 * a + 2.0 * b - 2.0, -1.0, 1.0);
        const double q = 0.5 * (p + 1.0);
        const double level = (1.0 - 0.585786 * (0.5 - std::fabs(q - 0.5))) * double(v->envelopeOut[1]) *
                             double(v->velocityGain);
        const double sum = double(v->gainLeft) + double(v->gainRight);
        EXPECT_NEAR(sum, level, 1e-5 * level);
        EXPECT_NEAR(double(v->gainRight) / sum, q, 1e-5);
        // The output follows: a voice panned hard to one side is silent on the other.
        EXPECT_GT(leftPeak + rightPeak, 1e-3);
        if (q == 0.0)
        {
            EXPECT_EQ(rightPeak, 0.0);
        }
        if (q == 1.0)
        {
            EXPECT_EQ(leftPeak, 0.0);
        }
    }
}

TEST(ModernAnalogModulatedVoice, EnvelopeRowsTimeEachVoiceOwnEnvelopes)
{
    // Two voices of one engine, velocity bytes 1 and 127 ("Velo" 0 and 1), under rows driven by
    // "Velo": each voice's envelope times follow its own modulated values, on the envelope time
    // curves (stage times on the 100-second curve, delays on the 5-second one) at 1500 control
    // periods per second.
    Rig rig;
    const int32_t env1 = T::env1Del, env3 = T::env1Del + 2 * T::envGroupSize;
    rig.engine->setParameter(env1 + 9, 0.0f); // linear curves: a stage of T ticks steps by 1/T
    rig.engine->setParameter(env3 + 9, 0.0f);
    rig.engine->setParameter(env3 + 1, 0.25f);      // an attack of 0.25 s: envelope 3 starts at 0
    rig.row(0, 16, M::destinationEnv1Decay, 0.25f); // "Env1Dec" 0.5 → 0.5, 0.75
    rig.row(1, 16, 66, -0.2f);                      // "Env 3 Rel": "Env3Rel" 0.25 → 0.25, 0.05
    rig.row(2, 16, M::destinationEnv3Delay, 0.5f);  // "Env3Del" 0 → 0, 0.5
    rig.note(60, 1);
    rig.note(64, 127);
    std::vector<TarnVoice*> heads = rig.voices();
    ASSERT_EQ(heads.size(), 2u);
    if (heads[0]->key != 60) std::swap(heads[0], heads[1]);
    ModernAnalogVoice* voices[2] = {voiceOf(heads[0]), voiceOf(heads[1])};

    // Envelope 3 holds its start level (0) through its delay, one block of 32 per period;
    // envelope 1 has entered its decay by the sixth.
    int held[2] = {};
    double decayTicks[2] = {};
    for (int period = 0; period < 100; ++period)
    {
        rig.block(32);
        for (int k = 0; k < 2; ++k)
        {
            if (period == 5) decayTicks[k] = -1.0 / double(voices[k]->envelopes[0].increment);
            if (voices[k]->envelopeOut[2] == 0.0f) ++held[k];
        }
    }
    const double rate = 1500.0;
    EXPECT_NEAR(decayTicks[0], rate * envelopeSeconds(100.0, 0.5), 0.5);
    EXPECT_NEAR(decayTicks[1], rate * envelopeSeconds(100.0, 0.75), 2.0);
    EXPECT_NEAR(decayTicks[1] / decayTicks[0], envelopeSeconds(100.0, 0.75) / envelopeSeconds(100.0, 0.5),
                1e-3);
    EXPECT_EQ(held[0], 0);
    EXPECT_EQ(held[1], int(std::lround(rate * envelopeSeconds(5.0, 0.5)))); // 75

    rig.midi(0x80, 60, 64);
    rig.midi(0x80, 64, 64);
    for (int k = 0; k < 2; ++k)
    {
        ASSERT_EQ(voices[k]->envelopes[2].stage, EnvelopeParams::release);
        const double releaseTicks = -1.0 / double(voices[k]->envelopes[2].increment);
        EXPECT_NEAR(releaseTicks, rate * envelopeSeconds(100.0, k == 0 ? 0.25 : 0.05), 1e-3 * releaseTicks)
            << k;
    }
}

TEST(ModernAnalogModulatedVoice, EnvelopeDelayWaitsWithoutRowsAndRowsLeaveOtherEnvelopesAlone)
{
    // "Env1Del" 0.5 holds envelope 1 at its start level (0, under an attack of 0.25 s) for
    // 0.05 s = 75 periods; rows on envelope 1 leave envelopes 2 and 3 on the shared times.
    Rig plain, rig;
    for (Rig* r : {&plain, &rig})
    {
        r->engine->setParameter(T::env1Del, 0.5f);
        r->engine->setParameter(T::env1Del + 1, 0.25f);
    }
    rig.row(0, 18, M::destinationEnv1Decay, 0.25f); // by "Gate": 0.5 → 0.75
    rig.row(1, 18, 60, -0.1f);                      // "Env 1 Rel"
    plain.note(60, 100);
    rig.note(60, 100);
    int held = 0;
    for (int period = 0; period < 100; ++period)
    {
        plain.block(32);
        rig.block(32);
        if (voiceOf(plain.voices().at(0))->envelopeOut[0] == 0.0f) ++held;
    }
    EXPECT_EQ(held, 75);
    const ModernAnalogVoice* a = voiceOf(plain.voices().at(0));
    const ModernAnalogVoice* b = voiceOf(rig.voices().at(0));
    for (int e : {1, 2})
    {
        EXPECT_EQ(b->envelopes[e].increment, a->envelopes[e].increment) << e;
        EXPECT_EQ(b->envelopeOut[e], a->envelopeOut[e]) << e;
    }
}

TEST(ModernAnalogModulatedVoice, SequencerNoteAndVelocityReachTheRowsAsSent)
{
    // The sequencer sends its step note as (offset + 24) / 48 and its velocity / 127: "Seq Note"
    // at depth 1 on "Pitch" plays the offset in semitones, "Seq Vel" at depth 1 on "Amp" (kind 1)
    // scales by its square.
    Rig plain;
    plain.note(60, 100);
    plain.block();
    const ModernAnalogVoice* base = voiceOf(plain.voices().at(0));

    Rig rig;
    rig.row(0, M::sourceSeqNote, M::destinationPitch, 1.0f);
    rig.row(1, 31, M::destinationAmp, 1.0f);
    const float gate = 1.0f, note = (12.0f + 24.0f) / 48.0f, velocity = 100.0f / 127.0f;
    rig.engine->handleCommand(ModernAnalogV2::commandGate, 4, const_cast<float*>(&gate));
    rig.engine->handleCommand(ModernAnalogV2::commandNote, 4, const_cast<float*>(&note));
    rig.engine->handleCommand(ModernAnalogV2::commandVelocity, 4, const_cast<float*>(&velocity));
    rig.note(60, 100);
    rig.block();
    const ModernAnalogVoice* v = voiceOf(rig.voices().at(0));
    EXPECT_NEAR(v->frequency[0] / base->frequency[0], 2.0, 1e-4);
    const double c = 100.0 / 127.0;
    EXPECT_NEAR(v->modulation.amplitude(), double(v->velocityGain) * c * c, 1e-5);
}
