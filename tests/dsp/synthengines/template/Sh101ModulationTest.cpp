/*
 * Checks an SH101 engine's LFO, its gating of the envelope and its output stage against values
 * worked out by hand. Synth hosts the whole engine in a harness: tests set normalised parameters,
 * then either render notes or step modulateBlock directly and read the LFO buffer. StageBed builds
 * a bare engine and pushes samples straight through postProcess, so filter tails and lo-fi effects
 * are seen without voices. Tests that compare exact LFO frames set the parameters first and then
 * put lfoPhase at -1, which makes frame 0 the start of a cycle.
 */
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;
using TestSupport::Dsp::SynthEngineHarness;

struct Synth
{
    // The comma expression registers the engines before the harness is built, because the harness
    // looks its engine up by the name passed as the same argument.
    explicit Synth(float rate = 48000.0f) : harness((registerTemplateSynthEngines(), "SH101"), nullptr, rate)
    {
    }

    Sh101& sh() { return *dynamic_cast<Sh101*>(harness.engine()); }
    void set(int index, float value) { harness.setParameter(index, value); }
    /** The normalised value of a typed text on a row. */
    float typed(int index, const char* text)
    {
        return sh().getParameterDescriptor(index)->type->textToNormalised(text, 0.0f);
    }
    /** frames of the bipolar LFO, in blocks of the engine's buffers. */
    std::vector<float> lfo(int64_t frames)
    {
        std::vector<float> out;
        while (frames > 0)
        {
            const int64_t n = std::min<int64_t>(frames, 512);
            sh().modulateBlock(n);
            // Each modulateBlock call writes from the start of lfoBuffer again, so the n fresh
            // frames are copied out before the next call; anything beyond n is left from earlier
            // blocks.
            out.insert(out.end(), sh().lfoBuffer.begin(), sh().lfoBuffer.begin() + n);
            frames -= n;
        }
        return out;
    }

    SynthEngineHarness harness;
};

/** The engine's output stage on its own. */
class OpenSh101 final : public Sh101
{
public:
    using Sh101::postProcess;
    using Sh101::Sh101;
};

// ---- LFO and noise ------------------------------------------------------------------------------

TEST(Sh101Lfo, ShapesAndRates)
{
    // first is the level expected in the first half of a cycle, second the level in the second
    // half.
    struct Case
    {
        const char* shape;
        float first, second;
    };
    // 40 Hz: a cycle of 1200 frames at 48 kHz.
    for (const Case& c : {Case{"Square", 1.0f, -1.0f}, Case{"Positive Square", 1.0f, 0.0f}})
    {
        SCOPED_TRACE(c.shape);
        Synth s;
        s.set(Sh101::pLfoShape, s.typed(Sh101::pLfoShape, c.shape));
        s.set(Sh101::pLfoSpeed, 1.0f);
        // The phase spans 2, from -1 to 1, so the increment is twice the rate over the sample
        // rate: 80 / 48000 = 1/600 per frame, which makes 1200 frames a cycle.
        EXPECT_NEAR(s.sh().lfoIncrement, 2.0 * 40.0 / 48000.0, 1e-7);
        s.sh().lfoPhase = -1.0f;
        const auto out = s.lfo(2400);
        // The edges fall near frames 600, 1200 and 1800. The probes keep at least 5 frames away
        // from them, since the summed float phase may cross an edge slightly early or late.
        for (size_t i : {size_t(0), size_t(300), size_t(595), size_t(1205), size_t(1790)})
            EXPECT_EQ(out[i], c.first) << i;
        for (size_t i : {size_t(605), size_t(900), size_t(1190), size_t(1810), size_t(2390)})
            EXPECT_EQ(out[i], c.second) << i;
    }

    // RND1 holds one value per cycle; RND2 moves in a straight line to it.
    for (const char* shape : {"RND1", "RND2"})
    {
        SCOPED_TRACE(shape);
        Synth s;
        s.set(Sh101::pLfoShape, s.typed(Sh101::pLfoShape, shape));
        s.set(Sh101::pLfoSpeed, 1.0f);
        s.sh().lfoPhase = -1.0f;
        const auto out = s.lfo(1200 * 7);
        std::set<float> held;
        for (int cycle = 1; cycle < 6; ++cycle)
        {
            // The window stays inside one cycle: for cycle 1 it runs from frame 1205 to 2305,
            // clear of the wraps at 1200 and 2400.
            const size_t a = size_t(1200 * cycle) + 5, b = a + 1100;
            if (std::string(shape) == "RND1")
            {
                for (size_t i = a; i < b; ++i)
                    ASSERT_EQ(out[i], out[a]) << i;
                held.insert(out[a]);
            }
            else
            {
                const double slope = (double(out[b]) - double(out[a])) / double(b - a);
                for (size_t i = a; i < b; i += 97)
                    EXPECT_NEAR(out[i], out[a] + slope * double(i - a), 1e-4) << i;
                // It arrives where the next cycle starts: no jump at the wrap.
                const size_t wrap = size_t(1200 * (cycle + 1));
                // Even a line from -1 to 1 moves only 2/1200 per frame, about 0.0033 over these
                // two frames, so 0.02 passes any slope but catches a jump.
                EXPECT_NEAR(out[wrap - 1], out[wrap + 1], 0.02);
            }
        }
        if (std::string(shape) == "RND1")
        {
            // Five cycles are sampled; asking for four distinct values tolerates one repeat.
            EXPECT_GE(held.size(), 4u);
        }
    }

    // Synced "4" at 120 bpm: one cycle per beat, 0.5 s; with the "LFO" clock one step per cycle.
    {
        Synth s;
        s.set(Sh101::pLfoSync, 1.0f);
        s.set(Sh101::pLfoSpeed, s.typed(Sh101::pLfoSpeed, "4"));
        // Half the increment is the share of a cycle covered per frame, so its inverse is the
        // cycle length: 0.5 s at 48 kHz is 24000 frames.
        EXPECT_NEAR(1.0 / (0.5 * s.sh().lfoIncrement), 24000.0, 0.01);
        EXPECT_EQ(s.sh().stepSequencer().stepLength, 24000);
        EXPECT_EQ(s.sh().arpeggiator().stepLength, 24000);
        s.set(Sh101::pLfoShape, s.typed(Sh101::pLfoShape, "Square"));
        s.sh().lfoPhase = -1.0f;
        const auto out = s.lfo(48000);
        EXPECT_EQ(out[11990], 1.0f);
        EXPECT_EQ(out[12010], -1.0f);
        EXPECT_EQ(out[24010], 1.0f);
        // A far higher tempo holds the increment at 1, half the rate.
        s.harness.stream().setTempo(1.0e7);
        // At this tempo a beat lasts 0.288 frames, which would need an increment of about 6.9.
        // Held at 1, the phase still takes two frames per cycle.
        s.sh().tempoChanged(0x20, 0.0f);
        EXPECT_EQ(s.sh().lfoIncrement, 1.0f);
    }
}

