// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The modern analogue voice and its note handling inside a real patch: pitch, velocity gain,
// pan law, unison delay, glide, mono/poly/retrigger/unison note handling, releases and pedals,
// declick slots, pools too small or left full of another user's bytes, soak and allocation.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoice.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace
{
using namespace Duzar::Ruzave;
namespace T = ModernAnalogTable;
/** The engine in a patch, past its first block: preparing re-applies the voice-mode rows, whose
    voice reset runs at the first block. */
struct Rig : VoiceUserTests::EngineRig<ModernAnalogV2>
{
    // The voice size is a parameter so that a test can hand the engine a pool whose voices are too
    // small for it.
    explicit Rig(float rate = 48000.0f, int32_t block = 512, size_t voiceSize = ModernAnalogV2::voiceSize)
        : EngineRig(rate, block, voiceSize)
    {
        this->block(16);
    }
};

// Selects a stepped parameter by option number, using its own descriptor to find the normalised
// value. Call it before starting notes, because a mode row clears the voices.
void setOption(Rig& rig, int32_t index, int32_t option)
{
    const vqParameterType* type = rig.engine->getParameterDescriptor(index)->type;
    rig.engine->setParameter(index, type->indexToNormalised(option));
    // Mode rows return every voice at the next block.
    rig.block(16);
}

// Searches the normalised range in thousandths for the first value that yields n, so the tests
// need not know the parameter's curve. Failure here ends this helper, not the calling test.
void setPolyphony(Rig& rig, int32_t n)
{
    for (int32_t i = 0; i <= 1000; ++i)
    {
        rig.engine->setParameter(T::polyphonie, float(i) / 1000.0f);
        if (rig.engine->getPolyphony() == n)
        {
            rig.block(16);
            return;
        }
    }
    FAIL() << "no value gives polyphony " << n;
}

ModernAnalogVoice* state(TarnVoice* v)
{
    return ModernAnalogVoice::of(v);
}

// State 1 marks a voice that was released or cut and is still fading; voices held by a key or by
// the pedal are above it.
std::vector<TarnVoice*> playing(const Rig& rig)
{
    std::vector<TarnVoice*> out;
    for (TarnVoice* v : rig.voices())
        if (v->state > 1) out.push_back(v);
    return out;
}

// Frequencies are stored in hertz, so the same figures must appear at each sample rate.
TEST(ModernAnalogVoice, PitchFollowsTheKeyAndTheTuningOffsets)
{
    struct Case
    {
        int key;
        int offset;
        float tuning;
        double expected;
    };
    // Key 57 with an offset of 12 must sound like key 69, and a tuning of 0.5 is half a semitone,
    // which takes 440 Hz to about 452.9 Hz.
    const Case cases[] = {{60, 0, 0.0f, 261.6256},
                          {69, 0, 0.0f, 440.0},
                          {57, 12, 0.0f, 440.0},
                          {69, 0, 0.5f, 440.0 * std::pow(2.0, 0.5 / 12.0)},
                          {45, 0, 0.0f, 110.0}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (const Case& c : cases)
        {
            Rig rig(rate);
            ASSERT_TRUE(rig.note(c.key, 100, c.offset, c.tuning));
            // The frequencies are read after a short block, once control periods have run for the
            // new voice.
            rig.block(64);
            const auto v = rig.voices();
            ASSERT_EQ(v.size(), 1u);
            EXPECT_NEAR(state(v[0])->frequency[0], c.expected, 1e-3 * c.expected) << c.key;
            EXPECT_NEAR(state(v[0])->frequency[1], c.expected, 1e-3 * c.expected) << c.key;
        }
}

/** The LP24 ladder as its equations read, in double precision (the ladder model's own test
    derives it): feedback estimate, clip and cubic, four trapezoidal one-poles. */
class ReferenceLadder
{
public:
    // Takes the cutoff as a fraction of the sample rate. It must stay below 0.5, where the tangent
    // has its pole.
    void set(double cutoff, double resonance)
    {
        k = 4.1 * resonance;
        const double m = std::tan(M_PI * cutoff);
        g = m / (m + 1.0);
        // Solves the feedback loop without a delay: the last stage gives g^4 * v plus a part due
        // to the states, so v = u - k * g^4 * v leads to this factor.
        G = 1.0 / (k * std::pow(g, 4) + 1.0);
        // The weights say how much of each stage's state reaches the output: the last passes 1 /
        // (m + 1) directly, and each earlier one loses another factor g on the way.
        t[3] = 1.0 / (m + 1.0);
        t[2] = t[3] * g;
        t[1] = t[2] * g;
        t[0] = t[1] * g;
        // Makes up part of the level that feedback takes away: a resonance of 0.3 gives k = 1.23
        // and a factor of 1.861.
        o = k * 0.7 + 1.0;
    }
    double process(double x)
    {
        // The output the four states would produce with no new input, which is the known part of
        // the feedback.
        const double f = t[0] * s[0] + t[1] * s[1] + t[2] * s[2] + t[3] * s[3];
        // The clip and the cubic fit together: at 1.5 the curve below gives 1.5 * (1 - 1/3) = 1
        // with slope 0, so the limit is reached without a corner.
        double u = std::clamp(0.7 * x - k * f, -1.5, 1.5);
        u = u * (1.0 - 4.0 / 27.0 * u * u);
        double v = G * u;
        for (int i = 0; i < 4; ++i)
        {
            const double d = (v - s[i]) * g;
            const double y = s[i] + d;
            // The trapezoidal rule moves the state by 2 * d, with the output lying halfway between
            // the old and the new state.
            s[i] = y + d;
            v = y;
        }
        return o * 1.6 * v;
    }

private:
    double k = 0, g = 0, G = 0, o = 0;
    double t[4] = {};
    // Starting from zero matches the voice, whose filter click is turned off in the test.
    double s[4] = {};
};

// One voice, a saw at 1× into the LP24 ladder, against the ladder in double precision fed by a
// twin oscillator with the same settings and the voice's own frequency.
TEST(ModernAnalogVoice, GoldenSawIntoLadderAgainstADoubleModel)
{
    Rig rig;
    setOption(rig, T::oversampling, 1);
    // Silences the other sources and removes what would move the cutoff, so the ladder receives
    // one oscillator at a fixed 894 Hz or so.
    for (int32_t row : {T::level2, T::sub1, T::sub2, T::ringMod, T::noise, T::filtFdbk, T::filter2Post,
                        T::mixerDrive, T::filter1Env, T::filter1KeyT, T::filter1Vel, T::filter1InitClick})
        rig.engine->setParameter(row, 0.0f);
    setOption(rig, T::filter1Mode, 0);
    rig.engine->setParameter(T::filter1Cutoff, 0.5f);
    rig.engine->setParameter(T::filter1Reso, 0.3f);
    rig.block(16);
    ASSERT_TRUE(rig.note(57, 100));
    TarnVoice* head = rig.voices()[0];
    ModernAnalogVoice* v = state(head);
    const ModernAnalogSettings& s = rig.engine->getSettings();
    const float rate = rig.engine->getInternalRate();
    // The model makes one oscillator sample per output sample, so it holds only when the voice
    // does not oversample.
    ASSERT_EQ(v->factors[0], 1);

    MultiModeOscillator twin;
    // The voice keeps pitch as the natural logarithm of a fraction of half the sample rate, hence
    // the exponential scaled by 0.5 * rate.
    const float startFrequency =
        std::exp(v->paths[1].value + s.osc[0].pitchTrack * rig.engine->getBendOffset() +
                 rig.engine->getPitchBase()) *
        0.5f * rate;
    // Settings and start phase are the voice's own; a different phase would shift the twin's saw
    // and swamp the tiny tolerance.
    twin.setup(1, s.osc[0].shape, s.subShape[0], 0, false, rate, s.osc[0].startPhase, startFrequency,
               s.noiseColour, s.postSource == 0);
    ReferenceLadder ladder;
    ladder.set(std::min(0.49, std::exp(0.5 * 7.6009 + std::log(20.0)) / rate), 0.3);
    // Left stays at full level up to the centre and then falls with a square: a pan of 0.75 would
    // leave 0.25.
    const double pan = s.osc1Pan <= 0.5f ? 1.0 : std::pow(1.0 - 2.0 * (s.osc1Pan - 0.5), 2.0);

    double worst = 0.0, peak = 0.0;
    for (int n = 0; n < 9600; ++n)
    {
        // The shape values are refreshed every 32 samples, at the same points as the voice's
        // control periods.
        if (n % 32 == 0)
        {
            const float* p = s.osc[0].shapeParameters;
            twin.setShape(p[0]);
            twin.setWarp(p[1]);
            twin.setSweepRatio(p[2]);
            twin.setSweepLevel(p[3]);
            twin.setDrive(p[4]);
            twin.setSteps(p[5]);
            twin.setSubLowpass(s.subLowPass[0]);
        }
        float l = 0.0f, r = 0.0f;
        // The voice goes first, because its frequency for this sample is then handed to the twin.
        // Rendering one sample at a time keeps the two in step.
        v->render(head, &l, &r, 1);
        int32_t syncIndex = -1;
        float syncPhase = 0.0f;
        MultiModeOscillator::Output o;
        twin.render(v->frequency[0], nullptr, syncIndex, syncPhase, nullptr, o);
        const double mix = double(s.osc1Gain) * double(o.main) * pan;
        const double expected =
            ladder.process(s.filter[0].analogA * mix) * s.filter[0].analogB * s.filter[0].outputGain;
        // The comparison is made at filter 1's left output, so the amplitude envelope and the
        // voice's pan have no part in it.
        worst = std::max(worst, std::fabs(expected - double(v->filters.filter1Out[0])));
        peak = std::max(peak, std::fabs(expected));
    }
    EXPECT_NEAR(v->frequency[0], 220.0, 0.01);
    // Two silent signals would agree perfectly, so the model must have produced a real level.
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-4 * std::max(1.0, peak));
}

// The rendered note carries its fundamental: note 69 at 48 kHz is strongest at 440 Hz among
// its neighbours a semitone away.
TEST(ModernAnalogVoice, RenderedNoteSoundsAtItsPitch)
{
    Rig rig;
    rig.note(69, 100);
    // The first tenth of a second, with the attack in it, is thrown away.
    rig.render(4800);
    // Half a second resolves about 2 Hz, so neighbours some 25 Hz away are clearly separated from
    // 440 Hz.
    const std::vector<float> out = rig.render(24000);
    const double at = TestSupport::Dsp::goertzelMagnitude(out, 440.0, 48000.0);
    EXPECT_GT(at, 1e-3);
    EXPECT_GT(at, 10.0 * TestSupport::Dsp::goertzelMagnitude(out, 415.3, 48000.0));
    EXPECT_GT(at, 10.0 * TestSupport::Dsp::goertzelMagnitude(out, 466.16, 48000.0));
}

TEST(ModernAnalogVoice, VelocityGainPanLawAndUnisonDelay)
{
    struct Case
    {
        float veloToAmp;
        int velocity;
        double gain;
    };
    // With velocity sensitivity at 0 the gain is 1 for any velocity. At full sensitivity velocity
    // 127 still gives 1, while velocity 1 drops to about 0.00489.
    for (const Case& c : {Case{0.0f, 1, 1.0}, Case{0.0f, 64, 1.0}, Case{0.0f, 127, 1.0}, Case{1.0f, 127, 1.0},
                          Case{1.0f, 1, 0.0048664 * 1.0048664}})
    {
        Rig rig;
        rig.engine->setParameter(T::veloToAmp, c.veloToAmp);
        rig.note(60, c.velocity);
        rig.block(64);
        ModernAnalogVoice* v = state(rig.voices()[0]);
        EXPECT_NEAR(v->velocityGain, c.gain, 2e-4 * c.gain + 1e-6);
        // Centred: 0.707 of the envelope times the gain, split evenly.
        const double env = v->envelopeOut[1];
        EXPECT_NEAR(v->amplitude, 0.707107 * env * v->velocityGain, 1e-4);
        EXPECT_NEAR(v->gainLeft, 0.5 * v->amplitude, 1e-5);
    }

    // Unison index 1 sits at −0.5 of the spread: spread 1 puts it hard left.
    Rig rig;
    rig.engine->setParameter(T::unison, 1.0f);
    // Option 2 means four unison voices, as the count below confirms.
    setOption(rig, T::unisonVoices, 2);
    rig.engine->setParameter(T::unisonSpread, 1.0f);
    rig.engine->setParameter(T::unisonDelay, 1.0f);
    // The random part is turned off so that the delays can be compared as exact sample counts.
    rig.engine->setParameter(T::uniRandDelay, 0.0f);
    rig.note(60, 127);
    const auto voices = rig.voices();
    ASSERT_EQ(voices.size(), 4u);
    for (TarnVoice* v : voices)
    {
        const ModernAnalogVoice* m = state(v);
        if (m->unisonIndex == 2)
        {
            // Half a second at 48 kHz for this voice; the one with index 3 waits three quarters of
            // that, 18000 samples.
            EXPECT_EQ(m->delaySamples, 24000);
        }
        if (m->unisonIndex == 3)
        {
            EXPECT_EQ(m->delaySamples, 18000);
        }
    }
    rig.block(64);
    for (TarnVoice* v : voices)
    {
        const ModernAnalogVoice* m = state(v);
        if (m->unisonIndex != 1) continue;
        EXPECT_NEAR(m->gainLeft, m->amplitude, 1e-6);
        // At the edge the factor 0.707 of the centre position is gone: the whole envelope times
        // gain goes to one side.
        EXPECT_NEAR(m->amplitude, m->envelopeOut[1] * m->velocityGain, 1e-5);
        EXPECT_EQ(m->gainRight, 0.0f);
    }
    // Half a second of silence from the voice with table value 1.
    for (TarnVoice* v : voices)
        if (state(v)->unisonIndex == 2)
        {
            // The delay counts down with the samples rendered, 64 so far.
            EXPECT_EQ(state(v)->delaySamples, 24000 - 64);
        }
}

// The spike envelope falls linearly over its time from the note's start; the slope envelope
// starts at its signed squared initial level and falls to 0 over its attack periods.
TEST(ModernAnalogVoice, SpikeAndSlopeEnvelopes)
{
    Rig rig;
    setOption(rig, T::spikeEnvMode, 0);
    rig.engine->setParameter(T::spikeEnvTime, 0.5f);
    rig.engine->setParameter(T::slopeInitLev, 0.9f);
    rig.engine->setParameter(T::slopeAtt, 0.1f);
    const ModernAnalogSettings& s = rig.engine->getSettings();
    rig.note(60, 100);
    ModernAnalogVoice* v = state(rig.voices()[0]);
    // The parameter is bipolar: 0.9 means 2 * 0.9 - 1 = 0.8, which is then squared to 0.64.
    const double initial = 0.8 * 0.8;
    EXPECT_NEAR(v->slopeOut, initial, 1e-6);
    rig.block(320);
    // Ten periods: the last ran at sample 288, where 288 samples' milliseconds had passed.
    const double elapsed = 288.0 * 1000.0 / 48000.0;
    EXPECT_NEAR(v->spikeOut, std::max(0.0, 1.0 - elapsed / s.spikeTime), 1e-4);
    // The attack lasts 5000 * 0.1 * 0.1 + 0.1 = 50.1 control periods. The slope counts all ten
    // periods, so it stands at about 0.8004 * 0.64 = 0.512.
    const double attack = 5000.0 * 0.01 + 0.1;
    EXPECT_NEAR(v->slopeOut, std::max(0.0, 1.0 - 10.0 / attack) * initial, 1e-4);
}

// The voice's controller sources follow the engine's smoothed controllers, its key's pressure
// and the macros.
TEST(ModernAnalogVoice, ControllerSourcesFollowTheEngine)
{
    Rig rig;
    rig.note(60, 100);
    rig.block(64);
    rig.midi(0xB0, 1, 127);
    rig.midi(0xA0, 60, 127);
    // Pressure on a key without a voice must not reach the voice of key 60.
    rig.midi(0xA0, 61, 10);
    rig.engine->setParameter(T::macro1, 1.0f);
    // Gives the smoothers time to come close to their targets before the values are read.
    for (int b = 0; b < 40; ++b)
        rig.block();
    const ModernAnalogVoice* v = state(rig.voices()[0]);
    // An exact match, since the voice is expected to carry the engine's smoothed value rather than
    // smooth it again.
    EXPECT_EQ(v->modWheel, rig.engine->getSmoothedModWheel());
    EXPECT_GT(v->modWheel, 0.9f);
    EXPECT_NEAR(v->keyPressure, 1.0f, 1e-3f);
    EXPECT_NEAR(v->macros[0], 1.0f, 1e-3f);
    EXPECT_EQ(v->gate, 1.0f);
}

// Checks the curve formulas on their own, then follows one real glide period by period. With the
// flag set, shape 2 becomes a straight line.
TEST(ModernAnalogVoice, GlideCurves)
{
    for (float a : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
    {
        EXPECT_FLOAT_EQ(ModernAnalogVoice::glideCurve(2, false, a), a * a);
        EXPECT_FLOAT_EQ(ModernAnalogVoice::glideCurve(0, false, a), 1.0f - std::pow(1.0f - a, 4.0f));
        EXPECT_FLOAT_EQ(ModernAnalogVoice::glideCurve(3, false, a), std::pow(a, 4.0f));
        EXPECT_FLOAT_EQ(ModernAnalogVoice::glideCurve(2, true, a), a);
    }
    // A fraction past the end gives 1, so an overdue glide stays on its target.
    EXPECT_EQ(ModernAnalogVoice::glideCurve(1, false, 2.0f), 1.0f);

    // A mono voice gliding with "Lin" follows the square of the elapsed fraction.
    Rig rig;
    setOption(rig, T::polyMode, 0);
    setOption(rig, T::glideMode, 3);
    setOption(rig, T::glideShape, 2);
    rig.engine->setParameter(T::glideTime, 0.3f);
    rig.note(60, 100);
    // Two whole control periods, so the blocks of 32 in the loop stay aligned with the periods.
    rig.block(64);
    rig.note(72, 100);
    ModernAnalogVoice* v = state(rig.voices()[0]);
    const double duration = rig.engine->getSettings().glideTime;
    // The loop reaches at most 39 * 32 = 1248 samples, or 26 ms, so a glide longer than 50 ms is
    // still moving at its last check.
    ASSERT_GT(duration, 0.05);
    const double start = v->paths[0].start, target = v->paths[0].target;
    // Paths hold natural-log pitch, so an octave of twelve steps is ln 2, about 0.6931.
    EXPECT_NEAR(target - start, 12 * 0.057762265, 1e-5);
    for (int m = 1; m <= 40; ++m)
    {
        rig.block(32);
        // The value is set at the beginning of each period, so after m blocks it reflects m - 1 of
        // them, and the first block still shows the start pitch.
        const double a = std::min(1.0, (m - 1) * 32.0 / 48000.0 / duration);
        EXPECT_NEAR(v->paths[0].value, start + (target - start) * a * a, 1e-5) << m;
    }
    EXPECT_NEAR(ModernAnalogVoice::glideCurve(4, false, 0.25f), 0.125f, 1e-6);
    EXPECT_NEAR(ModernAnalogVoice::glideCurve(5, false, 0.75f), 1.0f - 0.5f * std::pow(0.5f, 4.0f), 1e-6);
}

TEST(ModernAnalogNotes, ModesUnisonAndReleases)
{
    // ln 2 / 12, one semitone in the natural-log pitch of the paths, which read 0 at key 60.
    const float semitone = 0.057762265f;
    {
        SCOPED_TRACE("poly, one key twice: the first voice is cut, a new one starts");
        Rig rig;
        rig.note(60, 100);
        TarnVoice* first = rig.voices()[0];
        rig.note(60, 100);
        // The cut voice stays in the list to fade out, which is why it is told apart by its state
        // and not by the number of voices.
        EXPECT_EQ(first->state, 1);
        EXPECT_EQ(playing(rig).size(), 1u);
        EXPECT_NE(playing(rig)[0], first);
    }
    {
        SCOPED_TRACE("mono: E retargets, releasing E glides back to C");
        Rig rig;
        setOption(rig, T::polyMode, 0);
        setOption(rig, T::glideMode, 3);
        rig.note(60, 100);
        rig.note(64, 100);
        ASSERT_EQ(rig.voices().size(), 1u);
        ModernAnalogVoice* v = state(rig.voices()[0]);
        EXPECT_EQ(v->key, 64);
        EXPECT_NEAR(v->paths[0].target, 4 * semitone, 1e-6);
        rig.midi(0x80, 64, 64);
        EXPECT_EQ(rig.voices().size(), 1u);
        EXPECT_EQ(v->key, 60);
        EXPECT_NEAR(v->paths[0].target, 0.0f, 1e-6);
        // The way back starts from the pitch of the key just released, 4 semitones up.
        EXPECT_NEAR(v->paths[0].start, 4 * semitone, 1e-6);
    }
    {
        SCOPED_TRACE("mono retrigger: E restarts, releasing E starts C anew");
        Rig rig;
        setOption(rig, T::polyMode, 1);
        rig.note(60, 100);
        TarnVoice* c = rig.voices()[0];
        rig.note(64, 100);
        EXPECT_EQ(c->state, 1);
        ASSERT_EQ(playing(rig).size(), 1u);
        TarnVoice* e = playing(rig)[0];
        EXPECT_EQ(e->key, 64);
        rig.midi(0x80, 64, 64);
        // C is still held when E goes up, so it gets a new attack and E's voice fades, where plain
        // mono mode would have kept one voice.
        ASSERT_EQ(playing(rig).size(), 1u);
        EXPECT_EQ(playing(rig)[0]->key, 60);
        EXPECT_EQ(e->state, 1);
    }
    {
        SCOPED_TRACE("legato glide: only the second note of a phrase glides; maximum 12 of 19");
        Rig rig;
        setOption(rig, T::polyMode, 0);
        setOption(rig, T::glideMode, 1);
        setOption(rig, T::glideMax, 11);
        rig.note(60, 100);
        ModernAnalogVoice* v = state(rig.voices()[0]);
        EXPECT_EQ(v->paths[0].start, v->paths[0].target);
        rig.note(79, 100);
        // Key 79 lies 19 semitones up, and a limit of 12 moves the start to 19 - 12 = 7, so the
        // glide is shortened and its target stays.
        EXPECT_NEAR(v->paths[0].start, 7 * semitone, 1e-5);
        EXPECT_NEAR(v->paths[0].target, 19 * semitone, 1e-5);
    }
    {
        SCOPED_TRACE("unison 4 with polyphony 3 starts indices 1..3");
        Rig rig;
        rig.engine->setParameter(T::unison, 1.0f);
        setOption(rig, T::unisonVoices, 2);
        setPolyphony(rig, 3);
        rig.note(60, 100);
        std::vector<int> indexes;
        for (TarnVoice* v : rig.voices())
            indexes.push_back(state(v)->unisonIndex);
        // Sorted because the order of voices in the list is not what is being tested.
        std::sort(indexes.begin(), indexes.end());
        EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3}));
    }
    {
        SCOPED_TRACE("Smart unison: one note takes the polyphony, a second steals half of it");
        Rig rig;
        rig.engine->setParameter(T::unison, 1.0f);
        setOption(rig, T::unisonVoices, 9);
        setPolyphony(rig, 10);
        rig.note(60, 100);
        ASSERT_EQ(playing(rig).size(), 10u);
        // Each note's group of unison voices carries its own tag, 1 for the first note and 2 for
        // the second.
        for (TarnVoice* v : playing(rig))
            EXPECT_EQ(state(v)->unisonTag, 1);
        rig.block(64);
        rig.note(67, 100);
        int old = 0, fresh = 0;
        for (TarnVoice* v : playing(rig))
        {
            if (v->key == 60) ++old;
            if (v->key == 67)
            {
                ++fresh;
                EXPECT_EQ(state(v)->unisonTag, 2);
            }
        }
        EXPECT_EQ(old, 5);
        EXPECT_EQ(fresh, 5);

        // With a polyphony of three the second note takes nothing, and the first keeps its three
        // voices.
        Rig few;
        few.engine->setParameter(T::unison, 1.0f);
        setOption(few, T::unisonVoices, 9);
        setPolyphony(few, 3);
        few.note(60, 100);
        EXPECT_EQ(playing(few).size(), 3u);
        few.note(64, 100);
        EXPECT_EQ(playing(few).size(), 3u);
        for (TarnVoice* v : playing(few))
            EXPECT_EQ(v->key, 60);
    }
    {
        SCOPED_TRACE("note-off velocity 128 forces the release; sustain holds until pedal up");
        Rig rig;
        rig.note(60, 100);
        rig.block(64);
        // A MIDI data byte ends at 127, so 128 cannot be an ordinary velocity and serves as a
        // marker. The release velocity then keeps its earlier 0.5 and envelope 2 fades out instead
        // of releasing.
        rig.midi(0x80, 60, 0x80);
        ModernAnalogVoice* v = state(rig.voices()[0]);
        EXPECT_EQ(rig.voices()[0]->state, 1);
        EXPECT_EQ(v->releaseVelocity, 0.5f);
        EXPECT_EQ(v->envelopes[1].stage, EnvelopeParams::fadeOut);

        Rig pedal;
        pedal.note(62, 100);
        pedal.midi(0xB0, 64, 127);
        pedal.midi(0x80, 62, 64);
        // State 2 is a voice whose key is up but which the pedal still holds.
        EXPECT_EQ(pedal.voices()[0]->state, 2);
        pedal.midi(0xB0, 64, 0);
        EXPECT_EQ(pedal.voices()[0]->state, 1);
        // Release velocities map as (v - 1) / 126. The pedal uses v = -1, giving -2 / 126 =
        // -0.015873, which no played velocity can produce.
        EXPECT_NEAR(state(pedal.voices()[0])->releaseVelocity, -0.015873f, 1e-6);

        Rig plain;
        plain.note(62, 100);
        plain.midi(0x80, 62, 64);
        EXPECT_NEAR(state(plain.voices()[0])->releaseVelocity, 63.0f * 0.007936508f, 1e-6);
    }
    {
        SCOPED_TRACE("per-note bend and controllers reach that key's voices");
        Rig rig;
        rig.note(60, 100);
        rig.note(64, 100);
        // A raw record aimed at key 64: the bend sits in bytes 16 to 19 as a float and its range
        // in semitones in byte 20, so 0.5 * 48 gives 24 semitones.
        uint8_t m[22] = {0xC0, 64};
        const float bend = 0.5f;
        std::memcpy(m + 16, &bend, 4);
        m[20] = 48;
        m[21] = 2;
        rig.record(m);
        // Byte 1 selects the controller and byte 2 the key, with the value as a float from byte 8.
        // The record is sent once for timbre and again, with byte 1 at 0, for pressure.
        uint8_t c[20] = {0xF0, 1, 64};
        const float timbre = 0.8f;
        std::memcpy(c + 8, &timbre, 4);
        rig.record(c);
        c[1] = 0;
        rig.record(c);
        for (TarnVoice* v : rig.voices())
        {
            const ModernAnalogVoice* s = state(v);
            EXPECT_NEAR(s->pitchOffset, v->key == 64 ? 24 * semitone : 0.0f, 1e-5);
            // The voice of key 60 must keep its neutral timbre and show no pressure.
            EXPECT_EQ(s->timbre, v->key == 64 ? 0.8f : 0.5f);
            EXPECT_EQ(s->pressurePresent, v->key == 64);
        }
    }
}

