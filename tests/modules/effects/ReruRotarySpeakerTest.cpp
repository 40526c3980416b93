// plume-sanitize: address
// The rotary speaker: its pass-through at "Dry/Wet" 0, line lengths and rotor steps, displays,
// settings, the filters' change detection, decay, a render against a model of the whole chain in
// double precision, and a sample-rate change.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/ReruRotarySpeaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::ReruRotarySpeaker;
using Voice = ReruRotarySpeaker::Voice;

// GoogleTest builds a new fixture for each test, so rotors, delay lines and settings never carry
// over from one test to the next. Within a test, the modules that make() adds share the one rig.
class RotarySpeakerTest : public ::testing::Test
{
protected:
    ReruRotarySpeaker* make() { return rig.add<ReruRotarySpeaker>("@RotarySpeaker"); }
    static Voice* voice(ReruRotarySpeaker* rotary) { return EffectTest::activeVoice<Voice>(rotary); }
    // The channels differ in level, phase and frequency (the right runs at 1.3 times hz), so
    // swapped or wrongly mixed channels change the result. The phase is computed from the index in
    // double precision and doesn't drift over long buffers.
    static EffectTest::Stereo tone(std::int32_t frames, double hz, double rate = 44100.0)
    {
        EffectTest::Stereo audio(frames);
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const double phase = 2.0 * M_PI * hz * i / rate;
            audio.left[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(phase));
            audio.right[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * std::cos(1.3 * phase));
        }
        return audio;
    }
    EffectTest::EffectRig rig;
};

TEST_F(RotarySpeakerTest, DryWetZeroPassesTheInputBitForBit)
{
    ReruRotarySpeaker* rotary = make();
    ASSERT_NE(rotary, nullptr);
    setAndApply(rotary, Reru::ReruEffect::dryWetParameter, 0.0f);
    EffectTest::Stereo audio = tone(2048, 517.0);
    // process() overwrites its buffer, so the input has to be copied beforehand.
    const EffectTest::Stereo input = audio;
    EffectTest::process(rotary, audio);
    EXPECT_EQ(audio.left, input.left);
    EXPECT_EQ(audio.right, input.right);
}

TEST_F(RotarySpeakerTest, LinesAndRotorsAtTheDefaults)
{
    ReruRotarySpeaker* rotary = make();
    EXPECT_EQ(rotary->getNumParameters(), 11);
    EXPECT_EQ(rotary->getPluginName(), "RotarySpeaker");
    Voice* v = voice(rotary);
    ASSERT_NE(v, nullptr);
    // The fixed lines last 40 and 35 ms, cut to whole samples: 0.040 * 44100 = 1764, and 0.035 *
    // 44100 = 1543.5 becomes 1543.
    EXPECT_EQ(v->fixedA.length(), 1764);
    EXPECT_EQ(v->fixedB.length(), 1543);
    // Each Doppler line reaches its longest delay (4, 4.6, 21 and 26 ms at 44.1 samples a
    // millisecond) and two samples more.
    EXPECT_EQ(v->hornFirst.length(), 176 + 2);
    // The products are cut, not rounded: 4.6 * 44.1 = 202.86 gives 202, and 26 * 44.1 = 1146.6
    // gives 1146.
    EXPECT_EQ(v->hornSecond.length(), 202 + 2);
    EXPECT_EQ(v->lowFirst.length(), 926 + 2);
    EXPECT_EQ(v->lowSecond.length(), 1146 + 2);
    // "Bottom Speed" turns the horn band's rotors, "Top Speed" the low band's.
    const float horn = 2.0f * (40.0f * (1.0f / 60.0f)) / 44100.0f;
    // The phase climbs from 0 to 1 and back in one turn, which makes two phase units per turn,
    // hence the factor 2. 48 RPM is 0.8 turns a second, so the step is 1.6 / 44100, about 3.6e-5.
    // The arithmetic is in single precision, in an order that lets the steps be compared exactly.
    const float low = 2.0f * (48.0f * (1.0f / 60.0f)) / 44100.0f;
    EXPECT_EQ(v->rotors[0].step, horn);
    EXPECT_EQ(v->rotors[1].step, horn);
    EXPECT_EQ(v->rotors[2].step, low);
    EXPECT_EQ(v->rotors[3].step, low);
    // The second rotor of each pair starts in the middle of its sweep, a quarter turn from the
    // first, so that the two don't move in parallel.
    EXPECT_EQ(v->rotors[1].phase, 0.5f);
    EXPECT_EQ(v->rotors[3].phase, 0.5f);
}

