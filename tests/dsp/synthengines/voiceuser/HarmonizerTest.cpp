// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/Harmonizer.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Duzar::Ruzave;
using Rig = VoiceUserTests::EngineRig<Harmonizer>;

namespace
{
// The natural logarithm of one semitone, ln 2 / 12, so exp(n * logSemitone) equals 2^(n/12):
// twelve semitones give 2.
constexpr double logSemitone = 0.057762265;

std::vector<float> sineWave(size_t frames, double frequency, double rate, double amplitude = 0.5)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    return v;
}

/** A sung vowel: harmonics of f0 under two formant peaks, with a slow vibrato. */
std::vector<float> vowel(size_t frames, double f0, double rate)
{
    // The phase is accumulated in cycles rather than computed from i, so the vibrato of 0.5 % at 5
    // Hz bends the frequency without phase jumps. Multiplying the one phase by h keeps the
    // harmonics locked to the fundamental. The loop stops below 4 kHz, which leaves 20 harmonics
    // for 196 Hz.
    std::vector<float> v(frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        phase += f0 * (1.0 + 0.005 * std::sin(2.0 * M_PI * 5.0 * double(i) / rate)) / rate;
        double s = 0.0;
        for (int h = 1; h * f0 < 4000.0; ++h)
        {
            const double f = h * f0;
            const double a = 1.0 / (1.0 + std::pow((f - 700.0) / 150.0, 2)) +
                             0.5 / (1.0 + std::pow((f - 1200.0) / 200.0, 2)) + 0.05;
            s += a * std::sin(2.0 * M_PI * h * phase);
        }
        v[i] = float(0.2 * s);
    }
    return v;
}

/** Drives the rig's engine with input blocks; keeps every output sample. */
struct InputRun
{
    explicit InputRun(Rig& rig) : rig(rig) {}
    // Reads input[from] up to input[from + frames - 1], so the caller must keep that range inside
    // the vector. A block must not exceed the rig's own block, because the outputs are copied from
    // its buffers. They have to be copied after each block, since the next one zeroes them.
    void run(const std::vector<float>& input, size_t from, size_t frames, int32_t block = 512)
    {
        for (size_t done = 0; done < frames;)
        {
            const int32_t n = int32_t(std::min<size_t>(size_t(block), frames - done));
            // Both channels get the same signal. Flags of 0 mark neither the input nor the output
            // as silent.
            rig.block(n, input.data() + from + done, input.data() + from + done, 0);
            left.insert(left.end(), rig.left.begin(), rig.left.begin() + n);
            right.insert(right.end(), rig.right.begin(), rig.right.begin() + n);
            done += size_t(n);
        }
    }
    Rig& rig;
    // Grows across calls to run, so an index counts samples from the first call unless the caller
    // clears the vector in between.
    std::vector<float> left, right;
};
} // namespace