TEST(Sh101Lfo, WheelDepthAndNoise)
{
    struct Case
    {
        float amount;
        int wheel;
        float scale;
    };
    // The rows fit a depth of 1 - amount · (1 - wheel / 127): amount 0 ignores the wheel, amount 1
    // hands it full control, and amount 0.5 with the wheel down leaves half.
    for (const Case& c :
         {Case{0.0f, 0, 1.0f}, Case{1.0f, 0, 0.0f}, Case{1.0f, 127, 1.0f}, Case{0.5f, 0, 0.5f}})
    {
        SCOPED_TRACE(c.amount);
        Synth s;
        s.set(Sh101::pModWheelLfoAmount, c.amount);
        s.harness.controller(1, c.wheel);
        s.harness.renderBlock();
        s.set(Sh101::pLfoShape, s.typed(Sh101::pLfoShape, "Square"));
        // The phase is reset after the rendered block, which may have moved it. Frame 0 of a
        // square is then 1, so the output there is the depth itself.
        s.sh().lfoPhase = -1.0f;
        EXPECT_EQ(s.lfo(1)[0], c.scale);
    }
    Synth s;
    s.set(Sh101::pLfoShape, s.typed(Sh101::pLfoShape, "Noise"));
    const auto out = s.lfo(48000);
    // This is the buffer as the last block left it, whereas out covers the whole second.
    const std::vector<float> noise(s.sh().noiseBuffer.begin(), s.sh().noiseBuffer.end());
    EXPECT_LE(TestSupport::Dsp::peakOf(noise), 0.9);
    EXPECT_LE(TestSupport::Dsp::peakOf(out), 0.9);
    EXPECT_GT(TestSupport::Dsp::rmsOf(out), 0.05);
    // Two low-passes at 1 and 2.8 kHz: neighbouring frames stay close (white noise would differ by
    // √2 of its level from frame to frame).
    std::vector<float> steps(out.size() - 1);
    for (size_t i = 1; i < out.size(); ++i)
        steps[i - 1] = out[i] - out[i - 1];
    EXPECT_LT(TestSupport::Dsp::rmsOf(steps), 0.4 * TestSupport::Dsp::rmsOf(out));
}

// ---- the LFO as the envelope's trigger ------------------------------------------------------------