TEST_F(RotarySpeakerTest, ADescendingRotorKeepsDescendingAtANewSpeed)
{
    ReruRotarySpeaker* rotary = make();
    Voice* v = voice(rotary);
    // At 342 RPM the first rotor reaches 1 after about 3868 samples and turns back.
    setAndApply(rotary, ReruRotarySpeaker::bottomSpeedParameter, 1.0f);
    // The step is 2 * 5.7 / 44100, about 0.000259, so 4000 frames carry the first rotor past its
    // turning point at 3868 and leave it falling from about 0.966. The low band's rotor gets only
    // to about 0.145 and still climbs.
    EffectTest::Stereo audio(4000);
    EffectTest::process(rotary, audio);
    ASSERT_LT(v->rotors[0].step, 0.0f);
    ASSERT_GT(v->rotors[2].step, 0.0f);
    const float phase = v->rotors[0].phase;
    setAndApply(rotary, ReruRotarySpeaker::bottomSpeedParameter, 0.5f);
    // 191 RPM is the middle of 40 and 342. The new step takes its size from the knob but its sign
    // from the old step; without that, a speed change would make the rotor reverse in the middle
    // of its sweep.
    EXPECT_EQ(v->rotors[0].step, -2.0f * (191.0f * (1.0f / 60.0f)) / 44100.0f);
    // The change is immediate and moves no phase.
    EXPECT_EQ(v->rotors[0].phase, phase);
    EffectTest::Stereo more(10);
    EffectTest::process(rotary, more);
    EXPECT_LT(v->rotors[0].phase, phase);
}

TEST_F(RotarySpeakerTest, DisplayTexts)
{
    ReruRotarySpeaker* rotary = make();
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // The two resonance rows also hold the parameters' defaults, which the loop checks. The horn
    // frequency is linear from 500 to 1700 Hz, so 0.5 is 1100 Hz, and the unit turns from Hz to
    // kHz somewhere between the 900 Hz further down and this 1.10 kHz.
    const Case cases[] = {{ReruRotarySpeaker::splitRezParameter, 0.25f, "25 %"},
                          {ReruRotarySpeaker::hornRezParameter, 0.15f, "15 %"},
                          {ReruRotarySpeaker::splitFrequencyParameter, 1.0f, "400 Hz"},
                          {ReruRotarySpeaker::hornFrequencyParameter, 1.0f, "1.70 kHz"},
                          {ReruRotarySpeaker::hornFrequencyParameter, 0.5f, "1.10 kHz"},
                          {ReruRotarySpeaker::bottomSpeedParameter, 1.0f, "342.0 RPM"},
                          {ReruRotarySpeaker::topSpeedParameter, 0.0f, "48.0 RPM"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rotary->getParameterDisplay(c.index, c.value), c.text);
        if (c.index == ReruRotarySpeaker::splitRezParameter || c.index == ReruRotarySpeaker::hornRezParameter)
        {
            EXPECT_EQ(rotary->getParameterDefault(c.index), c.value);
        }
    }
    // The display reads the ranges from the settings each time.
    applySettings(rotary, R"({"maxHornFrequency": 900.0})");
    EXPECT_EQ(rotary->getParameterDisplay(ReruRotarySpeaker::hornFrequencyParameter, 1.0f), "900 Hz");
}