TEST(Harmonizer, TableMappingsAndMessages)
{
    Rig rig;
    Harmonizer& h = *rig.engine;
    ASSERT_EQ(h.getParameterCount(0), 6);
    ASSERT_EQ(h.getParameterCount(1), 6);
    const char* ids[] = {"Thru", "Mode", "Poly", "Formant", "KeyFormant", "Test"};
    const char* names[] = {"Thru", "Mode", "Polyphonic", "Formant", "Key>Formant", "Test"};
    const float defaults[] = {0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_STREQ(h.getParameterDescriptor(i)->id, ids[i]);
        EXPECT_STREQ(h.getParameterDescriptor(i)->name, names[i]);
        EXPECT_EQ(h.getParameterDescriptor(i)->defaultValue, defaults[i]);
    }
    char text[32];
    h.getParameterDescriptor(Harmonizer::pMode)->type->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Absolute");
    h.getParameterDescriptor(Harmonizer::pFormant)->type->valueToText(text, sizeof text, 0.75f);
    EXPECT_STREQ(text, "+6.00");

    h.setParameter(Harmonizer::pThru, 0.5f);
    // A setting of 0.5 gives a gain of 0.25, the square of the setting.
    EXPECT_FLOAT_EQ(h.getThruTarget(), 0.25f);
    h.setParameter(Harmonizer::pFormant, 0.75f);
    // The formant range is 24 semitones centred on 0.5: 24 * 0.75 - 12 = +6. The engine holds the
    // shift as a natural logarithm, here about 0.3466, while the text above shows semitones.
    EXPECT_NEAR(h.getFormantShift(), 6.0 * logSemitone, 1e-6);
    h.setParameter(Harmonizer::pKeyFormant, 0.3f);
    EXPECT_FLOAT_EQ(h.getKeyFormant(), 0.3f);
    h.setParameter(Harmonizer::pTest, 0.5f);
    // The test tone's increment is in cycles per sample: 1000 Hz at 48 kHz is about 0.02083.
    EXPECT_NEAR(h.getTestIncrement(), 1000.0 / 48000.0, 1e-8);

    // Bend: the up range for a positive bend, the down range otherwise, plus the offset.
    EXPECT_TRUE(rig.bend(0.5f, 4, 12, 1.0f));
    // 0.5 of the up range of 4 plus the offset of 1 makes 3 semitones, a ratio of about 1.189.
    EXPECT_NEAR(h.getBendRatio(), std::pow(2.0, 3.0 / 12.0), 1e-6);
    EXPECT_TRUE(rig.bend(-0.5f, 4, 12));
    // Half of the down range of 12 gives -6 semitones, about 0.707. The offset of this event is 0
    // and replaces the 1 sent before; a kept offset would give -5.
    EXPECT_NEAR(h.getBendRatio(), std::pow(2.0, -6.0 / 12.0), 1e-6);

    EXPECT_FALSE(rig.midi(0x91, 60, 100)) << "only the first channel's statuses are examined";
    EXPECT_FALSE(rig.midi(0x81, 60, 100));
    EXPECT_TRUE(rig.midi(0x20, 60, 0)) << "the patch's own note-off";
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
    EXPECT_TRUE(rig.midi(0xB0, 1, 64)) << "every controller is answered";
    EXPECT_TRUE(rig.midi(0x90, 60, 100)) << "a plain note-on releases, it starts nothing";
    // None of the messages above may have started a voice; voices in these tests come from the
    // library note event that rig.note sends.
    EXPECT_EQ(h.getActiveVoiceCount(), 0);
}

// The expected decimation is the rate divided by 7200, rounded down and at least 1: 44100 gives
// 6.125, so 6, and 96000 gives 13.3, so 13. After checking the sizes, each rate also has to track
// a real sine, so a length that is merely consistent with the table is not enough.
TEST(Harmonizer, PrepareSizesTheAnalysisAtEveryRate)
{
    struct Case
    {
        float rate;
        int32_t decimation, analysis;
    };
    // Below 7200 Hz the decimation is held at 1 (the quotient alone is 0).
    for (const Case c : {Case{44100.0f, 6, 162}, Case{48000.0f, 6, 169}, Case{96000.0f, 13, 162},
                         Case{8000.0f, 1, 169}, Case{4000.0f, 1, 127}})
    {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate, 256);
        EXPECT_EQ(rig.engine->getDecimation(), c.decimation);
        EXPECT_EQ(rig.engine->getAnalysisLength(), c.analysis);
        // Two values per sample, left and right, so the ring holds one second of input.
        EXPECT_EQ(rig.engine->getRecordLength(), 2 * int32_t(c.rate));
        EXPECT_FLOAT_EQ(rig.engine->getInputPeriod(), c.rate / 1800.0f);
        // The analysis runs (a pitch estimate every 43 values at the least) without a fault.
        rig.engine->setParameter(Harmonizer::pThru, 1.0f);
        // Started before any input has been recorded: its taps read inside the ring (the
        // address checks see a read past it).
        rig.note(60, 100);
        // A period in the middle of the lags the tracker searches.
        const double period = c.decimation * (c.analysis - 86) / 2.0;
        const std::vector<float> in = sineWave(size_t(c.rate), c.rate / period, c.rate);
        InputRun run(rig);
        run.run(in, 0, in.size(), 256);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(run.left));
        EXPECT_GT(TestSupport::Dsp::peakOf(run.left), 0.1);
        EXPECT_NEAR(rig.engine->getInputPeriod(), period, 0.01 * period);
    }
}