// In MIDI, controller 123 is all notes off and 120 is all sound off. The first lets the envelopes
// release, the second forces the later two to fade, and the first envelope releases in either
// case.
TEST(ModernAnalogNotes, AllNotesOffMarksAPedalReleaseAndAllSoundOffForcesTheEnvelopes)
{
    struct Case
    {
        uint8_t controller;
        bool sustainDown;
        float releaseVelocity; // 0.5 is a voice's value before any release
        int32_t secondAndThirdStage;
    };
    // -1/63: the pedal-release mark of a release velocity of -1.
    const Case cases[] = {
        {123, false, -0.015873f, EnvelopeParams::release},
        {123, true, -0.015873f, EnvelopeParams::release},
        {120, false, 0.5f, EnvelopeParams::fadeOut},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.controller) * 10 + int(c.sustainDown));
        Rig rig;
        rig.note(60, 100);
        rig.note(64, 100);
        rig.block(64);
        // Leaves one key held by hand and the other by the pedal alone; all notes off has to end
        // both although the pedal is still down.
        if (c.sustainDown)
        {
            rig.midi(0xB0, 64, 127);
            rig.midi(0x80, 64, 64);
        }
        rig.midi(0xB0, c.controller, 0);
        ASSERT_EQ(rig.voices().size(), 2u);
        for (TarnVoice* v : rig.voices())
        {
            EXPECT_EQ(v->state, 1) << "key " << int(v->key);
            ModernAnalogVoice* s = state(v);
            EXPECT_NEAR(s->releaseVelocity, c.releaseVelocity, 1e-6) << "key " << int(v->key);
            EXPECT_EQ(s->envelopes[0].stage, EnvelopeParams::release);
            EXPECT_EQ(s->envelopes[1].stage, c.secondAndThirdStage);
            EXPECT_EQ(s->envelopes[2].stage, c.secondAndThirdStage);
        }
    }
}