TEST_F(RotarySpeakerTest, AnUnchangedResonanceOrClampedCutoffRecomputesNothing)
{
    ReruRotarySpeaker* rotary = make();
    // With this maximum the knob at 0.9 asks for about 90 kHz, roughly twice the sample rate, so
    // the cutoff runs into its upper limit.
    applySettings(rotary, R"({"maxSplitFrequency": 100000.0})");
    Voice* v = voice(rotary);
    setAndApply(rotary, ReruRotarySpeaker::splitFrequencyParameter, 0.9f);
    EXPECT_EQ(v->split.lastCutoff, 0.499f);
    // Cutoffs are in cycles per sample. The tangent grows without bound towards 0.5; at the limit
    // of 0.499 it is still finite, about 318.
    EXPECT_EQ(v->split.g, std::tan(3.14159265358979f * 0.499f));
    // Marks on the coefficients show whether anything recomputed them.
    v->split.g = v->split.d = 123.0f;
    setAndApply(rotary, ReruRotarySpeaker::splitFrequencyParameter, 0.8f); // clamps to 0.499 again
    EXPECT_EQ(v->split.g, 123.0f);
    setAndApply(rotary, ReruRotarySpeaker::splitRezParameter, 0.25f); // the value it has
    EXPECT_EQ(v->split.d, 123.0f);
    // Full resonance means no damping: k is 0, so d = 1 / (1 + k * g) is exactly 1 whatever g
    // holds, even the mark left there.
    setAndApply(rotary, ReruRotarySpeaker::splitRezParameter, 1.0f);
    EXPECT_EQ(v->split.k, 0.0f);
    EXPECT_EQ(v->split.d, 1.0f);
}

TEST_F(RotarySpeakerTest, SettingsWithOneKeyChangeOneField)
{
    ReruRotarySpeaker* rotary = make();
    const ReruRotarySpeaker::RotarySpeakerSettings defaults;
    applySettings(rotary, R"({"maxHornFrequency": 2000.0})");
    ReruRotarySpeaker::RotarySpeakerSettings expected;
    expected.maxHornFrequency = 2000.0f;
    // Gathers the settings in one vector so that a single comparison covers them all. A new
    // setting has to be added here, or a change to it goes unnoticed; the count of written keys
    // below then fails as a reminder.
    const auto fields = [](const ReruRotarySpeaker::RotarySpeakerSettings& s)
    {
        return std::vector<float>{s.minLowSpeedRpm,   s.maxLowSpeedRpm,    s.minUpSpeedRpm,
                                  s.maxUpSpeedRpm,    s.minSplitFrequency, s.maxSplitFrequency,
                                  s.minHornFrequency, s.maxHornFrequency};
    };
    EXPECT_EQ(fields(rotary->rotarySettings), fields(expected));
    picojson::value written;
    rotary->rotarySettings.writeToJson(written);
    EXPECT_EQ(written.get<picojson::object>().size(), 8u);
    // Keys that are absent fall back to the defaults and don't keep their present value: the empty
    // object undoes the 2000 Hz set above.
    applySettings(rotary, "{}");
    EXPECT_EQ(fields(rotary->rotarySettings), fields(defaults));
    rotary->rotarySettings.readFromJson(written);
    EXPECT_EQ(fields(rotary->rotarySettings), fields(expected));
}