TEST(Harmonizer, ThruWritesAndTheTestToneReplacesTheInput)
{
    Rig rig;
    const std::vector<float> in = sineWave(512, 300.0, 48000.0);
    // Outputs hold something: the dry path writes them rather than adding.
    float left[512], right[512];
    std::fill(std::begin(left), std::end(left), 7.0f);
    std::fill(std::begin(right), std::end(right), 7.0f);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {left, right};
    int64_t flags = vqDSP::flagOutputSilent;
    rig.engine->process(ins, outs, 512, &flags, 0);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_EQ(flags, vqDSP::flagOutputSilent) << "nothing sounded";

    // Thru at 0 dB passes the input as it is.
    Rig thru;
    thru.engine->setParameter(Harmonizer::pThru, 1.0f);
    // Preparing again puts the gain at its target at once. Without it the gain would still be
    // gliding up from 0 and the exact comparison below would fail.
    thru.engine->prepare(thru.stream.get());
    // The result of 0 shows that the engine clears the silent-output flag once something sounds.
    EXPECT_EQ(thru.block(512, in.data(), in.data(), vqDSP::flagOutputSilent), 0);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(thru.left[i], in[size_t(i)]) << i;

    // A new level is reached in steps of 32 / rate of the distance per sample, set per block.
    thru.engine->setParameter(Harmonizer::pThru, 0.5f);
    double gain = 1.0;
    for (int b = 0; b < 3; ++b)
    {
        // The step is fixed at the block's start from the distance left: (0.25 - 1) * 32 / 48000 =
        // -0.0005, so the first block ends at 1 - 0.256 = 0.744 and the second starts with a
        // smaller step. Sample i is scaled before its own step is added, hence i * step rather
        // than (i + 1) * step.
        const double step = (0.25 - gain) * 32.0 / 48000.0;
        thru.block(512, in.data(), in.data(), 0);
        for (int i = 0; i < 512; i += 37)
            ASSERT_NEAR(thru.left[size_t(i)], (gain + i * step) * in[size_t(i)], 1e-5) << b << " " << i;
        gain += 512 * step;
    }
    EXPECT_NEAR(thru.engine->getThruGain(), gain, 1e-5);
    // Back to a settled gain of 1, so the tone below is measured at its own level and not along a
    // ramp.
    thru.engine->setParameter(Harmonizer::pThru, 1.0f);
    thru.engine->prepare(thru.stream.get());

    // "Test" at 1.0: 4000 Hz at 0.25 in place of the input, and the input no longer silent.
    thru.engine->setParameter(Harmonizer::pTest, 1.0f);
    // The input is declared silent although it holds a sine. The tone must replace it and clear
    // both flags, or later stages would skip a block that sounds.
    const int64_t after =
        thru.block(512, in.data(), in.data(), vqDSP::flagOutputSilent | vqDSP::flagInputSilent);
    EXPECT_EQ(after, 0);
    // 4000 Hz at 48 kHz repeats every 12 samples, and the tone starts at phase 0.
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR(thru.left[i], 0.25 * std::sin(2.0 * M_PI * 4000.0 * i / 48000.0), 2e-5) << i;
}