TEST(Sh101Lfo, LfoTriggerGatesAHeldNoteAndEndsAfterKeyUp)
{
    for (float vca : {1.0f, 0.0f})
    {
        SCOPED_TRACE(vca);
        Synth s;
        s.set(Sh101::pEnvTrigger, 0.0f);
        s.set(Sh101::pVcaMode, vca);
        s.set(Sh101::pSustain, 0.0f);
        s.set(Sh101::pDecay, 0.0f);
        // 10 Hz: half a cycle is 2400 frames.
        s.set(Sh101::pLfoSpeed, s.typed(Sh101::pLfoSpeed, "10"));
        ASSERT_NEAR(s.sh().lfoIncrement, 2.0 * 10.0 / 48000.0, 2e-6);
        s.harness.noteOn(60, 100);
        // Counted from the note-on, the checks fall at frames 2000, 3000 and 5000. The LFO turns
        // at 2400 and 4800, so they see the gate open, closed and open again.
        s.harness.renderBlock(2000);
        auto* v = static_cast<Sh101::Voice*>(s.sh().getActiveVoice(0));
        EXPECT_NE(v->envelope.stage, SegmentEnvelope::release);
        s.harness.renderBlock(1000);
        EXPECT_EQ(v->envelope.stage, SegmentEnvelope::release);
        // The key is still down, so the release must run with held set; otherwise the envelope
        // would finish at zero and the voice would end before the next LFO cycle could retrigger
        // it.
        EXPECT_TRUE(v->envelope.held);
        EXPECT_LT(v->gateLevel(), 0.5f);
        const float released = v->envelope.current;
        s.harness.renderBlock(2000);
        EXPECT_EQ(v->envelope.stage, SegmentEnvelope::attack);
        EXPECT_GE(v->envelope.current, released);
        // Held for seconds: the voice goes on.
        s.harness.render(48000 * 3);
        EXPECT_EQ(s.sh().getActiveVoiceCount(), 1u);
        EXPECT_FALSE(v->finished);
        s.harness.noteOff(60);
        s.harness.render(48000 * 2);
        EXPECT_EQ(s.sh().getActiveVoiceCount(), 0u);
    }
}

// ---- output stage -------------------------------------------------------------------------------

struct StageBed
{
    StageBed() : stream(48000.0f, 512), engine(&parent, stream.get())
    {
        engine.prepare(stream.get());
        // The output pointers are taken once, so the vectors must keep their size and storage
        // afterwards. That also limits run to 512 input frames.
        left.resize(512);
        right.resize(512);
        outputs[0] = left.data();
        outputs[1] = right.data();
    }
    /** One block of input through the stage; flags as given. */
    int64_t run(const std::vector<float>& input, int64_t flags = 0)
    {
        std::copy(input.begin(), input.end(), left.begin());
        // The right channel starts with a value unlike the input, so finding it equal to the left
        // proves that the stage wrote it.
        std::fill(right.begin(), right.end(), 0.5f);
        engine.postProcess(outputs, int64_t(input.size()), &flags, 0);
        return flags;
    }

    // Declaration order matters: the engine is constructed from the parent and the stream, so both
    // must come before it.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    OpenSh101 engine;
    std::vector<float> left, right;
    float* outputs[2] = {};
};

// StageBed is kept apart from the gtest fixture so that a test can also create further beds, each
// with untouched filter state.
struct Stage : ::testing::Test, StageBed
{
};

TEST_F(Stage, DcBlockerAndVolume)
{
    engine.setParameter(Sh101::pVolume, 1.0f);
    const auto x = TestSupport::Dsp::sine(512, 440.0, 48000.0, 0.5f);
    run(x);
    // The blocker in double precision, then the volume's quarter.
    const double c = 4.0 / 48000.0 / (1.0 / (2.0 * M_PI) + 4.0 / 48000.0);
    double x1 = 0.0, y1 = 0.0;
    for (size_t i = 0; i < 512; ++i)
    {
        const double y = (y1 + x[i] - x1) * (1.0 - c);
        x1 = x[i];
        y1 = y;
        ASSERT_NEAR(left[i], 0.25 * y, 1e-6) << i;
        ASSERT_EQ(right[i], left[i]) << i;
    }
    // Then silence: the tail sounds, in both channels, until it falls below 1e-6.
    const std::vector<float> zeros(512, 0.0f);
    int64_t flags = run(zeros, Sh101::flagOutputSilent);
    EXPECT_EQ(flags & Sh101::flagOutputSilent, 0);
    EXPECT_NE(left[0], 0.0f);
    EXPECT_EQ(left, right);
    int blocks = 0;
    // The tail shrinks to about 0.77 of itself per block, so even a level of 1 passes 1e-6 after
    // some 52 blocks. The limit of 1000 only keeps a tail that never ends from hanging the test.
    while ((flags & Sh101::flagOutputSilent) == 0 && blocks < 1000)
    {
        flags = run(zeros, Sh101::flagOutputSilent);
        ++blocks;
    }
    EXPECT_LT(blocks, 1000);
    // The threshold of 1e-6 applies ahead of the volume, whose quarter gives 0.25e-6 here.
    EXPECT_LT(std::fabs(left[511]), 0.25e-6);
    EXPECT_EQ(left, right);
}