// Slots 0 to 9 take the tails of stolen voices and 10 to 13 those of killed ones. A tail in the
// wrong slot would disturb another that is still fading.
TEST(ModernAnalogNotes, DeclickSlots)
{
    // "klVc" takes slots 10 … 13 in turn, the fifth cut lands in 10 again.
    Rig rig;
    for (int k = 0; k < 5; ++k)
        rig.note(60 + k, 100);
    // The voices need to be sounding, because a tail is recognised below by the change it makes to
    // a slot.
    rig.block(256);
    std::vector<int> slots;
    for (int k = 0; k < 5; ++k)
    {
        float before[14];
        for (int s = 0; s < 14; ++s)
            before[s] = rig.engine->getDeclickSlot(s).left;
        rig.engine->handleCommand(ModernAnalogV2::commandKillVoice, 0, nullptr);
        // Nothing is rendered between the two readings, so a changed value can only come from the
        // kill command.
        for (int s = 0; s < 14; ++s)
            if (rig.engine->getDeclickSlot(s).left != before[s]) slots.push_back(s);
    }
    EXPECT_EQ(slots, (std::vector<int>{10, 11, 12, 13, 10}));

    // A voice taken at the polyphony limit leaves its tail in the slot of the pool index
    // (mod 10) of the voice that replaces it.
    Rig steal;
    setPolyphony(steal, 2);
    steal.note(60, 100);
    steal.note(64, 100);
    steal.block(256);
    steal.note(67, 100);
    // The newest voice comes first in the list, which the key check confirms.
    TarnVoice* fresh = steal.voices()[0];
    EXPECT_EQ(fresh->key, 67);
    EXPECT_FALSE(steal.engine->getDeclickSlot(fresh->poolIndex % 10).silent);
    int sounding = 0;
    for (int s = 0; s < 10; ++s)
        sounding += steal.engine->getDeclickSlot(s).silent ? 0 : 1;
    // One theft must leave exactly one tail among the ten slots.
    EXPECT_EQ(sounding, 1);

    // Pool index 63 belongs to slot 63 mod 10 = 3.
    TarnVoice* v63 = steal.pool.getVoice(63);
    steal.engine->takeStolenVoiceTail(v63, 0.25f, -0.25f);
    EXPECT_FALSE(steal.engine->getDeclickSlot(3).silent);
    EXPECT_EQ(steal.engine->getDeclickSlot(3).left, 0.25f);
}