// Key 60 is the unison: it returns the input's own pitch, and other keys transpose by their
// distance from it. Key 67 over 220 Hz therefore gives about 329.6 Hz and key 55 about 164.8 Hz.
// The cases vary the key formant as well, because it may change the timbre but not the pitch.
TEST(Harmonizer, TracksASineAndHarmonisesAtTheKeysPitch)
{
    struct Case
    {
        int key;
        float keyFormant;
        double want; // Hz
    };
    const double rate = 48000.0;
    const std::vector<float> in = sineWave(size_t(rate), 220.0, rate);
    for (const Case c : {Case{60, 1.0f, 220.0}, Case{72, 1.0f, 440.0}, Case{72, 0.0f, 440.0},
                         Case{67, 1.0f, 220.0 * std::pow(2.0, 7.0 / 12.0)},
                         Case{55, 0.5f, 220.0 * std::pow(2.0, -5.0 / 12.0)}})
    {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.keyFormant);
        Rig rig;
        rig.engine->setParameter(Harmonizer::pKeyFormant, c.keyFormant);
        InputRun run(rig);
        // A quarter of a second before the note lets the tracker settle on 48000 / 220 = 218.2
        // samples.
        run.run(in, 0, 12000);
        EXPECT_NEAR(rig.engine->getInputPeriod(), rate / 220.0, 0.01 * rate / 220.0);
        rig.note(c.key, 127);
        run.run(in, 12000, 24000);
        EXPECT_NEAR(rig.engine->getInputPeriod(), rate / 220.0, 0.01 * rate / 220.0);
        // Index 20000 counts from the start of the input and lies 8000 samples after the note. The
        // lags from 60 to 400 cover 800 Hz down to 120 Hz, which holds the wanted periods of about
        // 109 to 291 samples. Thru is at its default of 0, so only the harmony is measured.
        const double period = TestSupport::Dsp::periodOf(run.left, 20000, 8000, 60, 400, 0.95);
        ASSERT_GT(period, 0.0);
        EXPECT_NEAR(rate / period, c.want, 0.01 * c.want);
    }
}

TEST(Harmonizer, APeriodWithoutConfidenceIsKept)
{
    // Silence and a steady offset give no peak: the period stays where prepare put it.
    for (float level : {0.0f, 0.3f})
    {
        Rig rig;
        const std::vector<float> in(48000, level);
        InputRun run(rig);
        run.run(in, 0, in.size());
        EXPECT_FLOAT_EQ(rig.engine->getInputPeriod(), 48000.0f / 1800.0f) << level;
    }
}

