// The surround panner and the stereo-to-surround panner: their gain matrices in the stated cases,
// the linear ramps between control ticks, the rotation LFO (free and tempo-synced) and what the
// silent tail does to it.
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/surround/StereoSurroundPan.h"
#include "dsp/effects/surround/SurroundPan.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Duzar::Ruzave;
using namespace SurroundTest;

namespace
{
using Settings = std::vector<std::pair<int64_t, float>>;
/** Rows: inputs L, R, Ls, Rs, C; columns: outputs L, R, Ls, Rs, C (channel order). */
using Matrix = std::array<std::array<double, 5>, 5>;

constexpr Matrix identity = {
    {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};

/** The matrix as the output shows it: a unit on one input at a time, first sample. */
template <typename T> Matrix measure(Rig<T>& rig, int inputs = 5)
{
    // The first sample shows the settled gain only while no ramp is running, so the settings
    // belong in the rig's constructor and not in a setParameter call just before measuring. Rows
    // past the measured inputs stay zero.
    Matrix m{};
    for (int i = 0; i < inputs; ++i)
    {
        const Six out = rig.process(unitOn(i, 1));
        for (int o = 0; o < 5; ++o)
            m[size_t(i)][size_t(o)] = out.ch[size_t(o)][0];
    }
    return m;
}

void expectMatrix(const Matrix& got, const Matrix& expected, int inputs, double tolerance)
{
    const char* names[5] = {"L", "R", "Ls", "Rs", "C"};
    for (int i = 0; i < inputs; ++i)
        for (int o = 0; o < 5; ++o)
            EXPECT_NEAR(got[size_t(i)][size_t(o)], expected[size_t(i)][size_t(o)], tolerance)
                << names[i] << " -> " << names[o];
}
} // namespace

TEST(SurroundPan, DefaultsAreTheIdentityWithTheLeakageAndLeaveLfeAlone)
{
    Rig<SurroundPan> rig;
    const Matrix m = measure(rig);
    for (int i = 0; i < 5; ++i)
        for (int o = 0; o < 5; ++o)
        {
            // The matrix holds floats widened to double, so the cast back loses nothing and both
            // values can be compared exactly.
            SCOPED_TRACE(std::to_string(i) + " -> " + std::to_string(o));
            // Exactly 1 on the diagonal and exactly the 1e-15 leakage elsewhere.
            EXPECT_EQ(float(m[size_t(i)][size_t(o)]), i == o ? 1.0f : 1e-15f);
        }
    const Six input = noiseSix(300, 3);
    // At the default LFE level nothing of the front pair is added, so the channel stays bit-exact.
    const Six out = rig.process(input);
    EXPECT_EQ(out.ch[LFE], input.ch[LFE]);
}

TEST(SurroundPan, PanningLawHalfwayIsMinusThreeDecibels)
{
    // Two speakers at 0.7078 carry about 0.501 of the power each, so an image halfway between them
    // keeps its loudness.
    EXPECT_FLOAT_EQ(panWeight(0.5f), 0.7078125f);
    EXPECT_EQ(panWeight(1.0f), 0.0f);
    EXPECT_EQ(panWeight(0.0f), 1.0f);
    float s[5];
    // A whole turn back lands where 0 does.
    for (float pos : {0.0f, -1.0f, 1.0f, 3.0f})
    {
        SCOPED_TRACE(pos);
        panCircle(pos, 1.0f, s);
        EXPECT_FLOAT_EQ(s[circleL], 1.0f);
        for (int k = 1; k < 5; ++k)
            EXPECT_LT(s[k], 1e-6f);
    }
}

TEST(SurroundPan, ControlsGiveTheStatedMatrices)
{
    const double third = 1.0 / 3.0;
    // This lies a little short of halfway, so the weight comes out slightly above the 0.7078 of
    // the midpoint.
    const double phantom = lawWeight(0.4992);
    struct Case
    {
        const char* name;
        Settings settings;
        Matrix expected;
    };
    // The stored rotation maps 0 to 1 onto -1 to +1 turn, so 0.6 is 0.2 of a turn, one of five
    // speaker steps: L goes to C, C to R, R to Rs, Rs to Ls and Ls to L. At 0.55 an input stops
    // midway and both neighbours get 0.7078. Divergence shares out amplitude instead, so its rows
    // add up to 1: a third over three speakers or 0.2 over five.
    const Case cases[] = {
        {"rotation +20 % moves every input one speaker clockwise",
         {{SurroundPan::rotate, 0.6f}},
         {{{0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}}}},
        {"rotation +100 % is a full turn", {{SurroundPan::rotate, 1.0f}}, identity},
        {"rotation -100 % is a full turn back", {{SurroundPan::rotate, 0.0f}}, identity},
        {"front divergence 0 % spreads each front input over L, C and R",
         {{SurroundPan::frontDivergence, 0.0f}},
         {{{third, third, 0, 0, third},
           {third, third, 0, 0, third},
           {0, 0, 1, 0, 0},
           {0, 0, 0, 1, 0},
           {third, third, 0, 0, third}}}},
        {"LRC mix 0 % sends L and R to the centre at half",
         {{SurroundPan::lrcMix, 0.0f}},
         {{{0, 0, 0, 0, 0.5}, {0, 0, 0, 0, 0.5}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}}},
        {"front-rear 0 % splits each side between its front and rear speaker",
         {{SurroundPan::frontRearDivergence, 0.0f}},
         {{{0.5, 0, 0.5, 0, 0},
           {0, 0.5, 0, 0.5, 0},
           {0.5, 0, 0.5, 0, 0},
           {0, 0.5, 0, 0.5, 0},
           {0, 0, 0, 0, 1}}}},
        {"master divergence 0 % is 0.2 everywhere",
         {{SurroundPan::masterDivergence, 0.0f}},
         {{{0.2, 0.2, 0.2, 0.2, 0.2},
           {0.2, 0.2, 0.2, 0.2, 0.2},
           {0.2, 0.2, 0.2, 0.2, 0.2},
           {0.2, 0.2, 0.2, 0.2, 0.2},
           {0.2, 0.2, 0.2, 0.2, 0.2}}}},
        {"centre 0 % folds the centre into a phantom centre",
         {{SurroundPan::center, 0.0f}},
         {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {phantom, phantom, 0, 0, 0}}}},
        {"rear order RL swaps the surround outputs",
         {{SurroundPan::rearOrder, 1.0f}},
         {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 1}}}},
        {"rotation a tenth of a turn puts each input halfway to the next speaker",
         {{SurroundPan::rotate, 0.55f}},
         {{{0.7078125, 0, 0, 0, 0.7078125},
           {0, 0.7078125, 0, 0.7078125, 0},
           {0.7078125, 0, 0.7078125, 0, 0},
           {0, 0, 0.7078125, 0.7078125, 0},
           {0, 0.7078125, 0, 0, 0.7078125}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps the gains of one case from ramping into the next.
        Rig<SurroundPan> rig(48000.0f, 512, c.settings);
        expectMatrix(measure(rig), c.expected, 5, 2e-5);
    }
    EXPECT_NEAR(phantom, 0.7087, 1e-4);
}

TEST(SurroundPan, LfeTakesTheFrontPairUpToTwiceItsLevel)
{
    for (float x : {1.0f, 0.5f})
    {
        SCOPED_TRACE(x);
        Rig<SurroundPan> rig(48000.0f, 512, {{SurroundPan::lfeLevel, x}});
        Six input = noiseSix(200, 9);
        const Six out = rig.process(input);
        // The stored level is squared and doubled: 1 adds twice the front sum, while 0.5 adds 2 *
        // 0.25 = 0.5 of it. The LFE input itself stays at unity.
        const double share = 2.0 * x * x;
        for (size_t n = 0; n < input.frames(); ++n)
            ASSERT_NEAR(out.ch[LFE][n], input.ch[LFE][n] + (input.ch[L][n] + input.ch[R][n]) * share, 1e-6);
    }
}

TEST(SurroundPan, GainsRampLinearlyOverOneControlPeriod)
{
    // The period is a whole number of samples near 1.45 ms: 69 / 48000 is 1.44 ms and 64 / 44100
    // is 1.45 ms.
    for (const auto& [rate, period] : {std::pair{48000.0f, 69}, std::pair{44100.0f, 64}})
    {
        SCOPED_TRACE(rate);
        Rig<SurroundPan> rig(rate, 512);
        ASSERT_EQ(rig.effect->getControlPeriod(), period);
        // One whole period first, so that the next block starts on a control tick.
        rig.process(unitOn(L, size_t(period)));
        rig.effect->setParameter(SurroundPan::rotate, 0.6f);
        const Six out = rig.process(unitOn(L, size_t(3 * period)));
        // Sample n already carries n + 1 steps, so at 48 kHz the ramp starts at 1/69 and reaches
        // its target on the last sample of the period, n = 68. The panning law shapes the targets,
        // not the path between them, so L and C cross in straight lines.
        for (int n = 0; n < period; ++n)
        {
            ASSERT_NEAR(out.ch[C][size_t(n)], double(n + 1) / period, 1e-5) << n;
            ASSERT_NEAR(out.ch[L][size_t(n)], 1.0 - double(n + 1) / period, 1e-5) << n;
        }
        // Two further periods must hold the target, which shows that the ramp's increment does not
        // run on past the next tick.
        for (int n = period; n < 3 * period; ++n)
            ASSERT_NEAR(out.ch[C][size_t(n)], 1.0, 1e-5) << n;
    }
}

TEST(SurroundPan, SyncedRotationFollowsTheTransportAtEveryBlockStart)
{
    // "4" at 120 bpm: one turn per beat, clockwise with Auto "Right".
    const Settings synced = {
        {SurroundPan::autoRotate, 1.0f}, {SurroundPan::sync, 1.0f}, {SurroundPan::rate, 9.0f / 15.0f}};
    // When synced, the rate picks one of 16 entries, so the stored 9/15 means entry 9.
    Rig<SurroundPan> rig(48000.0f, 512, synced);
    ASSERT_TRUE(rig.effect->isSynced());
    // The positions jump forwards and back and pass several whole turns, so the phase has to come
    // from the transport and not from what was played before.
    for (double beats : {0.0, 0.1, 0.25, 0.6, 3.35, 0.2})
    {
        SCOPED_TRACE(beats);
        rig.stream.info.position = beats;
        // After a silent stretch the first block is designed unramped at the block start.
        rig.runOutTail();
        const Six out = rig.process(unitOn(L, 1));
        // The phase covers -1 to 1 per cycle and is 0 at beat 0. Beat 0.6 gives 1.2, which wraps
        // to -0.8. The field turns that into 0.5 * 0.2 = 0.1 of a turn, halfway between L and C.
        EXPECT_NEAR(rig.effect->getPhase(), std::fmod(2.0 * beats + 1.0, 2.0) - 1.0, 1e-5);
        const double field = 0.5 * (std::fmod(2.0 * beats + 1.0, 2.0) - 1.0 + 1.0);
        for (int o : {L, R, Ls, Rs, C})
            EXPECT_NEAR(out.ch[size_t(o)][0], speakerGain(field, 1.0, o), 2e-5) << o;
    }

    // One beat of samples turns the phase by one cycle (2), and a tempo change follows.
    rig.stream.info.position = 0.0;
    // A block of no frames takes the phase from the transport without advancing it, which gives a
    // start value to measure from.
    rig.process(Six(0));
    const int period = rig.effect->getControlPeriod();
    const float start = rig.effect->getPhase();
    // Whole control periods keep ticks and sample count in step. 40 * 69 = 2760 samples are 0.115
    // of a beat, a phase change of 0.23, so starting from 0 the difference does not cross the
    // wrap.
    rig.process(Six(size_t(period) * 40));
    const double perSample = (rig.effect->getPhase() - start) / (40.0 * period);
    // A beat lasts 24000 samples at 120 bpm and 48000 at the 60 bpm set below; at either tempo it
    // has to move the phase by 2.
    EXPECT_NEAR(perSample * 24000.0, 2.0, 1e-3);
    rig.stream.info.setTempo(60.0);
    rig.effect->tempoChanged(0x20, 0.0f);
    rig.process(Six(0));
    const float slowStart = rig.effect->getPhase();
    rig.process(Six(size_t(period) * 40));
    EXPECT_NEAR((rig.effect->getPhase() - slowStart) / (40.0 * period) * 48000.0, 2.0, 1e-3);
}

TEST(SurroundPan, FreeRotationKeepsTurningThroughSilenceAndResumesUnramped)
{
    // "Right" at 1 Hz: the phase moves 2 per second.
    Rig<SurroundPan> rig(48000.0f, 512, {{SurroundPan::autoRotate, 1.0f}, {SurroundPan::rate, 0.5f}});
    const int period = rig.effect->getControlPeriod();
    rig.process(unitOn(L, size_t(period) * 10));
    const double tail = double(rig.effect->getTailLength());
    // Silent blocks: the tail (0.2 s) is still processed, then the LFO moves without processing.
    const size_t block = 4800;
    const float before = rig.effect->getPhase();
    int64_t flags = 0;
    size_t skipped = 0;
    for (int i = 0; i < 6; ++i)
    {
        flags = vqDSP::flagInputSilent;
        Six quiet(block);
        rig.process(quiet, flags);
        // The output-silent flag tells a skipped block from one still inside the tail. The tail of
        // 9600 frames fills two blocks of 4800, so six blocks are enough to reach the skipping.
        if ((flags & vqDSP::flagOutputSilent) != 0) skipped += block;
    }
    ASSERT_GT(skipped, 0u);
    EXPECT_NEAR(tail, 9600.0, 1.0);
    // While processing it moved once per control tick; while skipped, by the frames.
    const double processedTicks = std::floor((6.0 * block - double(skipped)) / period);
    double expected = before + (processedTicks * period + double(skipped)) * 2.0 / 48000.0;
    // This folds the phase into the range from -1 to 1: 1.2 gives ceil(0.1) = 1 and becomes -0.8.
    expected -= 2.0 * std::ceil((expected - 1.0) / 2.0);
    // The margin is two control periods of movement, 2 * 69 * 2 / 48000 = 0.00575, because the
    // tick count ignores where within a period the processing stopped.
    EXPECT_NEAR(rig.effect->getPhase(), expected, 2.0 * period * 2.0 / 48000.0);

    // The first audible block starts from a design of the current phase, with no ramp.
    const float phase = rig.effect->getPhase();
    // The phase was read before this block because processing may move it on, while the first
    // sample still belongs to the earlier value.
    const Six out = rig.process(unitOn(L, 1));
    const double field = 0.5 * (phase + 1.0);
    for (int o : {L, R, Ls, Rs, C})
        EXPECT_NEAR(out.ch[size_t(o)][0], speakerGain(field, 1.0, o), 2e-5) << o;
}

TEST(SurroundPan, RateDescriptorFollowsSyncPerInstance)
{
    // Sync is switched on in one of two instances, so a descriptor shared between them would give
    // b the 16 options as well.
    Rig<SurroundPan> a, b;
    a.effect->setParameter(SurroundPan::sync, 1.0f);
    EXPECT_TRUE(a.effect->isParameterDescriptorDynamic(SurroundPan::rate));
    int32_t count = 0;
    a.effect->getParameterDescriptor(SurroundPan::rate)->type->getOptions(&count);
    EXPECT_EQ(count, 16);
    // The count still holds 16 from the call on a, so this call has to write the 0 itself.
    b.effect->getParameterDescriptor(SurroundPan::rate)->type->getOptions(&count);
    EXPECT_EQ(count, 0);
    // The exchanged descriptor must keep the parameter's own index, and its neighbours must stay
    // as they were.
    EXPECT_EQ(a.effect->getParameterDescriptor(SurroundPan::rate)->index, SurroundPan::rate);
    EXPECT_STREQ(a.effect->getParameterDescriptor(SurroundPan::lfeLevel)->name, "LFE Level");
}

TEST(StereoSurroundPan, StatedPlacementsGiveTheirGains)
{
    // The image gain of the defaults: both curves at 0.5, times the law halfway.
    const double e = ((std::exp(6.2166061 * 0.5) - 1.0) * 0.002 + 1.0) * 0.5;
    // With its numbers, e is 0.5 * (21.38 * 0.002 + 1) = 0.521, and the law at halfway brings it
    // down to 0.369.
    const double image = e * lawWeight(0.5);
    EXPECT_NEAR(image, 0.369, 5e-4);
    const auto place = [](std::initializer_list<std::pair<double, double>> sources)
    {
        std::array<double, 5> row{};
        // Contributions add as amplitudes, so two images of one input that share a speaker sum
        // there.
        for (const auto& [pos, g] : sources)
            for (int o = 0; o < 5; ++o)
                row[size_t(o)] += speakerGain(pos, g, o);
        return row;
    };
    struct Case
    {
        const char* name;
        Settings settings;
        std::array<double, 5> fromL, fromR;
    };
    // Positions are turns, with L at 0, C at 0.2, R at 0.4, Rs at 0.6 and Ls at 0.8. So 0.1 lies
    // halfway from L to C and 0.75 three quarters of the way from Rs to Ls; the right input
    // mirrors both. At divergence 0 % a speaker gets 0.5 of an input, not the 0.2 of the
    // five-channel panner.
    const Case cases[] = {
        {"width 100 %, front-rear +100 %: the identity",
         {{StereoSurroundPan::inputWidth, 1.0f}, {StereoSurroundPan::frontRear, 1.0f}},
         {1, 0, 0, 0, 0},
         {0, 1, 0, 0, 0}},
        {"defaults: L at 0.1 and 0.75, R at 0.3 and 0.65",
         {},
         place({{0.1, image}, {0.75, image}}),
         place({{0.3, image}, {0.65, image}})},
        {"width 0 %: both at the centre at half",
         {{StereoSurroundPan::inputWidth, 0.0f}, {StereoSurroundPan::frontRear, 1.0f}},
         {0, 0, 0, 0, 0.5},
         {0, 0, 0, 0, 0.5}},
        {"left-right +100 %: both at R at half",
         {{StereoSurroundPan::inputWidth, 1.0f},
          {StereoSurroundPan::frontRear, 1.0f},
          {StereoSurroundPan::leftRight, 1.0f}},
         {0, 0.5, 0, 0, 0},
         {0, 0.5, 0, 0, 0}},
        {"front-rear -100 %: L to Ls and R to Rs",
         {{StereoSurroundPan::inputWidth, 1.0f}, {StereoSurroundPan::frontRear, 0.0f}},
         {0, 0, 1, 0, 0},
         {0, 0, 0, 1, 0}},
        {"divergence 0 %: half everywhere",
         {{StereoSurroundPan::divergence, 0.0f}},
         {0.5, 0.5, 0.5, 0.5, 0.5},
         {0.5, 0.5, 0.5, 0.5, 0.5}},
        {"rear order RL on the identity's rear images",
         {{StereoSurroundPan::inputWidth, 1.0f},
          {StereoSurroundPan::frontRear, 0.0f},
          {StereoSurroundPan::rearOrder, 1.0f}},
         {0, 0, 0, 1, 0},
         {0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<StereoSurroundPan> rig(48000.0f, 512, c.settings);
        const Matrix m = measure(rig, 2);
        // The rows for Ls, Rs and C stay zero and go uncompared, because just the stereo pair is
        // measured.
        Matrix expected{};
        expected[0] = c.fromL;
        expected[1] = c.fromR;
        expectMatrix(m, expected, 2, 2e-5);
    }
}

TEST(StereoSurroundPan, CentreSurroundAndLfePassThrough)
{
    Rig<StereoSurroundPan> rig(48000.0f, 512, {{StereoSurroundPan::lfeLevel, 1.0f}});
    Six input = noiseSix(300, 21);
    // With the front pair silent the panner has nothing to add to the other channels, so their
    // pass-through can be compared bit for bit even at full LFE level. The second run brings L and
    // R back to show their share of 2 * 1 * 1 in the LFE.
    Six rest = input;
    rest.ch[L].assign(300, 0.0f);
    rest.ch[R].assign(300, 0.0f);
    const Six alone = rig.process(rest);
    for (int c : {Ls, Rs, C, LFE})
        EXPECT_EQ(alone.ch[size_t(c)], rest.ch[size_t(c)]) << c;
    const Six out = rig.process(input);
    for (size_t n = 0; n < 300; ++n)
        ASSERT_NEAR(out.ch[LFE][n], input.ch[LFE][n] + 2.0 * (input.ch[L][n] + input.ch[R][n]), 1e-6);
}

TEST(StereoSurroundPan, SharesTheRampAndTheSyncedRate)
{
    // These settings place L on its own speaker alone, so C starts at 0 and the rotation by 0.2 of
    // a turn moves the input there completely. The expected ramp is therefore a plain 0 to 1.
    Rig<StereoSurroundPan> rig(48000.0f, 512,
                               {{StereoSurroundPan::inputWidth, 1.0f}, {StereoSurroundPan::frontRear, 1.0f}});
    const int period = rig.effect->getControlPeriod();
    ASSERT_EQ(period, 69);
    // One full period first puts the parameter change on a control tick; otherwise the ramp would
    // begin somewhere inside the next block.
    rig.process(unitOn(L, size_t(period)));
    rig.effect->setParameter(StereoSurroundPan::rotate, 0.6f);
    const Six out = rig.process(unitOn(L, size_t(2 * period)));
    for (int n = 0; n < period; ++n)
        ASSERT_NEAR(out.ch[C][size_t(n)], double(n + 1) / period, 1e-5) << n;

    rig.effect->setParameter(StereoSurroundPan::sync, 1.0f);
    int32_t count = 0;
    rig.effect->getParameterDescriptor(StereoSurroundPan::rate)->type->getOptions(&count);
    EXPECT_EQ(count, 16);
    EXPECT_TRUE(rig.effect->isParameterDescriptorDynamic(StereoSurroundPan::rate));
    // Rotation keeps its fixed descriptor, since sync changes what the rate means and not the
    // angle.
    EXPECT_FALSE(rig.effect->isParameterDescriptorDynamic(StereoSurroundPan::rotate));
}