// Envelope 2's attack of 0.5 (one second on the envelope time curve) reaches its peak after
// one second of control periods, at any internal rate.
TEST(ModernAnalogVoice, EnvelopeAttackTime)
{
    for (float rate : {44100.0f, 96000.0f, 192000.0f})
    {
        Rig rig(rate);
        // Envelope rows come in equal groups: one group size moves on to envelope 2, and one more
        // row goes from its delay to its attack.
        rig.engine->setParameter(T::env1Del + T::envGroupSize + 1, 0.5f);
        rig.note(60, 127);
        ModernAnalogVoice* v = state(rig.voices()[0]);
        const float internal = rig.engine->getInternalRate();
        int64_t samples = 0;
        // The limit of four seconds turns an attack that never ends into a failed check instead of
        // a hang.
        while (v->envelopes[1].stage == EnvelopeParams::attack && samples < int64_t(4 * rate))
        {
            rig.block(32);
            samples += 32;
        }
        const double seconds = double(samples) / rate;
        // Allows two control periods at the internal rate plus the 32-sample step in which the
        // stage is polled.
        EXPECT_NEAR(seconds, 1.0, 2.0 * 32.0 / internal + 32.0 / rate) << rate;
    }
}

// First a pool whose voices are too small, where a note must be refused, then voices full of
// leftover bytes.
TEST(ModernAnalogVoice, SmallPoolsAndForeignBytes)
{
    Rig small(48000.0f, 512, 4096);
    EXPECT_TRUE(small.engine->isPoolTooSmall());
    EXPECT_FALSE(small.note(60, 100));
    EXPECT_TRUE(small.voices().empty());

    Rig rig;
    for (int i = 0; i < rig.pool.getVoiceCount(); ++i)
    {
        TarnVoice* v = rig.pool.getVoice(i);
        // Four bytes of 0xFF read as a float are NaN, so a field used before the voice sets it
        // would show up in the output. The pool's own header before the offset is left intact.
        std::memset(reinterpret_cast<unsigned char*>(v) + TarnVoice::engineStateOffset, 0xFF,
                    ModernAnalogV2::voiceSize - TarnVoice::engineStateOffset);
    }
    for (int k = 0; k < 8; ++k)
        rig.note(48 + 3 * k, 100);
    for (int b = 0; b < 20; ++b)
    {
        rig.block();
        for (size_t i = 0; i < rig.left.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(rig.left[i]));
            ASSERT_TRUE(std::isfinite(rig.right[i]));
        }
    }
    // Silence would pass the finite checks too, so the last block must also be audible.
    EXPECT_GT(TestSupport::Dsp::peakOf(rig.left), 1e-4);
}