// The voice crossfades two taps that read the recorded input. At the end of each grain the second
// tap becomes the first, and a new second tap starts a whole number of input periods closer to the
// newest sample. The grain rate sets the pitch and the read speed sets the formants, so the two
// can move apart. The model repeats this sample by sample, and float and double must stay as they
// are, or the tap positions drift from the engine's.
TEST(Harmonizer, OneVoiceMatchesADoubleModel)
{
    // The voice's position state (tap indexes, fractions, grain phase, gain) is float as the
    // engine keeps it; the model does the signal arithmetic in double, records the input itself,
    // and takes the tracked period from the engine after each block.
    struct Case
    {
        int key;
        float formant, keyFormant, bend;
        int velocity;
    };
    const double rate = 48000.0;
    const std::vector<float> in = vowel(40000, 196.0, rate);
    for (const Case c : {Case{60, 0.5f, 1.0f, 0.0f, 127}, Case{67, 0.5f, 1.0f, 0.0f, 100},
                         Case{52, 0.8f, 0.3f, 0.0f, 90}, Case{76, 0.2f, 0.0f, 0.5f, 127}})
    {
        SCOPED_TRACE(c.key);
        Rig rig;
        Harmonizer& h = *rig.engine;
        h.setParameter(Harmonizer::pFormant, c.formant);
        h.setParameter(Harmonizer::pKeyFormant, c.keyFormant);
        rig.bend(c.bend, 2, 2);
        const int32_t length = h.getRecordLength();
        // The two extra entries let interpolation read one frame past the last one without
        // wrapping.
        std::vector<double> record(size_t(length) + 2, 0.0);
        int32_t w = length;
        auto recordBlock = [&](size_t from, int32_t n)
        {
            for (int32_t i = 0; i < n; ++i)
            {
                // Writing runs downwards, so a higher index is an older sample. On reaching the
                // bottom, the frame there is copied behind the end, because it is the next older
                // neighbour of the frame about to be written at length - 2.
                if (w <= 1)
                {
                    record[size_t(length)] = record[0];
                    record[size_t(length) + 1] = record[1];
                    w += length;
                }
                w -= 2;
                record[size_t(w)] = record[size_t(w) + 1] = in[from + size_t(i)];
            }
        };
        InputRun run(rig);
        run.run(in, 0, 8192);
        // The model's ring must receive exactly the samples the engine has received, or w no
        // longer matches the engine's write position.
        recordBlock(0, 8192);

        rig.note(c.key, c.velocity);
        // The ratios and the read speed as the engine's float state holds them, each checked
        // against its formula first.
        const float ratio = Harmonizer::harmonyVoice(rig.engine->getFirstVoice())->pitchRatio;
        // The stored ratio is half the musical one, 0.5 for key 60; the grain step below
        // multiplies it by 2 again.
        ASSERT_NEAR(ratio, 0.5 * std::pow(2.0, (c.key - 60) / 12.0), 1e-6 * ratio);
        const float bend = h.getBendRatio();
        ASSERT_NEAR(bend, std::pow(2.0, 2.0 * c.bend / 12.0), 1e-6);
        ASSERT_NEAR(h.getFormantShift(), (24.0 * c.formant - 12.0) * logSemitone, 1e-6);
        // Half speed, because each tap is read twice per output sample: key 60 with a centred
        // formant advances by 0.5 + 0.5, one recorded sample. Key 52 with formant 0.8 and key
        // formant 0.3 gives -2.4 + 7.2 = 4.8 semitones, so about 0.66.
        const float f =
            0.5f * std::exp(float(c.key - 60) * h.getKeyFormant() * float(logSemitone) + h.getFormantShift());
        // Both taps start on the newest frame. savedB and savedU keep where the last grain
        // started, while tapB and uB move on as they are read.
        int32_t tapA = w, tapB = w, savedB = w;
        float uA = 0.0f, uB = 0.0f, savedU = 0.0f, phase = 0.0f, gain = 0.0f;
        // Velocity 127 aims at 0.5, which makes up for summing two reads per tap.
        const float target = float(c.velocity) * 0.5f / 127.0f, coefficient = float(500.0 / rate);
        double yL = 0.0;
        auto read = [&](int32_t& p, float& u)
        {
            // Frames are two entries apart, so the neighbour of p is p + 2.
            const double v = record[size_t(p)] + (record[size_t(p) + 2] - record[size_t(p)]) * double(u);
            u += f;
            // A loop rather than a single test, since a raised formant can make f greater than 1.
            while (u > 1.0f)
            {
                u -= 1.0f;
                p += 2;
                if (p >= length) p = 0;
            }
            return v;
        };
        double worst = 0.0, energy = 0.0;
        for (int b = 0; b < 24; ++b)
        {
            const size_t from = 8192 + size_t(b) * 512;
            run.left.clear();
            run.run(in, from, 512);
            recordBlock(from, 512);
            // Read after the block, and one value serves all 512 samples of it.
            const double period = h.getInputPeriod();
            // The phase goes from 0 to 1 over one grain: key 60 without bend steps by 1 / period,
            // one grain per input period, and key 72 does so twice as fast.
            const float step = 2.0f * (ratio * bend) / float(period);
            for (int32_t i = 0; i < 512; ++i)
            {
                double a = read(tapA, uA);
                a += read(tapA, uA);
                double bb = read(tapB, uB);
                bb += read(tapB, uB);
                // Phase 0 hears only the first tap and phase 1 only the second, so the swap below
                // happens where the old first tap has faded out.
                const double l = a + (bb - a) * double(phase);
                phase += step;
                if (phase >= 1.0f)
                {
                    phase -= 1.0f;
                    tapA = tapB;
                    uA = uB;
                    // The whole block is already recorded, so the position belonging to sample i
                    // is worked back from w. d is the distance from there to the last grain's
                    // start, in entries, brought into the ring when negative.
                    int32_t d = savedB - (2 * (512 - i) + w);
                    while (d < 0)
                        d += length;
                    const double e = double(d / 2);
                    double z = 0.0;
                    // Finds the most whole periods that fit strictly inside the distance. With e =
                    // 500 and a period of 218.2 the result is 436.4. If no period fits, z stays 0
                    // and the same grain start is used again. Whole periods keep successive grains
                    // in phase.
                    while (z + period < e)
                        z += period;
                    // Splits the move into whole frames and a fraction. For z = 436.4 and savedU =
                    // 0.25 the fraction becomes -0.15, so it is raised to 0.85 and m goes from 436
                    // to 437; the start still moves by 436.4 frames.
                    int32_t m = int32_t(std::floor(z));
                    float u = savedU - float(z - m);
                    if (u < 0.0f)
                    {
                        u += 1.0f;
                        ++m;
                    }
                    int32_t nb = savedB - 2 * m;
                    if (nb < 0) nb += length;
                    tapB = savedB = nb;
                    uB = savedU = u;
                }
                gain += (target - gain) * coefficient;
                // A one-pole filter with a factor above 1: it passes a constant unchanged and
                // raises the top of the spectrum to about 2.08 times. The 1e-8 keeps the state
                // from decaying to nothing over silence.
                yL += (l + 1e-8 - yL) * 1.35;
                const double want = yL * gain;
                worst = std::max(worst, std::abs(want - run.left[size_t(i)]));
                energy += want * want;
            }
        }
        EXPECT_LT(worst, 1e-5);
        // Guards the comparison above, which two silent signals would also pass.
        EXPECT_GT(energy, 1.0) << "the voice sounded";
    }
}

