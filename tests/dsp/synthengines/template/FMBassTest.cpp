// plume-libs: plume_allocation_counter
#include "dsp/synthengines/template/FMBass.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"
#include "dsp/synthengines/template/SineLikeTable.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using Voice = FMBass::Voice;

constexpr double twoPi = 6.283185307179586;
constexpr double ln2 = 0.6931471805599453;

/** The one-pole coefficient from its formula, in double precision. */
double onePole(double f)
{
    // Here f is a frequency divided by the sample rate. 1000 Hz at 48000 gives f = 0.02083 and a
    // coefficient of about 0.1234, a little under the plain 2πf = 0.1309.
    return f * (twoPi + 17.7 * (f * f - f));
}

/** An engine in a harness, with the engine voices a key holds. */
struct Bass
{
    // The comma expression registers the engines before the harness looks up "FMBass" by name. The
    // constructor body would be too late, because the harness member is already built by then.
    explicit Bass(float rate = 48000.0f) : harness((registerTemplateSynthEngines(), "FMBass"), nullptr, rate)
    {
    }

    // The cast result is dereferenced without a check, so the harness must hold an FMBass. The
    // parameter table test asserts that the engine exists before it calls this.
    FMBass& bass() { return *dynamic_cast<FMBass*>(harness.engine()); }

    /** Engine voices holding key, in pool order. */
    std::vector<Voice*> voicesOf(int key)
    {
        // The pointers lead into the engine's own voice pool, so tests can compare them to tell
        // whether a note kept its voice or took another. A voice whose key is no longer held is
        // left out even if it still sounds, and an unknown key gives an empty vector, on which
        // at(0) throws.
        std::vector<Voice*> found;
        for (auto& v : bass().voices)
            if (!v.finished && v.keyHeld && v.note.key == key) found.push_back(&v);
        return found;
    }

    SynthEngineHarness harness;
};

// GoogleTest builds a new fixture for each test, so every TEST_F starts with its own engine at
// 48000 Hz and default parameters.
struct FMBassTest : ::testing::Test, Bass
{
};

// ---- parameter table ------------------------------------------------------------------------

TEST_F(FMBassTest, TableHasItsRowsIdsNamesAndDefaults)
{
    // A fatal assertion is needed here: the lines below go through bass(), which would dereference
    // a null engine.
    ASSERT_NE(harness.engine(), nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("FMBass"), kindInstrument);
    EXPECT_EQ(bass().getParameterCount(0), 94);
    EXPECT_EQ(bass().getParameterCount(1), 94);
    EXPECT_EQ(bass().getVoiceCost(), 41);
    struct Row
    {
        int index;
        const char* id;
        const char* name;
        float defaultValue;
    };
    // The rows sample the table from its first index, 0, to its last, 93. The indices 94 and -1
    // are checked further down as the nearest ones outside it.
    const Row rows[] = {{0, "Harm1", "Freq 1", 0.4f},
                        {2, "HarmSlope", "Freq Slope", 0.45f},
                        {6, "HarmShapeEnvDec", "AM S/H Env Dec", 0.5f},
                        {17, "NoiseStereo", "Noise Stereo", 1.0f},
                        {24, "HSpikeLev", "Kick-In Level", 0.5f},
                        {45, "FRel", "FIlter Rel", 0.1f},
                        {54, "LFORate", "LFO Rate", 0.8f},
                        {63, "Velo2Spike", "Kick-In Velocity", 0.0f},
                        {74, "GlideMode", "Glide Mode", 0.5f},
                        {75, "BendRangeDown", "PW Range Down", 0.5f},
                        {76, "BendRangeUp", "PW Range Up", 0.5f},
                        {78, "Polyphony", "Polyphony", 1.0f},
                        {83, "MasterVol", "Master Vol", 0.7071f},
                        {93, "Reserv10", "Reserv10", 0.0f}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        const vqParameterDescriptor* d = bass().getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(bass().getParameter(r.index), r.defaultValue);
        EXPECT_EQ(d->index, r.index);
    }
    EXPECT_EQ(bass().getParameterDescriptor(94), nullptr);
    EXPECT_EQ(bass().getParameterDescriptor(-1), nullptr);
    // Master Vol at its default is a gain of 2; Freq Slope shows percent but is a 10 … 2000 Hz pole.
    EXPECT_NEAR(bass().masterVolume, 2.0, 1e-3);
    // At the default of 0.45 the pole sits at 10 · 200^0.45, about 108.5 Hz, which onePole then
    // turns into a coefficient for 48000 Hz.
    EXPECT_NEAR(bass().slopeCoefficient, onePole(10.0 * std::pow(200.0, 0.45) / 48000.0), 1e-6);
    char text[32];
    bass().getParameterDescriptor(2)->type->valueWithUnitText(text, sizeof text, 0.45f);
    EXPECT_STREQ(text, "45 %");
}

TEST_F(FMBassTest, DecayTypeAndItsCoefficientAgree)
{
    const vqParameterType* decay = bass().getParameterDescriptor(FMBass::pAmpDecay)->type;
    for (float x : {0.0f, 0.1f, 0.3f, 0.5f, 0.6f, 0.85f, 1.0f})
    {
        SCOPED_TRACE(x);
        bass().setParameter(FMBass::pAmpDecay, x);
        // Multiplying y by its own magnitude squares it but keeps the sign, which makes the curve
        // flat around the middle of the knob. Position 0 gives 1 ms, 0.5 gives 0.001 · √100000 =
        // 0.316 s, and 1 gives 100 s.
        const double y = 2.0 * x - 1.0;
        const double t = 0.001 * std::pow(1e5, (y * std::fabs(y) + 1.0) / 2.0);
        EXPECT_NEAR(decay->normalisedToValue(x), t, t * 1e-4);
        const double expected = 1.0 - std::exp(-100.0 / (44.1 * 48000.0 * t));
        // The small absolute term matters at the long end: at 100 s the coefficient is only about
        // 4.7e-7, where a purely relative bound would ask more than single precision can give.
        EXPECT_NEAR(bass().ampDecay, expected, expected * 1e-3 + 1e-9);
    }
}