TEST_F(RotarySpeakerTest, AVoiceFedSilenceDecaysToSilenceButUndampedFiltersStayFinite)
{
    ReruRotarySpeaker* rotary = make();
    EffectTest::Stereo burst = tone(4096, 300.0);
    EffectTest::process(rotary, burst);
    float last = 0.0f;
    // 120 blocks of 512 are 61440 samples, about 1.4 s at 44.1 kHz. Each block gets a fresh silent
    // buffer, because process() leaves the decaying tail in the one it is given.
    for (int block = 0; block < 120; ++block) // a little over a second of silence
    {
        EffectTest::Stereo silence(512);
        EffectTest::process(rotary, silence);
        last = std::max(std::fabs(silence.left[511]), std::fabs(silence.right[511]));
    }
    EXPECT_LT(last, 1e-6f);
    // The voice stays active although its output has died away.
    EXPECT_EQ(rotary->getNumActiveVoices(), 1);

    // Undamped filters ring on, but nothing they do reaches inf or NaN.
    setAndApply(rotary, ReruRotarySpeaker::splitRezParameter, 1.0f);
    setAndApply(rotary, ReruRotarySpeaker::hornRezParameter, 1.0f);
    // A square wave of amplitude 8 that flips sign every 50 samples, so 441 Hz at 44.1 kHz, for
    // about 1.5 s. With the damping at 0 nothing but the limit inside the filters holds their
    // state down.
    EffectTest::Stereo loud(1 << 16, 0.0f);
    for (std::size_t i = 0; i < loud.left.size(); ++i)
        loud.left[i] = loud.right[i] = (i / 50) % 2 == 0 ? 8.0f : -8.0f;
    EffectTest::process(rotary, loud);
    for (float x : loud.left)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(RotarySpeakerLines, DelayedReadsWrapRoundTheLine)
{
    const float line[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
    struct Case
    {
        std::int32_t written;
        float delay;
        float value;
    };
    // Each sample of the line equals its own index, so the value read is the position read. With 2
    // written and a delay of 3.5 the position is -1.5, which wraps to 8.5; with 0 and 0.5 it is
    // 9.5, halfway between the 9 and the 0, so 4.5.
    const Case cases[] = {
        {7, 2.5f, 4.5f},  // inside the line
        {2, 3.5f, 8.5f},  // brought into the line once
        {0, 0.5f, 4.5f},  // between the last sample and the first
        {5, 0.0f, 5.0f},  // the sample just written
        {3, 43.0f, 0.0f}, // far longer than the line: still inside it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.written << " " << c.delay);
        const float value = Reru::readLine(line, 10, c.written, c.delay);
        // For the delay of 43 the position is 3 - 43 = -40, and adding the length once gives -30,
        // still outside. That row asks only for a value from within the line, so its value column
        // isn't compared.
        if (c.delay < 10.0f)
        {
            EXPECT_FLOAT_EQ(value, c.value);
        }
        else
        {
            EXPECT_TRUE(value >= 0.0f && value <= 9.0f);
        }
    }
}

/** The whole chain from its description, in double precision. */
struct Model
{
    // A ring buffer: w is the slot the next sample goes into, and until it is overwritten that
    // slot holds the oldest sample.
    struct Line
    {
        std::vector<double> s;
        std::size_t w = 0;
    };
    struct Filter
    {
        // A state-variable filter whose feedback is solved within the sample. The cutoff f is in
        // cycles per sample; k is the damping, from 1 at no resonance down to 0 at full, so the
        // default resonance of 0.25 gives 0.75^4, about 0.316. s1 and s2 are the two integrator
        // states.
        double g, k, d, a, e, s1 = 0.0, s2 = 0.0;
        Filter(double f, double rez)
        {
            g = std::tan(M_PI * f);
            k = std::pow(1.0 - rez, 4.0);
            d = 1.0 / (1.0 + k * g);
            a = g * d;
            e = 1.0 / (1.0 + g * a);
        }
        double process(double x)
        {
            // The low-pass output is solved first and limited before anything else uses it, so the
            // band-pass, the high-pass and both states follow from the limited value. Limiting
            // only the returned value would let the states grow and give a different sound on loud
            // input.
            const double lp = std::clamp(e * (a * (g * x + s1) + s2), -1.0, 1.0);
            const double t = x - lp;
            const double bp = d * (g * t + s1);
            const double hp = t - k * bp;
            // Both states are updated from this sample's outputs, after the last use of their old
            // values.
            s1 = g * hp + bp;
            s2 = g * bp + lp;
            return lp;
        }
    };
    /** The rotors keep their phase in single precision, as the description has them: their
        rounding over thousands of steps moves the Doppler reads by more than the tolerance. */
    struct Rotor
    {
        float phase, step;
        double advance()
        {
            phase += step;
            // The phase is mirrored at the ends, not wrapped, and the overshoot is kept: 1.0002
            // becomes 0.9998 and the step changes sign, so the sweep has no jump.
            if (phase > 1.0f)
            {
                phase = 2.0f - phase;
                step = -step;
            }
            else if (phase < 0.0f)
            {
                phase = -phase;
                step = -step;
            }
            return phase;
        }
    };

    Model(double fs, double hornRpm, double lowRpm, double splitHz, double splitRez, double hornHz,
          double hornRez)
        : fs(fs), split(splitHz / fs, splitRez), horn(hornHz / fs, hornRez)
    {
        const auto hornStep = static_cast<float>(2.0 * hornRpm / 60.0 / fs);
        const auto lowStep = static_cast<float>(2.0 * lowRpm / 60.0 / fs);
        rotors[0] = {0.0f, hornStep};
        rotors[1] = {0.5f, hornStep};
        rotors[2] = {0.0f, lowStep};
        rotors[3] = {0.5f, lowStep};
        // The lengths are cut to whole samples as the module cuts them. The Doppler lines get a
        // full second, far more than their longest delay of 26 ms, so their length has no
        // influence on the result.
        fixed[0].s.assign(static_cast<std::size_t>(0.040 * fs), 0.0);
        fixed[1].s.assign(static_cast<std::size_t>(0.035 * fs), 0.0);
        for (Line& line : doppler)
            line.s.assign(static_cast<std::size_t>(fs), 0.0);
    }
    double readDelayed(const Line& line, double ms) const
    {
        const double n = static_cast<double>(line.s.size());
        // The delay counts back from w, so the current sample must already be stored at w and w
        // must not have moved on yet. One wrap is enough, because the delays are far shorter than
        // the line.
        double p = static_cast<double>(line.w) - ms * fs * 0.001;
        if (p < 0.0) p += n;
        const auto i0 = static_cast<std::size_t>(p);
        const std::size_t i1 = i0 + 1 == line.s.size() ? 0 : i0 + 1;
        return line.s[i0] + (line.s[i1] - line.s[i0]) * (p - static_cast<double>(i0));
    }
    void process(double l, double r, double mix, double& outL, double& outR)
    {
        // From here to the wet mix the signal is mono. The split filter's low-pass is the low
        // band; what remains of x after subtracting it goes through the horn filter and becomes
        // the high band.
        const double x = 0.1 * (l + r);
        const double lp = split.process(x);
        const double low = 0.375 * lp;
        const double high = horn.process(x - lp);
        double p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = rotors[i].advance();
        // The rotor phases swing the loudness. As the phase goes from 0 to 1, the first horn gain
        // falls from 2 to 1.4 and the second rises from 1 to 1.6; the low gains move between 2 and
        // 3.9, also in opposite directions.
        const double hA = (2.0 - 0.6 * p[0]) * high, hB = (1.0 + 0.6 * p[1]) * high;
        const double lA = (2.0 + 1.9 * (1.0 - p[2])) * low, lB = (2.0 + 1.9 * p[3]) * low;
        double fixedOut[2];
        const double fixedIn[2] = {hA + lA - 0.5 * hB, hB + lB - 0.5 * hA};
        for (int i = 0; i < 2; ++i)
        {
            Line& line = fixed[i];
            // Reading the slot before overwriting it delays the signal by the whole length of the
            // line, 1764 or 1543 samples at 44.1 kHz.
            fixedOut[i] = line.s[line.w];
            line.s[line.w] = fixedIn[i];
            line.w = (line.w + 1) % line.s.size();
        }
        const double in[4] = {hA, hB, lA, lB};
        // The same phases bend the pitch by moving the delays: 4 down to 3.4 ms and 4 up to 4.6 ms
        // for the horns, 21 down to 20 ms and 25 up to 26 ms for the low band. The upper ends are
        // what the module's lines must be able to hold.
        const double ms[4] = {4.0 - 0.6 * p[0], 4.0 + 0.6 * p[1], 21.0 - p[2], 25.0 + p[3]};
        double out[4];
        for (int i = 0; i < 4; ++i)
        {
            // Store, read, then advance: in another order the delays would be off by a sample or
            // read a stale slot.
            doppler[i].s[doppler[i].w] = in[i];
            out[i] = readDelayed(doppler[i], ms[i]);
            doppler[i].w = (doppler[i].w + 1) % doppler[i].s.size();
        }
        const double wetL = 0.3 * hA + 1.5 * fixedOut[0] + out[0] + out[2];
        // The right side takes its fixed line with the opposite sign to the left, which sets the
        // two sides apart.
        const double wetR = -1.5 * fixedOut[1] + 0.3 * hB + out[1] + out[3];
        // Each side gets 0.75 of its own wet signal and all of the other's. The dry signal is
        // subtracted inside the bracket, so a mix of 0 leaves the input.
        outL = l + (0.75 * wetL + wetR - l) * mix;
        outR = r + (0.75 * wetR + wetL - r) * mix;
    }

    double fs;
    Filter split, horn;
    Rotor rotors[4];
    Line fixed[2];
    Line doppler[4]; // horn first and second, low first and second
};

TEST_F(RotarySpeakerTest, GoldenRenderMatchesTheModel)
{
    ReruRotarySpeaker* rotary = make();
    setAndApply(rotary, ReruRotarySpeaker::bottomSpeedParameter, 1.0f);
    setAndApply(rotary, ReruRotarySpeaker::topSpeedParameter, 0.5f);
    setAndApply(rotary, ReruRotarySpeaker::splitFrequencyParameter, 0.5f);
    setAndApply(rotary, ReruRotarySpeaker::hornRezParameter, 0.6f);
    setAndApply(rotary, Reru::ReruEffect::dryWetParameter, 0.8f);
    // The speeds and the split frequency are the knob positions above in real units: 224 is the
    // middle of 48 and 400 RPM, 250 the middle of 100 and 400 Hz. The split resonance of 0.25 and
    // the 1700 Hz are defaults the test doesn't touch.
    Model model(44100.0, 342.0, 224.0, 250.0, 0.25, 1700.0, 0.6);
    // The coefficients come from the voice as they were rounded to single precision, so that the
    // comparison is one of the signal path.
    const Voice* v = voice(rotary);
    for (auto [mine, theirs] : {std::pair{&model.split, &v->split}, std::pair{&model.horn, &v->horn}})
    {
        mine->g = theirs->g;
        mine->k = theirs->k;
        mine->d = theirs->d;
        mine->a = theirs->a;
        mine->e = theirs->e;
    }
    // The steps are copied for the same reason: a rounding difference would add up over 4096
    // samples and shift the Doppler reads.
    for (int i = 0; i < 4; ++i)
        model.rotors[i].step = v->rotors[i].step;
    EffectTest::Stereo audio = tone(4096, 440.0);
    const EffectTest::Stereo input = audio;
    // Blocks of several sizes, as a host gives them.
    std::int32_t done = 0;
    // The sizes add up to 4096. Starting with a single frame shows that filters, rotors and lines
    // carry over correctly from call to call.
    for (std::int32_t size : {1, 255, 1024, 64, 2752})
    {
        rotary->processReplacing(audio.channels(), audio.channels(), done, size);
        done += size;
    }
    ASSERT_EQ(done, 4096);
    double worst = 0.0;
    // The model runs straight through the saved input, as the module has replaced audio with its
    // output.
    for (std::size_t i = 0; i < 4096; ++i)
    {
        double l, r;
        model.process(input.left[i], input.right[i], 0.8, l, r);
        worst = std::max({worst, std::fabs(l - audio.left[i]), std::fabs(r - audio.right[i])});
    }
    EXPECT_LT(worst, 1e-5);
}

TEST_F(RotarySpeakerTest, ARateChangeResizesTheLinesAndTheOutputStaysFinite)
{
    ReruRotarySpeaker* rotary = make();
    EffectTest::Stereo first = tone(512, 440.0);
    EffectTest::process(rotary, first);
    // The hub and the instrument each get the new rate, and the voice is looked up only
    // afterwards.
    rig.setup.hub.sampleRate = 96000.0f;
    rig.setup.instrument->setSampleRate(96000.0f);
    Voice* v = voice(rotary);
    // At 96 samples a millisecond, 40 ms are 3840 samples, 35 ms are 3360, and the longest Doppler
    // delay of 26 ms is 2496.
    EXPECT_EQ(v->fixedA.length(), 3840);
    EXPECT_EQ(v->fixedB.length(), 3360);
    EXPECT_EQ(v->lowSecond.length(), 2496 + 2);
    EXPECT_EQ(v->rotors[0].step, 2.0f * (40.0f * (1.0f / 60.0f)) / 96000.0f);
    EffectTest::Stereo second = tone(4096, 440.0, 96000.0);
    EffectTest::process(rotary, second);
    for (std::size_t i = 0; i < 4096; ++i)
    {
        ASSERT_TRUE(std::isfinite(second.left[i])) << i;
        ASSERT_TRUE(std::isfinite(second.right[i])) << i;
    }
    EXPECT_GT(std::fabs(second.left[4000]), 0.0f);
}

// The Doppler lines hold only what their reads reach: against a twin whose lines are a second
// long, the output is the same bit for bit over seconds of fast rotors (each line wraps many
// times), in blocks of several sizes, at two rates, and with a speed from the settings so high
// that its rotor step is held at one phase per sample.
TEST_F(RotarySpeakerTest, LinesOfTheirReachPlayAsLinesOfASecond)
{
    struct Case
    {
        float rate;
        const char* settings;
        float bottom, top;
    };
    // In the last row 1e12 RPM would be a step of about 694000 phases per sample and 2e6 RPM about
    // 1.39, so both need holding at 1. The middle row is fast but stays below that: 4000 RPM is
    // about 0.0014.
    const Case cases[] = {
        {44100.0f, "{}", 1.0f, 1.0f},
        {96000.0f, R"({"maxLowSpeedRpm": 4000.0, "maxUpSpeedRpm": 9000.0})", 1.0f, 0.7f},
        {48000.0f, R"({"maxLowSpeedRpm": 1e12, "maxUpSpeedRpm": 2e6})", 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        rig.setup.hub.sampleRate = c.rate;
        rig.setup.instrument->setSampleRate(c.rate);
        // Both modules get the same settings and input; the second becomes the twin with the long
        // lines.
        ReruRotarySpeaker* rotaries[2] = {make(), make()};
        for (ReruRotarySpeaker* rotary : rotaries)
        {
            applySettings(rotary, c.settings);
            setAndApply(rotary, ReruRotarySpeaker::bottomSpeedParameter, c.bottom);
            setAndApply(rotary, ReruRotarySpeaker::topSpeedParameter, c.top);
            setAndApply(rotary, ReruRotarySpeaker::hornRezParameter, 0.7f);
        }
        Voice* twin = voice(rotaries[1]);
        ASSERT_NE(twin, nullptr);
        for (auto* line : {&twin->hornFirst, &twin->hornSecond, &twin->lowFirst, &twin->lowSecond})
        {
            // Confirms that the lines are shorter than a thirtieth of a second, about 33 ms,
            // before they are replaced; otherwise the two modules wouldn't differ enough to prove
            // anything.
            ASSERT_LT(line->length(), static_cast<std::int32_t>(c.rate) / 30);
            line->samples.assign(static_cast<std::size_t>(c.rate), 0.0f);
            // The cursors go back to the start together with the cleared samples, so the long
            // lines begin as empty as the short ones.
            line->write = line->read = 0;
        }
        // A step of at most 1 keeps the mirroring valid: a phase of 1 plus a step of 1 gives 2,
        // which mirrors to 0, while anything larger would land below 0.
        EXPECT_LE(std::fabs(voice(rotaries[0])->rotors[0].step), 1.0f);
        const auto frames = static_cast<std::int32_t>(2.5f * c.rate);
        EffectTest::Stereo audio[2] = {tone(frames, 1234.5, c.rate), tone(frames, 1234.5, c.rate)};
        for (int k = 0; k < 2; ++k)
        {
            std::int32_t done = 0;
            for (std::int32_t size : {1, 511, 4096, 64, 333})
                for (; done + size <= frames - 4096; done += size)
                    rotaries[k]->processReplacing(audio[k].channels(), audio[k].channels(), done, size);
            rotaries[k]->processReplacing(audio[k].channels(), audio[k].channels(), done, frames - done);
        }
        // Compared without tolerance, because the length of the lines is the only difference
        // between the two modules.
        EXPECT_EQ(audio[0].left, audio[1].left);
        EXPECT_EQ(audio[0].right, audio[1].right);
        // Guards against two silent outputs, which would also be equal.
        EXPECT_GT(*std::max_element(audio[0].left.begin(), audio[0].left.end()), 0.01f);
    }
}
} // namespace