TEST(Harmonizer, VoicesFadeOutAndEnd)
{
    Rig rig;
    const std::vector<float> in = sineWave(48000, 220.0, 48000.0);
    InputRun run(rig);
    rig.note(60, 127);
    rig.note(64, 127);
    run.run(in, 0, 9600);
    ASSERT_EQ(rig.engine->getActiveVoiceCount(), 2);
    const std::vector<TarnVoice*> voices = rig.voices();
    // The share of the remaining distance the gain covers per sample, so after a release the gain
    // shrinks by 1 - c each sample.
    const double c = 500.0 / 48000.0;
    for (TarnVoice* v : voices)
        EXPECT_NEAR(Harmonizer::harmonyVoice(v)->gain, 0.5, 1e-4);

    rig.midi(0x80, 64, 0);
    EXPECT_EQ(voices[0]->state, Harmonizer::stateReleased) << "the newest voice is key 64";
    EXPECT_EQ(voices[1]->state, 4);
    const double g0 = Harmonizer::harmonyVoice(voices[0])->gain;
    run.run(in, 9600, 100, 100);
    // From 0.5 the gain falls to about 0.176 in these 100 samples.
    EXPECT_NEAR(Harmonizer::harmonyVoice(voices[0])->gain, g0 * std::pow(1.0 - c, 100), 1e-5);
    // The voice returns in the block where its gain first falls to 1e-4.
    const int expectedBlocks =
        int(std::ceil(std::log(1e-4 / (g0 * std::pow(1.0 - c, 100))) / std::log(1.0 - c) / 100.0));
    int blocks = 0;
    while (rig.engine->getActiveVoiceCount() == 2 && blocks < 1000)
    {
        // The remainder keeps the reads inside the input however long the fade takes; the limit of
        // 1000 blocks stops a voice that never ends from hanging the test.
        run.run(in, 9700 + size_t(blocks % 300) * 100, 100, 100);
        ++blocks;
    }
    EXPECT_NEAR(blocks, expectedBlocks, 1);
    EXPECT_EQ(rig.engine->getFirstVoice(), voices[1]);

    // All notes off releases the rest; a library note-on of velocity 0 ends at its first block.
    rig.midi(0xB0, 123, 0);
    EXPECT_EQ(voices[1]->state, Harmonizer::stateReleased);
    rig.note(70, 0);
    // Two voices: key 60 is still fading and the new one has not been rendered yet. After 512
    // samples key 60 is at about 0.0024, above the limit of 1e-4, so the one left below is key 60.
    EXPECT_EQ(rig.engine->getActiveVoiceCount(), 2);
    rig.block(512, in.data(), in.data(), 0);
    EXPECT_EQ(rig.engine->getActiveVoiceCount(), 1);
}

TEST(Harmonizer, HighNotesOverShortPeriodsStayBounded)
{
    // A grain step of a whole grain or more: key 127 bent up an octave over a 1 kHz input.
    Rig rig;
    const std::vector<float> in = sineWave(48000, 1000.0, 48000.0);
    InputRun run(rig);
    run.run(in, 0, 4800);
    ASSERT_LT(rig.engine->getInputPeriod(), 60.0f);
    rig.note(127, 127);
    // Key 127 is 67 semitones above the unison, a ratio of about 48, doubled by the bend. Over a
    // period of 48 samples the phase advances by about 2 per sample, so taking off a single 1 per
    // sample would let it grow without end.
    rig.bend(1.0f, 12, 12);
    run.run(in, 4800, 24000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(run.left));
    EXPECT_LT(TestSupport::Dsp::peakOf(run.left), 2.5);
    const float phase = Harmonizer::harmonyVoice(rig.engine->getFirstVoice())->grainPhase;
    EXPECT_GE(phase, 0.0f);
    EXPECT_LT(phase, 1.0f);
}