TEST_F(FMBassTest, ShapeDecayShowsTransientAndInfWithoutUnit)
{
    const vqParameterType* type = bass().getParameterDescriptor(FMBass::pShapeEnvDecay)->type;
    struct Case
    {
        float x;
        const char* value;
        const char* unit;
    };
    // The word labels cover a small band at each end of the knob and not just the exact end
    // points, hence 0.004 and 0.996 next to 0 and 1.
    const Case cases[] = {
        {0.0f, "Transient", ""}, {0.004f, "Transient", ""}, {0.996f, "Inf", ""}, {1.0f, "Inf", ""}};
    char text[32];
    char unit[32];
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        type->valueToText(text, sizeof text, c.x);
        type->unitText(unit, sizeof unit, c.x);
        EXPECT_STREQ(text, c.value);
        EXPECT_STREQ(unit, c.unit);
    }
    type->unitText(unit, sizeof unit, 0.5f);
    // Searching for the letter accepts both "s" and "ms", so the test does not fix which of the
    // two the middle position shows.
    EXPECT_NE(std::string(unit).find('s'), std::string::npos);
    // Inf means no decay at all.
    bass().setParameter(FMBass::pShapeEnvDecay, 1.0f);
    // Exact equality is intended. The envelope moves by a fraction of its remaining distance each
    // sample, so any positive coefficient would still let it sink over a long note.
    EXPECT_EQ(bass().shapeEnvDecay, 0.0f);
}

TEST_F(FMBassTest, RateRowsFollowTheirLfoModesPerInstance)
{
    // A second engine whose parameters stay untouched serves as the control: if the row types
    // lived in a table shared by all instances, the two writes below would change it as well.
    SynthEngineHarness other("FMBass");
    auto& second = *dynamic_cast<FMBass*>(other.engine());
    harness.setParameter(FMBass::pLfoSync, 1.0f);
    harness.setParameter(FMBass::pRandMode, 0.4f); // "Sync"
    // Types are compared by address, so the descriptor must hand out the very object that the LFO
    // block currently selects, not an equal copy.
    EXPECT_EQ(bass().getParameterDescriptor(FMBass::pLfoRate)->type,
              bass().vibratoBlock.getParameterType(NoteSyncLfoParams::rateIndex));
    EXPECT_EQ(bass().getParameterDescriptor(FMBass::pRandRate)->type, &TimeSyncLfoParams::divisionType());
    // The other instance keeps the types its own blocks ask for.
    EXPECT_EQ(second.getParameterDescriptor(FMBass::pLfoRate)->type,
              second.vibratoBlock.getParameterType(NoteSyncLfoParams::rateIndex));
    EXPECT_NE(second.getParameterDescriptor(FMBass::pLfoRate)->type,
              bass().getParameterDescriptor(FMBass::pLfoRate)->type);
    EXPECT_EQ(second.getParameterDescriptor(FMBass::pRandRate)->type, &TimeSyncLfoParams::timeType());
}

TEST(FMBassPatch, BendRangesReachTheOwningPatch)
{
    // This test does not use the Bass fixture, so it has to register the engines itself before
    // asking for one by name.
    registerTemplateSynthEngines();
    SynthEngineHarness harness("FMBass", SynthEngineHarness::InPatch{});
    ASSERT_NE(harness.engine(), nullptr);
    // The two ranges differ on purpose, 12/24 = 0.5 up and 7/24 = 0.2917 down, so that swapping
    // patch parameters 26 and 27 would fail the test.
    harness.setParameter(FMBass::pBendUp, 12.0f / 24.0f);
    harness.setParameter(FMBass::pBendDown, 7.0f / 24.0f);
    EXPECT_NEAR(harness.patch()->getParameter(26), 12.0f / 24.0f, 1e-6);
    EXPECT_NEAR(harness.patch()->getParameter(27), 7.0f / 24.0f, 1e-6);
}

// ---- engine rules ---------------------------------------------------------------------------