// Every row at 0, at 1, or at a random value: chords at every filter family stay finite.
TEST(ModernAnalogVoice, ExtremeSettingsStayFinite)
{
    // A fixed seed makes a failing combination repeatable.
    std::mt19937 random(135);
    for (int pass = 0; pass < 6; ++pass)
    {
        Rig rig(pass % 2 == 0 ? 44100.0f : 192000.0f);
        for (int32_t i = 0; i < ModernAnalogV2::parameterCount; ++i)
        {
            if (i == T::polyphonie) continue;
            // Passes 0 and 1 use 0, passes 2 and 3 use 1, and the last two draw random values.
            // Even passes run at 44.1 kHz and odd ones at 192 kHz, so each kind meets both rates.
            const float x = pass < 2 ? 0.0f : pass < 4 ? 1.0f : float(random() % 1001) / 1000.0f;
            rig.engine->setParameter(i, x);
        }
        rig.block(16);
        // Keys run from 30 to 95 and velocities from 1 to 126, so low and high pitches sound
        // together.
        for (int k = 0; k < 6; ++k)
            rig.note(30 + 13 * k, 1 + 25 * k);
        for (int b = 0; b < 40; ++b)
        {
            rig.block();
            for (size_t n = 0; n < rig.left.size(); ++n)
                ASSERT_TRUE(std::isfinite(rig.left[n]) && std::isfinite(rig.right[n])) << pass;
        }
        rig.midi(0xB0, 123, 0);
        for (int b = 0; b < 40; ++b)
            rig.block();
    }
}