TEST(Harmonizer, NotANumberInTheInputIsSilence)
{
    Rig rig;
    rig.engine->setParameter(Harmonizer::pThru, 1.0f);
    rig.engine->prepare(rig.stream.get());
    std::vector<float> in = sineWave(48000, 220.0, 48000.0);
    // The odd stride alternates between even and odd indexes, so both infinities and NaNs occur,
    // starting with an infinity at 100.
    for (size_t i = 100; i < 48000; i += 997)
        in[i] = i % 2 ? NAN : INFINITY;
    rig.note(60, 127);
    InputRun run(rig);
    run.run(in, 0, in.size());
    EXPECT_TRUE(TestSupport::Dsp::allFinite(run.left));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(run.right));
    EXPECT_NEAR(rig.engine->getInputPeriod(), 48000.0 / 220.0, 0.01 * 48000.0 / 220.0)
        << "the tracker lives on";
}

TEST(Harmonizer, RegisteredSoakedAndSteadyWithoutAllocation)
{
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("Harmonizer"), kindNoteEffect);
    {
        TestSupport::Dsp::SynthEngineHarness own(
            "Harmonizer", TestSupport::Dsp::SynthEngineHarness::InPatch{Harmonizer::voiceSize});
        ASSERT_NE(dynamic_cast<Harmonizer*>(own.engine()), nullptr);
    }

    Rig rig;
    Harmonizer& h = *rig.engine;
    h.setParameter(Harmonizer::pThru, 0.5f);
    const std::vector<float> in = vowel(48000, 180.0, 48000.0);
    std::mt19937 random(77);
    size_t at = 0;
    bool finite = true;
    double peak = 0.0;
    auto block = [&](int32_t n, bool check = true)
    {
        // Starts the input over before a block would run past its end.
        if (at + size_t(n) > in.size()) at = 0;
        rig.block(n, in.data() + at, in.data() + at, 0);
        at += size_t(n);
        if (!check) return;
        const std::vector<float> l(rig.left.begin(), rig.left.begin() + n);
        finite = finite && TestSupport::Dsp::allFinite(l);
        peak = std::max(peak, TestSupport::Dsp::peakOf(l));
    };
    for (int b = 0; b < 600; ++b)
    {
        // Out of ten draws, four start a note, three release a key, one bends, one writes a
        // parameter and one only renders. Block lengths run from 1 to 512, so events fall at
        // uneven distances.
        const uint32_t what = random() % 10;
        const int key = 36 + int(random() % 60);
        if (what < 4)
            rig.note(key, int(random() % 128), int(random() % 5) - 2, 0.1f);
        else if (what < 7)
            rig.midi(0x80, key, 0);
        else if (what < 8)
            rig.bend(float(int(random() % 2001) - 1000) / 1000.0f, 2, 12);
        else if (what < 9)
            h.setParameter(int64_t(random() % 6), float(random() % 101) / 100.0f);
        block(1 + int32_t(random() % 512));
    }
    rig.midi(0xB0, 120, 0);
    // Released voices need further blocks to fade before they return to the pool; the limit ends
    // the wait if one never does.
    for (int b = 0; b < 100 && rig.pool.getActiveVoiceCount() > 0; ++b)
        block(512);
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0) << "every pool voice is free again";

    // The soak may have left the test tone on, which would replace the input.
    h.setParameter(Harmonizer::pTest, 0.0f);
    for (int k = 0; k < 16; ++k)
        rig.note(48 + k, 100);
    // The sixteen voices are rendered once before counting, so anything set up at the first block
    // is not counted.
    block(512);
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 50; ++b)
    {
        rig.midi(0x80, 48 + b % 16, 0);
        rig.note(48 + b % 16, 90);
        // Checking is off because it copies the output into a new vector, and that allocation
        // would be counted as well.
        block(512, false);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