TEST_F(FMBassTest, PolyphonyAndUnisonRules)
{
    struct Case
    {
        const char* what;
        float polyphony;
        float unison;
        float unisonVoices;
        size_t expectedPolyphony;
        bool legato;
        bool legatoReturn;
    };
    // Polyphony moves in steps of one sixth: step 0 is legato, step 1 retrigger, and from step 2
    // on the step is the note count. The unison count positions 0, 0.5 and 1 mean 2, 4 and 6
    // voices. With unison on, the note count is divided by the voices per note, rounded down and
    // kept at 1 or more: 6 / 2 = 3, while 2 / 4 and 5 / 6 both end at 1. The cases that end at one
    // note also return to held notes, but only step 0 is legato.
    const Case cases[] = {
        {"Legato", 0.0f, 0.0f, 0.0f, 1, true, true},
        {"Retrigger", 1.0f / 6.0f, 0.0f, 0.0f, 1, false, true},
        {"4", 4.0f / 6.0f, 0.0f, 0.0f, 4, false, false},
        {"2 with unison of 4", 2.0f / 6.0f, 1.0f, 0.5f, 1, false, true},
        {"6 with unison of 2", 1.0f, 1.0f, 0.0f, 3, false, false},
        {"5 with unison of 6", 5.0f / 6.0f, 1.0f, 1.0f, 1, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The polyphony is written last here, after the settings it depends on. The block after
        // the loop tests the opposite order.
        harness.setParameter(FMBass::pUnisonVoices, c.unisonVoices);
        harness.setParameter(FMBass::pUnison, c.unison);
        harness.setParameter(FMBass::pPolyphony, c.polyphony);
        EXPECT_EQ(bass().getPolyphony(), c.expectedPolyphony);
        EXPECT_EQ(bass().isLegato(), c.legato);
        EXPECT_EQ(bass().returnsToHeldNotes(), c.legatoReturn);
    }
    // Writing the unison switch or count re-applies the polyphony.
    harness.setParameter(FMBass::pUnisonVoices, 0.0f);
    harness.setParameter(FMBass::pPolyphony, 1.0f);
    harness.setParameter(FMBass::pUnison, 0.0f);
    EXPECT_EQ(bass().getPolyphony(), 6u);
    harness.setParameter(FMBass::pUnison, 1.0f);
    // With the polyphony left at 6, switching on unison of 2 gives 6 / 2 = 3, and raising the
    // count to 6 gives 6 / 6 = 1, without another write to the polyphony.
    EXPECT_EQ(bass().getPolyphony(), 3u);
    harness.setParameter(FMBass::pUnisonVoices, 1.0f);
    EXPECT_EQ(bass().getPolyphony(), 1u);
    EXPECT_FLOAT_EQ(bass().unisonGain, 0.36f);
}

TEST_F(FMBassTest, LegatoMovesTheVoiceRetriggerStartsAnew)
{
    harness.setParameter(FMBass::pPolyphony, 0.0f);
    harness.noteOn(40, 100);
    harness.renderBlock();
    Voice* first = voicesOf(40).at(0);
    harness.noteOn(45, 100);
    harness.renderBlock();
    EXPECT_EQ(voicesOf(45).size(), 1u);
    // The same address means that the sounding voice moved to the new key instead of a second one
    // being started.
    EXPECT_EQ(voicesOf(45)[0], first);
    EXPECT_EQ(bass().getEngineVoiceCount(), 1u);

    // Controller 123 is MIDI's All Notes Off. The second of rendering that follows lets the old
    // note die away, so the retrigger half does not begin with a legato voice still sounding.
    harness.controller(123, 0);
    harness.render(48000);
    harness.setParameter(FMBass::pPolyphony, 1.0f / 6.0f);
    harness.noteOn(40, 100);
    harness.renderBlock();
    first = voicesOf(40).at(0);
    harness.noteOn(45, 100);
    // A short block is used so that the first voice can still be inspected in its slot, marked for
    // the fast release, while the new note already sounds in another.
    harness.renderBlock(64);
    ASSERT_EQ(voicesOf(45).size(), 1u);
    EXPECT_NE(voicesOf(45)[0], first);
    EXPECT_TRUE(first->releasedFast);
}

TEST_F(FMBassTest, UnisonOfSixTakesSixVoicesPerNoteAtItsGain)
{
    harness.setParameter(FMBass::pUnison, 1.0f);
    harness.setParameter(FMBass::pUnisonVoices, 1.0f);
    harness.noteOn(40, 100);
    harness.renderBlock();
    std::vector<Voice*> stack = voicesOf(40);
    ASSERT_EQ(stack.size(), 6u);
    // Detunes and spreads come in pairs of opposite sign, so the stack stays centred in pitch and
    // in the stereo field. The order is that of the voice pool.
    const float detunes[6] = {0.5f, -0.5f, -0.37f, 0.37f, 0.24f, -0.24f};
    const float spreads[6] = {-0.5f, 0.5f, -0.25f, 0.25f, -0.4f, 0.4f};
    for (size_t k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        const Voice& v = *stack[k];
        // Index 0 is kept for a voice outside unison, so the stack counts from 1 to 6.
        EXPECT_EQ(v.unisonIndex, int(k) + 1);
        EXPECT_FLOAT_EQ(v.detuneFactor, detunes[k]);
        // p is the pan position, and the far side is lowered while the near side stays at full
        // level. Spread -0.5 gives p = 0, so left 0.36 and right 0. Spread -0.25 gives p = 0.25,
        // so left 0.36 and right 0.18.
        const double p = 0.5 + 1.0 * spreads[k];
        const double l = p > 0.5 ? 1.0 - 2.0 * (p - 0.5) : 1.0;
        const double r = p < 0.5 ? 2.0 * p : 1.0;
        EXPECT_NEAR(v.leftGain, 0.36 * l, 1e-6);
        EXPECT_NEAR(v.rightGain, 0.36 * r, 1e-6);
    }
    // The second note (mono: the first is released fast) fills all twelve engine voices.
    harness.noteOn(43, 100);
    // Sixteen samples are too few for the fast release to finish, so the old six voices still
    // count beside the new six.
    harness.renderBlock(16);
    EXPECT_EQ(voicesOf(43).size(), 6u);
    EXPECT_EQ(bass().getEngineVoiceCount(), 12u);
}

TEST_F(FMBassTest, ControllersAndBend)
{
    harness.controller(1, 127);
    harness.controller(11, 64);
    // The last two arguments are the ranges up and down in semitones. Half a bend up with a range
    // of 2 gives +1, and the full bend down further on uses the 12 and gives -12.
    harness.pitchBend(0.5f, 0, 2, 2);
    harness.renderBlock();
    EXPECT_FLOAT_EQ(bass().modWheel, 1.0f);
    // Expression follows a square law: 64/127 is 0.504, and its square is a gain of about 0.254.
    EXPECT_NEAR(bass().expression, (64.0 / 127.0) * (64.0 / 127.0), 1e-6);
    EXPECT_NEAR(bass().bendSemitones, 1.0f, 1e-6);
    harness.pitchBend(-1.0f, 0, 2, 12);
    harness.renderBlock();
    EXPECT_NEAR(bass().bendSemitones, -12.0f, 1e-5);
    // Controller 121 is MIDI's Reset All Controllers. Wheel and bend go back to 0, but expression
    // goes to 1, since a gain of 0 would mute the engine.
    harness.controller(121, 0);
    harness.renderBlock();
    EXPECT_EQ(bass().modWheel, 0.0f);
    EXPECT_EQ(bass().bendSemitones, 0.0f);
    EXPECT_EQ(bass().expression, 1.0f);
}

TEST_F(FMBassTest, PrepareAtNewRateRecomputesEveryCoefficient)
{
    harness.noteOn(40, 100);
    harness.renderBlock();
    // The rate changes while a note is held, which lets the checks at the end show that preparing
    // again does not clear the notes.
    harness.stream().setSampleRate(96000.0f);
    bass().prepare(&harness.stream());
    const double rate = 96000.0;
    const double w = 1.0 / (44.1 * rate);
    auto decay = [&](double x)
    {
        const double y = 2.0 * x - 1.0;
        // This is the same coefficient as 100 / t in the decay test, with t written out: 100 /
        // (0.001 · 10^(2.5 · (y|y| + 1))) equals 10^(2.5 · (1 - y|y|)).
        return 1.0 - std::exp(-std::pow(10.0, 2.5 * (1.0 - y * std::fabs(y))) * w);
    };
    // An attack time becomes a pole at 1 / (6.25 · t) Hz, so 0.0001 s gives 1600 Hz and 0.001 s
    // gives 160 Hz.
    auto attack = [&](double t) { return onePole(1.0 / (6.25 * t) / rate); };
    struct Case
    {
        const char* what;
        double actual;
        double expected;
    };
    const double glideSeconds = TarnEnvelopeTime::curve(100.0f, 0.3f);
    // The expected values use the default knob positions. At 96000 Hz the kick lasts 0.005 · 96000
    // = 480 samples, and the ramp step is 32 / 96000 = 0.00033, the smaller of its two limits. The
    // pitch base is a natural logarithm of cycles per sample, to which a voice's log pitch, zero
    // at key 84, can be added.
    const Case cases[] = {
        {"amp decay", bass().ampDecay, decay(0.6)},
        {"fm release", bass().fmRelease, decay(0.1)},
        {"shape decay", bass().shapeEnvDecay, decay(0.5)},
        {"amp attack", bass().ampAttack, attack(0.0001)},
        {"dist attack", bass().distAttack, attack(0.001)},
        {"slope", bass().slopeCoefficient, onePole(10.0 * std::pow(200.0, 0.45) / rate)},
        {"glide", bass().glideCoefficient, 1.0 - std::exp(-3.5 / (rate * glideSeconds))},
        {"slow", bass().slowCoefficient, 1.0 - std::exp(-w)},
        {"fast", bass().fastReleaseCoefficient, 1.0 - std::exp(-100000.0 * w)},
        {"kick length", bass().kickLength, 0.005 * rate},
        {"control interval", double(bass().controlInterval), 69.0},
        {"ramp step", bass().rampStep, std::min(32.0 / rate, 1.0 / 512.0)},
        {"pitch base", bass().pitchBase, std::log(523.25116 / rate)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.actual, c.expected, std::fabs(c.expected) * 2e-4 + 1e-9);
    }
    // The voices, rings and held notes are left alone, and the declick keeps its 0.9.
    EXPECT_EQ(voicesOf(40).size(), 1u);
    EXPECT_EQ(bass().getNoteStack().size(), 1);
    EXPECT_FLOAT_EQ(bass().getDeclickFactor(), 0.9f);
}

TEST_F(FMBassTest, KeyAndChannelPressureAreDropped)
{
    // Both engines play the same note for the same number of samples, so they are in the same
    // state when one of them receives the pressure messages.
    Bass other;
    for (Bass* b : {static_cast<Bass*>(this), &other})
    {
        b->harness.noteOn(40, 100);
        b->harness.render(1024);
    }
    uint8_t pressure[20] = {0x50, 100};
    uint8_t keyPressure[20] = {0x60, 40, 127};
    // The messages count as handled although they have no effect.
    EXPECT_TRUE(other.harness.engine()->handleMidiMessage(pressure, 0));
    EXPECT_TRUE(other.harness.engine()->handleMidiMessage(keyPressure, 0));
    EXPECT_TRUE(other.bass().isPressureDropped());
    const auto a = harness.render(1024);
    const auto b = other.harness.render(1024);
    // The buffers are compared exactly, without a tolerance, so even a tiny change of sound caused
    // by the pressure would show.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// ---- voice ----------------------------------------------------------------------------------

TEST_F(FMBassTest, VelocityCurveAndUnisonOff)
{
    harness.noteOn(40, 127);
    harness.noteOn(52, 1);
    harness.renderBlock();
    const Voice& loud = *voicesOf(40).at(0);
    const Voice& soft = *voicesOf(52).at(0);
    // The curve is x · (x + 1) with x = 0.0048663998 · velocity. At 127 x is 0.618, and 0.618 ·
    // 1.618 = 1.
    EXPECT_NEAR(loud.velocityCurve, 1.0f, 1e-5);
    EXPECT_NEAR(loud.ampVelocityGain, 1.0f, 1e-5);
    // The normalised velocity starts at velocity 1, not 0, as a note-on with velocity 0 means
    // note-off in MIDI.
    EXPECT_EQ(soft.normalisedVelocity, 0.0f);
    EXPECT_EQ(loud.normalisedVelocity, 1.0f);
    for (const Voice* v : {&loud, &soft})
    {
        EXPECT_EQ(v->unisonIndex, 0);
        EXPECT_EQ(v->detuneFactor, 0.0f);
        EXPECT_EQ(v->leftGain, 1.0f);
        EXPECT_EQ(v->rightGain, 1.0f);
    }
}

struct FMBassAt441 : ::testing::Test, Bass
{
    // TEST_F needs a fixture with a default constructor, so the other sample rate is fixed here.
    FMBassAt441() : Bass(44100.0f) {}
};

TEST_F(FMBassAt441, KickInOfFiveMillisecondsEndsAfter221SamplesOnAWholeCycle)
{
    EXPECT_NEAR(bass().kickLength, 220.5f, 1e-3);
    harness.noteOn(40, 100);
    harness.renderBlock(1);
    Voice& v = *voicesOf(40).at(0);
    int samples = 1;
    // Rendering one sample at a time gives the exact sample at which the kick ends. The cap of
    // 1000 stops the loop should it fail to end.
    while (!v.kickDone && samples < 1000)
    {
        harness.renderBlock(1);
        ++samples;
    }
    // The length is 0.005 · 44100 = 220.5 samples, and the kick ends at the first whole count that
    // is not below it.
    EXPECT_EQ(samples, 221);
    EXPECT_TRUE(v.kickHappened);
    // The phase at the sweep's length closes a whole number of cycles.
    const double end = double(v.kickOffset) + double(v.kickPhaseScale) * (double(v.kickM) - 1.0);
    EXPECT_NEAR(end, std::round(end), 1e-3 * std::max(1.0, end));
    // The sweep runs from the end frequency toward K = Freq 1's frequency.
    EXPECT_NEAR(v.kickStart, 10.0 * std::pow(1600.0, 0.4), 0.05);
}

TEST_F(FMBassTest, PitchEnvelopeSlopes)
{
    struct Case
    {
        float slope;
        bool flat;
        double sign;
    };
    const Case cases[] = {{0.5f, true, 0.0}, {0.0f, false, -1.0}, {1.0f, false, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.slope);
        Bass t;
        t.harness.setParameter(FMBass::pPitchSlope, c.slope);
        t.harness.noteOn(40, 100);
        // Two seconds are long enough for the envelope time to reach its limit of 20, which the
        // checks below rely on.
        const auto out = t.harness.render(48000 * 2);
        const Voice& v = *t.voicesOf(40).at(0);
        EXPECT_EQ(v.pitchEnvStage, 1);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
        if (c.flat)
        {
            // A centred slope must give exactly 0, because any remainder would detune a held note.
            EXPECT_EQ(v.pitchEnvValue, 0.0f);
            continue;
        }
        // At slope 100 ticks τ runs to 20 in 2000 control ticks and stops there.
        EXPECT_GE(v.pitchEnvTau, 20.0f);
        // The limit is tested after a step has been added, so the time may pass 20 by a part of
        // one step.
        EXPECT_LT(v.pitchEnvTau, 20.02f);
        // Subtracting 0.075 makes the curve start at 0 when τ is 0. At τ = 20 the value is near
        // 3.6e7, so the test also shows that the output stays finite with the pitch driven that
        // far.
        const double e = 0.075 * std::exp(double(v.pitchEnvTau));
        EXPECT_NEAR(v.pitchEnvValue, c.sign * (e - 0.075), std::fabs(e) * 0.02);
    }
}

TEST_F(FMBassTest, GlideModesOnALegatoMove)
{
    struct Case
    {
        float mode;
        bool glides;
    };
    for (const Case c : {Case{0.0f, false}, Case{0.5f, true}, Case{1.0f, true}})
    {
        SCOPED_TRACE(c.mode);
        Bass t;
        // Legato makes the second note move the sounding voice, and it is that voice's glide that
        // is measured.
        t.harness.setParameter(FMBass::pPolyphony, 0.0f);
        t.harness.setParameter(FMBass::pGlideMode, c.mode);
        t.harness.noteOn(40, 100);
        t.harness.render(4096);
        // With glide On even the first note glides (from the last note's pitch): the move
        // starts wherever it stands.
        const double from = t.voicesOf(40).at(0)->currentPitch;
        t.harness.noteOn(52, 100);
        t.harness.renderBlock(64);
        const Voice& v = *t.voicesOf(52).at(0);
        // Pitch is a natural logarithm relative to key 84, so key 52 lies at -32 · ln2 / 12 =
        // -1.848.
        EXPECT_FLOAT_EQ(v.targetPitch, float(52 - 84) * float(ln2 / 12.0));
        // 64 samples of the one-pole glide from the old pitch.
        const double c64 = std::pow(1.0 - double(t.bass().glideCoefficient), 64.0);
        const double expected = c.glides ? v.targetPitch + (from - v.targetPitch) * c64 : v.targetPitch;
        EXPECT_NEAR(v.currentPitch, expected, 1e-4);
        if (c.glides)
        {
            EXPECT_GT(std::fabs(v.currentPitch - v.targetPitch), 0.1f);
        }
    }
}

TEST_F(FMBassTest, VoiceEndsBelowItsLevelAndIsFreed)
{
    harness.setParameter(FMBass::pAmpRelease, 0.0f);
    harness.noteOn(40, 100);
    harness.render(2048);
    Voice& v = *voicesOf(40).at(0);
    float l[4] = {};
    float r[4] = {};
    // The level is forced down by hand so that the end condition can be checked on a direct call
    // to render, without waiting for a release.
    v.envelopes[Voice::envAmp].level = 1e-6f;
    v.envelopes[Voice::envAmp].target = 0.0f;
    EXPECT_FALSE(v.render(l, r, 4));
    harness.noteOff(40);
    harness.render(48000);
    EXPECT_EQ(bass().getActiveVoiceCount(), 0u);
    EXPECT_EQ(bass().getEngineVoiceCount(), 0u);
    // The voice's cost must also be given back, or the budget would shrink with every note played.
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
}

// ---- components -----------------------------------------------------------------------------

TEST(FMBassComponents, WaveformTableEntriesAndSymmetry)
{
    const auto& t = sineLikeTable.values;
    struct Case
    {
        int index;
        double value;
    };
    // The table starts half a cycle on, so it dips to -1 at 2500 and crosses 0 at 5000. The values
    // at 1250 and 3750 differ, and neither is the 0.7071 of a true sine.
    const Case cases[] = {{0, 0.0},     {1, -0.000609504}, {1250, -0.71875},
                          {2500, -1.0}, {3750, -0.691964}, {5000, 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_NEAR(t[size_t(c.index)], c.value, 0.0003);
    }
    // The second half mirrors the first with the opposite sign. A stride of 7 keeps the number of
    // assertions low while still sampling the whole table.
    for (int i = 1; i < 10000; i += 7)
        ASSERT_NEAR(t[size_t(10000 - i)], -t[size_t(i)], 1e-6) << i;
    // Read half a cycle on, it rises from 0 like a sine.
    EXPECT_NEAR(sineLikeTable.read(0.0f), 0.0f, 1e-6);
    EXPECT_NEAR(sineLikeTable.read(0.25f), 1.0f, 2e-4);
    EXPECT_NEAR(sineLikeTable.read(0.75f), -1.0f, 2e-4);
    // 0.00005 of a cycle is half a table step (0.00005 · 10000 = 0.5), so linear interpolation
    // must give the mean of entries 5000 and 5001.
    EXPECT_NEAR(sineLikeTable.read(0.00005f), 0.5f * (t[5000] + t[5001]), 1e-7);
}

TEST(FMBassComponents, NoiseColoursMatchTheirFormulas)
{
    const double rate = 48000.0;
    // The fixed seed makes every run, and every colour, use the same noise sequence.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<float> w(2000);
    for (auto& x : w)
        x = white(gen);
    for (int colour = 0; colour < 5; ++colour)
    {
        SCOPED_TRACE(colour);
        FMBass::NoiseGenerator g;
        g.setup(colour, float(rate));
        double b0 = 0, b1 = 0, b2 = 0, s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (float x : w)
        {
            double expected = 0.0;
            switch (colour)
            {
            case 0:
                // This is the well-known sum of three leaky integrators that approximates pink
                // noise, with a little of the white input added. All three states start at 0, as
                // the generator's do.
                b0 = 0.99765 * b0 + 0.0990460 * x;
                b1 = 0.96300 * b1 + 0.2965164 * x;
                b2 = 0.57000 * b2 + 1.0526913 * x;
                expected = (b0 + b1 + b2 + 0.1848 * x) * 0.312;
                break;
            case 1:
                expected = x;
                break;
            case 2:
                // Each state is a low-pass of the input, and subtracting it from x below leaves a
                // high-pass. The states must be updated before the subtraction to agree with the
                // generator sample by sample.
                s1 += (x - s1) * onePole(10900.0 / rate);
                s2 += (x - s2) * onePole(2570.0 / rate);
                s3 += (x - s3) * onePole(414.0 / rate);
                expected =
                    (x - s2) * 0.34130466 + (x - s1) * 2.0808096 + (x - s3) * 0.16313572 + 0.13530478 * x;
                break;
            case 3:
                s0 += (x - s0) * onePole(20000.0 / rate);
                expected = (x - s0) * 5.8;
                break;
            // The last colour, 4, leaves the expected value at 0: the generator must be silent.
            default:
                break;
            }
            ASSERT_NEAR(g.next(x), expected, 2e-5);
        }
    }
}

TEST(FMBassComponents, SyncOscillatorMarksItsWrapsWithinTheSample)
{
    const float rate = 48000.0f;
    const double f = 110.0;
    SyncOscillator osc;
    osc.init(rate, 0.0f);
    int wraps = 0;
    for (int i = 0; i < 48000; ++i)
    {
        // A marker below 0 means that the step had no wrap, so the variable is set again before
        // each call.
        float marker = -1.0f;
        osc.saw(float(f), &marker);
        if (marker < 0.0f) continue;
        ++wraps;
        // The wrap happened marker samples before the end of this step.
        ASSERT_GE(marker, 0.0f);
        ASSERT_LT(marker, 1.0f);
        // After a wrap the phase holds what went past the cycle's end, and dividing by the
        // increment turns that into a fraction of a sample.
        ASSERT_FLOAT_EQ(marker, osc.phase / osc.increment);
        // One cycle lasts 48000 / 110 = 436.36 samples, so the first wrap falls in step 437 with a
        // marker of 0.64: 437 - 0.64 = 436.36. The tolerance leaves room for rounding that builds
        // up in the float phase over a second.
        ASSERT_NEAR(double(i + 1) - marker, double(wraps) * rate / f, 0.5) << wraps;
    }
    EXPECT_EQ(wraps, 110);
    // A frequency of 0 adds nothing to the phase, so the formula can read it from the oscillator.
    // The phase runs from 0 to 2π, which takes the triangle from 1 down to -1 at π and back.
    EXPECT_FLOAT_EQ(osc.triangle(0.0f, nullptr),
                    2.0f * std::fabs(osc.phase / SyncOscillator::pi - 1.0f) - 1.0f);
}

TEST_F(FMBassTest, AmShapesRestartTheHarmonicsOncePerCycle)
{
    for (float shape : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(shape);
        Bass t;
        t.harness.setParameter(FMBass::pAmShape, shape);
        // With the kick-in off the harmonics run from the first sample, so the count covers the
        // full second.
        t.harness.setParameter(FMBass::pKickOn, 0.0f);
        t.harness.noteOn(45, 100); // 523.25 Hz at key 84: 55 Hz
        t.harness.renderBlock(1);
        Voice& v = *t.voicesOf(45).at(0);
        // A restart puts the sweep back at Freq 1 (190 Hz), from where it falls toward Freq 2
        // (30 Hz) within the cycle.
        int restarts = 0;
        float last = v.runningBase;
        for (int i = 0; i < 48000; ++i)
        {
            t.harness.renderBlock(1);
            // Between restarts the base falls, so a rise of more than 20 Hz within one sample can
            // only be a restart. Key 45 has cycles of about 873 samples, enough for the base to
            // come close to 30 Hz, which makes the jump about 160 Hz.
            if (v.runningBase > last + 20.0f) ++restarts;
            last = v.runningBase;
        }
        EXPECT_NEAR(restarts, 523.25116 * std::pow(2.0, (45 - 84) / 12.0), 1.0);
    }
}
} // namespace

namespace
{
// ---- golden renders -----------------------------------------------------------------------------

/** One voice of the engine's default sound, from its description, in double precision: the
    oscillator phases walk as float accumulators do (the engine's), the ladder filter is the
    library's own block (tested on its own), everything else is computed here. At the defaults
    the pitch envelope, the LFOs, noise, distortion and the FM depths are all 0, the cutoff sits at
    0.49 of the rate, the AM shape is "Tri" and the FM velocity goes to Freq 2 with no amount. */
struct VoiceModel
{
    /** kickLengthX and kickLevelX: the Kick-In Length and Kick-In Level positions. */
    VoiceModel(int key, int velocity, int unisonIndex, double unisonGain, double rate, double kickLengthX,
               double kickLevelX)
        : rate(rate), unisonIndex(unisonIndex)
    {
        const double semitone = ln2 / 12.0;
        target = (key - 84) * semitone;
        // The pitch starts at the plain key and glides to the detuned pitch in next(), so unison
        // voices begin in tune and drift apart.
        pitch = target;
        static constexpr double detunes[7] = {0, 0.5, -0.5, -0.37, 0.37, 0.24, -0.24};
        static constexpr double spreads[7] = {0, -0.5, 0.5, -0.25, 0.25, -0.4, 0.4};
        // The detune spans a quarter of a semitone times the table factor: 0.5 gives an eighth of
        // a semitone, 12.5 cents.
        detuned = target + 0.25 * semitone * detunes[unisonIndex];
        const double p = 0.5 + spreads[unisonIndex];
        leftGain = (p > 0.5 ? 1.0 - 2.0 * (p - 0.5) : 1.0) * (unisonIndex ? unisonGain : 1.0);
        rightGain = (p < 0.5 ? 2.0 * p : 1.0) * (unisonIndex ? unisonGain : 1.0);
        const double x = 0.0048663998 * velocity;
        const double vc = x * (x + 1.0);
        const double w = 1.0 / (44.1 * rate);
        auto decay = [&](double v)
        {
            const double y = 2.0 * v - 1.0;
            return 1.0 - std::exp(-std::pow(10.0, 2.5 * (1.0 - y * std::fabs(y))) * w);
        };
        ampAttack = onePole(1.0 / (6.25 * 0.0001) / rate);
        ampDecay = decay(0.6);
        shapeDecay = decay(0.5);
        gain = vc * (4.0 * 0.7071 * 0.7071);
        // The glide takes 0.36 s here. The factor 3.5 in the next line means that e^-3.5, about 3
        // % of the distance, is left after that time.
        const double glideSeconds = 100.0 * 0.04 * 0.3 * 0.3;
        glide = 1.0 - std::exp(-3.5 / (rate * glideSeconds));
        slope = onePole(10.0 * std::pow(200.0, 0.45) / rate);
        freq1 = 10.0 * std::pow(1600.0, 0.4);
        freq2 = 10.0 * std::pow(1600.0, 0.15);
        shapingCoefficient = onePole(20.0 / rate);
        dcCoefficient = onePole(20.0 / rate);
        // At 48000 Hz position 0.4 gives about 151.4 samples and 0.7 about 602.9.
        kickLength = 0.0005 * std::pow(100.0, kickLengthX) * rate;
        kickLevel = 2.0 * kickLevelX;
        // Below a level position of 0.1 the kick's gain bends from linear towards a square: 0.04
        // gives a shape of 0.6, while 0.5 gives 0 and leaves it linear.
        kickShape = kickLevelX < 0.1 ? 10.0 * (0.1 - kickLevelX) : 0.0;
        kickEnd = 20.0 * std::pow(1000.0, 0.5);
        filter.setup(FilterModel::lowPass24);
    }

    static double table(double p)
    {
        double q = p + 0.5;
        if (q > 1.0) q -= 1.0;
        const double x = q * 10000.0;
        const double j = std::floor(x);
        const double f = x - j;
        // The remainder folds the index back when the phase is exactly 0.5, which gives j = 10000,
        // and also when the kick phase runs over several cycles. The neighbouring entry wraps in
        // the same way.
        const int i = int(std::fmod(j, 10000.0));
        return (1.0 - f) * sineLikeTable.values[size_t(i)] +
               f * sineLikeTable.values[size_t((i + 1) % 10000)];
    }

    /** The next stereo sample. */
    std::pair<double, double> next()
    {
        // The attack aims at 1.5 so that it crosses 1 after a few samples instead of creeping up
        // to it. At 48000 Hz the coefficient is about 0.19 and the crossing comes on the sixth
        // sample. The level is then cut to 1 and stays there, as the sustain target is 1 too.
        amp += (ampTarget - amp) * (ampAttackStage ? ampAttack : ampDecay);
        if (ampAttackStage && amp > 1.0)
        {
            amp = 1.0;
            ampAttackStage = false;
            ampTarget = 1.0;
        }
        shape += (0.0 - shape) * shapeDecay;
        pitch += (detuned - pitch) * glide;
        const double f = std::exp(pitch) * 523.25116;
        const double amount = std::min(1.0, shape * 0.3);
        double m = 0.0;
        if (!kickDone)
        {
            if (kickCount == 0)
            {
                // The kick sweeps down from kickEnd, about 632 Hz, to freq1, about 191 Hz, at a
                // constant rate in octaves, here 1.725 octaves over its length.
                octaves = std::log2(kickEnd / freq1);
                perSample = octaves / kickLength;
                scale = freq1 / rate / (perSample * ln2);
                // The offset fills the sweep up to whole cycles. With a length of 151.4 samples
                // the sweep covers about 1.164 cycles, so it starts at phase 0.836 and ends at 2.
                offset = 1.0 - std::fmod(scale * (std::exp2(octaves) - 1.0), 1.0);
                kickPhase = offset;
                kickHappened = true;
            }
            // The sample is read before the phase moves on, and the first update still uses a
            // count of 0. The first two samples therefore both read the offset, and changing this
            // order would shift the model against the engine.
            const double s = 0.99 * table(kickPhase);
            kickPhase = offset + scale * (std::exp2(octaves) - std::exp2(octaves - perSample * kickCount));
            ++kickCount;
            if (kickCount >= kickLength) kickDone = true;
            const double r = kickCount / kickLength;
            // The gain runs in a straight line from the kick level to 1, so the kick ends at the
            // level of the sound that follows. A level of exactly 1 stays flat.
            const double a = (1.0 - r) * kickLevel + r;
            m = (kickShape * a + 1.0 - kickShape) * a * s;
        }
        else
        {
            // The sum is rounded to float on purpose, since a double phase would slowly drift away
            // from the engine's. This phase advances before it is read, whereas the harmonic's is
            // read first.
            fundamental = fundamental + float(f / rate);
            if (fundamental >= 1.0f) fundamental -= 1.0f;
            const double sine = table(fundamental);
            // The exponent moves towards 1 / (10 · amount + 1) through a 20 Hz low-pass. An amount
            // of 0.3 gives a goal of 0.25, and exponents below 1 lift the middle of the slope.
            exponent += (1.0 / (10.0 * amount + 1.0) - exponent) * shapingCoefficient;
            // The default AM shape is the last option, "Tri", on its own phase: b falls from 1 to 0
            // and back over the cycle, squared off in its first half; its wrap restarts the sweep.
            const double q = syncPhase;
            // A phase of 0 gives t = 1 and b = 0, and a phase of 0.5 gives t = -1 and b = 1. The
            // harmonic is thus near silence when the wrap resets its phase, which avoids a click.
            const double t = 2.0 * std::fabs(2.0 * q - 1.0) - 1.0;
            syncPhase += std::min(0.5, f / rate);
            const bool syncWrapped = syncPhase >= 1.0;
            if (syncWrapped) syncPhase -= 1.0;
            double b = 1.0 - (t + 1.0) * 0.5;
            if (q < 0.5) b = std::pow(std::max(0.0, b), exponent);
            if (kickHappened)
            {
                // In the first cycle after the kick, n rises from 0 to 1 over half a cycle of the
                // fundamental. It fades b in from a constant 1, so the harmonic does not drop out
                // at the handover.
                const double n = std::min(1.0, 2.0 * double(fundamental));
                b = b * n + 1.0 - n;
            }
            // The first pass only loads the starting values and leaves the crossfade active; the
            // next wrap ends it. Without this distinction the fade would stop after one sample.
            if (syncWrapped || first)
            {
                if (first)
                    first = false;
                else
                    kickHappened = false;
                harmonic = 0.0f;
                running = freq1;
            }
            const double v = 0.99 * table(harmonic);
            harmonic = harmonic + float(std::min(16000.0, running) / rate);
            if (harmonic >= 1.0f) harmonic -= 1.0f;
            // The base moves after it has been used, so the first sample following a restart runs
            // exactly at freq1.
            running += (freq2 - running) * slope;
            m = b * v + sine * 0.5;
        }
        filter.setCutoffResonance(0.49f, 0.0f);
        const double y = filter.process(float(m * 0.3));
        const double l = leftGain * gain * amp * y;
        const double r = rightGain * gain * amp * y;
        // A 20 Hz low-pass follows each channel and is subtracted from it, which removes any
        // constant offset. It is updated first, so even the first sample is slightly reduced.
        dcLeft += (l - dcLeft) * dcCoefficient;
        dcRight += (r - dcRight) * dcCoefficient;
        return {l - dcLeft, r - dcRight};
    }

    double rate;
    int unisonIndex;
    double target, pitch, detuned, leftGain, rightGain;
    double ampAttack, ampDecay, shapeDecay, gain, glide, slope, freq1, freq2, shapingCoefficient,
        dcCoefficient;
    double amp = 0.000001, ampTarget = 1.5, shape = 1.0, exponent = 1.0;
    bool ampAttackStage = true;
    double kickLength, kickLevel, kickShape, kickEnd, octaves = 0, perSample = 0, scale = 0, offset = 0,
                                                      kickPhase = 0;
    int kickCount = 0;
    bool kickDone = false, kickHappened = false, first = true;
    // These stay in single precision because their rounding is part of what the engine is compared
    // against.
    float fundamental = 0.0f, harmonic = 0.0f;
    double running = 0.0;
    double syncPhase = 0.0;
    double dcLeft = 0.0, dcRight = 0.0;
    FilterModel filter;
};

struct GoldenCase
{
    const char* what;
    // Zero means unison off, with a single voice at index 0.
    int unisonVoices;
    /** Kick-In Length and Level: lengths clear of a whole sample count, so that float and double
        agree on the sample where n ≥ length. */
    float kickLength;
    float kickLevel;
};

class FMBassGolden : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(FMBassGolden, RenderMatchesTheDoubleModel)
{
    const GoldenCase c = GetParam();
    Bass b;
    if (c.unisonVoices > 0)
    {
        b.harness.setParameter(FMBass::pUnison, 1.0f);
        // This turns a voice count into a knob position: 2 gives 0, 4 gives 0.5 and 6 gives 1.
        b.harness.setParameter(FMBass::pUnisonVoices, float(c.unisonVoices / 2 - 1) / 2.0f);
    }
    b.harness.setParameter(FMBass::pKickLength, c.kickLength);
    b.harness.setParameter(FMBass::pKickLevel, c.kickLevel);
    b.harness.noteOn(40, 100);
    const auto out = b.harness.render(4096);

    // One model stands for one engine voice, so a unison note is the sum of several models with
    // indices from 1.
    std::vector<VoiceModel> models;
    if (c.unisonVoices == 0) models.emplace_back(40, 100, 0, 1.0, 48000.0, c.kickLength, c.kickLevel);
    for (int k = 0; k < c.unisonVoices; ++k)
        models.emplace_back(40, 100, k + 1, c.unisonVoices == 4 ? 0.6 : 0.36, 48000.0, c.kickLength,
                            c.kickLevel);
    double peak = 0.0;
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < 4096; ++i)
    {
        double l = 0.0, r = 0.0;
        for (auto& m : models)
        {
            const auto s = m.next();
            l += s.first;
            r += s.second;
        }
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
        const double d = std::max(std::fabs(l - out.left[i]), std::fabs(r - out.right[i]));
        if (d > worst)
        {
            worst = d;
            worstAt = i;
        }
    }
    // A minimum peak keeps two silent renders from passing and makes the division below
    // meaningful.
    EXPECT_GT(peak, 0.05);
    // The error is measured against the loudest sample, and 1e-4 of it is -80 dB.
    EXPECT_LT(worst / peak, 1e-4) << "at sample " << worstAt;
}

// The two cases lie on both sides of the 0.1 level threshold, so the linear and the bent kick gain
// are both covered. The names become part of the test names, where GoogleTest accepts no spaces.
INSTANTIATE_TEST_SUITE_P(Notes, FMBassGolden,
                         ::testing::Values(GoldenCase{"default", 0, 0.4f, 0.5f},
                                           GoldenCase{"unison4", 4, 0.7f, 0.04f}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(FMBassSoak, RandomPlayingStaysFiniteAndEndsEveryVoice)
{
    Bass b;
    const auto report = b.harness.soakVoiceManaged(10.0, 4321u);
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, 16.0);
    // A minimum number of notes ensures that the checks around it describe real playing and not an
    // idle engine.
    EXPECT_GT(report.notesSent, 100);
    // Equal counts show that no voice was lost or ended twice, and the two checks below show that
    // none is left in either pool.
    EXPECT_EQ(report.voicesStarted, report.voicesEnded);
    EXPECT_EQ(b.bass().getActiveVoiceCount(), 0u);
    EXPECT_EQ(b.bass().getEngineVoiceCount(), 0u);
}

TEST(FMBassAllocation, SteadyPlayingAllocatesNothing)
{
    Bass b;
    // Unison of four makes each note start several voices, so starting a stack is covered as well.
    // Heap calls can block, which an audio thread cannot afford.
    b.harness.setParameter(FMBass::pUnison, 1.0f);
    b.harness.setParameter(FMBass::pUnisonVoices, 0.5f);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(b.harness, 64), 0);
}
} // namespace