TEST_F(Stage, BitCrusherDecimatorAndTheirBypass)
{
    engine.setParameter(Sh101::pVolume, 1.0f);
    const auto x = TestSupport::Dsp::sine(512, 97.0, 48000.0, 0.9f);
    run(x);
    const std::vector<float> plain = left;

    // Lo-fi on with both amounts 0: nothing changes, not even the mix.
    engine.setParameter(Sh101::pLofi, 1.0f);
    engine.setParameter(Sh101::pLofiMix, 1.0f);
    // A new bed starts with the same empty filter history as the one that produced plain, so the
    // outputs can be compared exactly.
    StageBed twin;
    twin.engine.setParameter(Sh101::pVolume, 1.0f);
    twin.engine.setParameter(Sh101::pLofi, 1.0f);
    twin.engine.setParameter(Sh101::pLofiMix, 0.3f);
    twin.run(x);
    EXPECT_EQ(twin.left, plain);

    // Bit crusher 100 %: four levels per unit, then the volume's quarter.
    StageBed crush;
    crush.engine.setParameter(Sh101::pVolume, 1.0f);
    crush.engine.setParameter(Sh101::pLofi, 1.0f);
    crush.engine.setParameter(Sh101::pLofiMix, 1.0f);
    crush.engine.setParameter(Sh101::pBitcrush, 1.0f);
    crush.run(x);
    std::set<float> levels;
    for (size_t i = 0; i < 512; ++i)
    {
        // The crusher truncates towards zero in quarters before the volume, hence sixteenths after
        // it. A sample of 0.6 gives plain 0.15; 0.15 · 16 = 2.4 becomes 2, and 2 / 16 = 0.125 is
        // the crushed 0.5 times a quarter.
        ASSERT_EQ(crush.left[i], float(std::trunc(double(plain[i]) * 16.0) / 16.0)) << i;
        levels.insert(crush.left[i]);
    }
    EXPECT_GE(levels.size(), 5u);

    // Decimator at 100 % (decimation 32): the counter restarts at 1 − 32 and takes a new value
    // when it reaches 0, every 31 frames.
    StageBed hold;
    hold.engine.setParameter(Sh101::pLofi, 1.0f);
    hold.engine.setParameter(Sh101::pLofiMix, 1.0f);
    hold.engine.setParameter(Sh101::pDecimator, 1.0f);
    EXPECT_EQ(hold.engine.decimation, 32.0f);
    hold.run(x);
    // The second run overwrites left, so only a block with the decimator already going is
    // examined. At 31 frames apart, 16 or 17 changes fit in it.
    hold.run(x);
    std::vector<size_t> changes;
    for (size_t i = 1; i < 512; ++i)
        if (hold.left[i] != hold.left[i - 1]) changes.push_back(i);
    ASSERT_GE(changes.size(), 14u);
    for (size_t k = 1; k < changes.size(); ++k)
        EXPECT_EQ(changes[k] - changes[k - 1], 31u) << k;
}

// ---- the mends ----------------------------------------------------------------------------------

TEST(Sh101Lfo, WithoutATempoTheSyncedLfoStandsAndEveryoneKeepsRendering)
{
    Synth s;
    s.set(Sh101::pLfoSync, 1.0f);
    s.set(Sh101::pEnvTrigger, 0.0f);
    s.set(Sh101::pClockSource, 1.0f);
    const int32_t before = s.sh().stepSequencer().stepLength;
    s.harness.stream().setTempo(0.0);
    s.harness.stream().beatsPerSample = 0.0;
    s.sh().tempoChanged(0x20, 0.0f);
    EXPECT_EQ(s.sh().lfoIncrement, 0.0f);
    // With the increment at 0 a cycle has no finite length to derive a step from, so both
    // sequencers must keep the last length they had.
    EXPECT_EQ(s.sh().stepSequencer().stepLength, before);
    EXPECT_EQ(s.sh().arpeggiator().stepLength, before);
    s.set(Sh101::pArpUp, 1.0f);
    s.harness.noteOn(60, 100);
    s.harness.noteOn(64, 100);
    const auto out = s.harness.render(48000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    // With the arpeggiator off and the other clock source chosen, a newly played key has to sound
    // although the LFO stands still.
    s.set(Sh101::pArpUp, 0.0f);
    s.set(Sh101::pClockSource, 0.0f);
    s.harness.noteOn(67, 100);
    const auto direct = s.harness.render(48000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(direct.left));
    EXPECT_GT(TestSupport::Dsp::rmsOf(direct.left), 0.001);
    // After two seconds of rendering the phase has not left its start, as an increment of 0
    // demands.
    EXPECT_EQ(s.sh().lfoPhase, -1.0f);
}
} // namespace