TEST(ModernAnalogVoice, EndsWithItsAmplitudeEnvelope)
{
    Rig rig;
    rig.note(60, 100);
    rig.block();
    rig.midi(0x80, 60, 64);
    int blocks = 0;
    while (!rig.voices().empty() && blocks < 4000)
    {
        // Fetched before the block, because a voice that ends during it is no longer in the list.
        // Its state can still be read from the pool afterwards.
        TarnVoice* v = rig.voices()[0];
        rig.block();
        if (rig.voices().empty())
        {
            // The voice has to leave because envelope 2 has finished, not for some other reason.
            EXPECT_TRUE(state(v)->envelopes[1].isFinished());
        }
        ++blocks;
    }
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
}

// Runs random playing in all three voice modes, once with Smart unison, at four rates.
TEST(ModernAnalogVoice, SoakAcrossModesAndRates)
{
    struct Case
    {
        float rate;
        int mode;
        bool smart;
    };
    for (const Case& c : {Case{44100.0f, 2, false}, Case{48000.0f, 0, false}, Case{96000.0f, 2, true},
                          Case{192000.0f, 1, false}})
    {
        Rig rig(c.rate);
        setOption(rig, T::polyMode, c.mode);
        if (c.smart)
        {
            rig.engine->setParameter(T::unison, 1.0f);
            setOption(rig, T::unisonVoices, 9);
        }
        // The seed includes the rate, for instance 135 + 44100, so each case plays a different but
        // repeatable sequence.
        const auto report = rig.soak(2.0, 135u + uint32_t(c.rate));
        EXPECT_TRUE(report.finite) << c.rate;
        // A generous limit, meant to catch a filter or feedback path that runs away rather than to
        // judge loudness.
        EXPECT_LT(report.peak, 50.0) << c.rate;
        // A voice still active after the soak would be lost to the pool.
        EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0) << c.rate;
    }
}

TEST(ModernAnalogVoice, SteadyRenderingAllocatesNothing)
{
    Rig rig;
    for (int k = 0; k < 8; ++k)
        rig.note(48 + 5 * k, 100);
    // Allocations made while the first blocks run are left out of the count.
    for (int b = 0; b < 8; ++b)
        rig.block();
    // The counter belongs to this thread, and the difference is what counts, so earlier
    // allocations do not matter.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 32; ++b)
        rig.block();
    // Starting and releasing a note falls inside the counted stretch, so note handling must do
    // without the heap as well.
    rig.note(90, 100);
    rig.midi(0x80, 48, 64);
    for (int b = 0; b < 8; ++b)
        rig.block();
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
