// plume-sanitize: address
// The synth LFO: its drawn shape over time against the shape's closed form, its trigger modes, sync,
// delay and fade, step mode, random start, and the shape chunk a patch document carries.
#include "dsp/patch/synthsupport/Modulator.h"
#include "dsp/patch/synthsupport/ModulatorTypes.h"

#include "dsp/foundation/Random.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Each fixture test prepares one ModulatorParams against a stream, starts a Modulator voice on it
// and pulls values with tick(), comparing them with a formula or a fixed level. The parameters
// hold what voices share, such as the shape, rate, free phase and song phase, while the voice
// holds its own segment, remaining distance and fade level. The order is prepare, then parameters
// or loadShape, then start, then tick. The chunk tests work mostly on the parameters alone: they
// build shape bytes, load them and read the stored shape back.
constexpr float controlRate = 1000.0f;

/** The normalised value of option index of a list of count options. */
float option(int index, int count)
{
    // The last option sits at 1, so the divisor is count - 1: option 9 of 16 is 9 / 15 = 0.6. A
    // count of 1 would divide by zero.
    return float(index) / float(count - 1);
}

/** The default triangle in double precision: 0 at 0, 1 at 0.25, -1 at 0.75, 0 at 1. */
double triangle(double phase)
{
    // Wrapping first lets callers pass a running phase: 1.25 becomes 0.25, which gives 1.
    phase -= std::floor(phase);
    if (phase < 0.25) return 4.0 * phase;
    if (phase < 0.75) return 1.0 - 4.0 * (phase - 0.25);
    return -1.0 + 4.0 * (phase - 0.75);
}

std::vector<uint8_t> chunkOf(const ModulatorShape& shape, bool bigEndian = false)
{
    // The chunk is the leading part of the struct itself: 8 header bytes, then 8 bytes (x, y) for
    // each point in use. Points past count are left out, so two shapes differing there give equal
    // chunks.
    std::vector<uint8_t> bytes(size_t(8 + 8 * shape.count));
    std::memcpy(bytes.data(), &shape, bytes.size());
    if (bigEndian)
    {
        // Byte 1 marks the byte order. The rest of the header stays as it is; from offset 8 on,
        // every 4-byte coordinate is reversed.
        bytes[1] = 1;
        for (size_t i = 8; i + 4 <= bytes.size(); i += 4)
            std::swap(bytes[i], bytes[i + 3]), std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

std::vector<uint8_t> defaultChunk()
{
    return chunkOf(ModulatorShape());
}

std::vector<uint8_t> currentChunk(const ModulatorParams& params)
{
    // getShape returns the address and writes the length through the pointer. The bytes are
    // copied, so the result can still be compared after params changes.
    size_t length = 0;
    const uint8_t* data = params.getShape(&length);
    return {data, data + length};
}

/** An LFO at 1,000 ticks per second in a 48 kHz stream at 120 bpm, on, synced to quarter notes
    (2 Hz: 500 ticks a cycle), every voice starting at phase 0. */
class LfoRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixed seed keeps the random start test repeatable.
        seedRandomForThisThread(1234);
        params.prepare(stream.get(), controlRate);
        params.setParameter(ModulatorParams::onIndex, 1.0f);
        params.setParameter(ModulatorParams::syncIndex, 1.0f);
        // Division 9 is one cycle per quarter note, and 120 bpm has two quarter notes a second.
        params.setParameter(ModulatorParams::rateIndex, option(9, 16));
        params.setParameter(ModulatorParams::trigIndex, 1.0f);
    }

    // The parameters read the tempo from this stream again after prepare, so it is declared before
    // them and destroyed after them.
    TestSupport::Dsp::StreamDescription stream{48000.0f, 512, 120.0};
    ModulatorParams params;
    Modulator voice;
};

TEST_F(LfoRun, TheDefaultShapePassesItsPointsAndLoops)
{
    EXPECT_EQ(std::string(ModulatorParams::types().divisions.getOptions(nullptr)[9]), "4");
    EXPECT_NEAR(params.cyclesPerTick * controlRate, 2.0, 1e-9);
    voice.start(&params, true);
    TestSupport::StereoRender render;
    double worst = 0.0;
    for (int n = 1; n <= 1000; ++n)
    {
        // A tick moves on before it answers: the first value belongs to phase 0.002 and is 0.008,
        // not 0. That is why n counts from 1.
        const float y = voice.tick();
        render.left.push_back(y);
        // The second channel records the segment number, so the golden file also pins when the
        // voice changes segment.
        render.right.push_back(float(voice.segment));
        worst = std::max(worst, std::abs(double(y) - triangle(n * 0.002)));
    }
    // The triangle moves by 4 * 0.002 = 0.008 a tick, so being a single tick early or late would
    // exceed this limit.
    EXPECT_LT(worst, 1e-4);
    // Ticks 125, 375, 500 and 625: phase 0.25, 0.75, 1 and again 0.25 of the loop.
    EXPECT_NEAR(render.left[124], 1.0f, 1e-4f);
    // Tick n is stored at index n - 1: tick 375 has phase 375 * 0.002 = 0.75.
    EXPECT_NEAR(render.left[374], -1.0f, 1e-4f);
    EXPECT_NEAR(render.left[499], 0.0f, 1e-4f);
    EXPECT_NEAR(render.left[624], 1.0f, 1e-4f);
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/patch/synthsupport", "lfo-default-two-cycles"), render));
}

TEST_F(LfoRun, SyncFollowsTheTempoAndFreeRatesFollowTheHertzCurve)
{
    EXPECT_NEAR(params.setParameter(ModulatorParams::rateIndex, option(9, 16)), 2.0f, 1e-5f);
    EXPECT_EQ(&params.rateType(), &ModulatorParams::types().divisions);
    // Changing the stream's tempo is not enough; updateTempo with the changed flag brings it into
    // the rates. One quarter note a second then gives 1 cycle in 1,000 ticks or 48,000 samples.
    stream.info.setTempo(60.0);
    const int before = params.version;
    params.updateTempo(ModulatorParams::tempoChangedFlag);
    EXPECT_NEAR(params.cyclesPerTick * controlRate, 1.0, 1e-9);
    EXPECT_NEAR(params.cyclesPerSample * 48000.0, 1.0, 1e-6);
    EXPECT_GT(params.version, before);

    // "16" at 60 bpm: 4 cycles a second; free running, the middle of the knob is 1 Hz.
    params.setParameter(ModulatorParams::rateIndex, 1.0f);
    EXPECT_NEAR(params.cyclesPerTick * controlRate, 4.0, 1e-9);
    params.setParameter(ModulatorParams::syncIndex, 0.0f);
    EXPECT_EQ(&params.rateType(), &ModulatorParams::types().rateHz);
    // The knob is not linear in hertz: a straight line up to 20 would give about 10 in the middle.
    EXPECT_NEAR(params.setParameter(ModulatorParams::rateIndex, 0.5f), 1.0f, 1e-5f);
    EXPECT_NEAR(params.setParameter(ModulatorParams::rateIndex, 1.0f), 20.0f, 1e-3f);
}

TEST_F(LfoRun, TriggerModesChooseTheStartPhase)
{
    // Two blocks of 512 samples at 2 Hz: the free phase lags one block, so it has moved by one.
    params.advanceSongPosition(512, 3.3);
    EXPECT_EQ(params.freePhase, 0.0);
    params.advanceSongPosition(512, 3.3);
    const double oneBlock = 512.0 * 2.0 / 48000.0;
    // The tick ratio is a float: its rounding shows in the tenth digit.
    ASSERT_NEAR(params.freePhase, oneBlock, 1e-8);
    // With one cycle per quarter note, the song phase is the fraction of the song position, 3.3
    // giving 0.3. The table below depends on both phases, hence the assertions.
    ASSERT_NEAR(params.songPhase, 0.3, 1e-9);

    struct Case
    {
        const char* name;
        int trig;
        bool sync;
        bool firstNote;
        double phase;
        // startPhase can change the shared phase as well as answer, so each case also states what
        // must be left in it.
        double freePhaseAfter;
    };
    const Case cases[] = {
        {"On starts at 0", 2, true, false, 0.0, oneBlock},
        {"1st on a first note resets the shared phase", 1, true, true, 0.0, 0.0},
        {"1st on a later note joins the shared phase", 1, true, false, oneBlock, oneBlock},
        {"Off with sync starts at the song phase", 0, true, false, 0.3, oneBlock},
        {"Off without sync joins the free phase", 0, false, true, oneBlock, oneBlock},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The "1st on a first note" case zeroes the shared phase, so it is put back before each
        // case.
        params.freePhase = oneBlock;
        params.setParameter(ModulatorParams::trigIndex, option(c.trig, 3));
        params.setParameter(ModulatorParams::syncIndex, c.sync ? 1.0f : 0.0f);
        // This call has to come before the check of freePhase, since it is what performs the
        // reset.
        EXPECT_NEAR(params.startPhase(c.firstNote), c.phase, 1e-12);
        EXPECT_NEAR(params.freePhase, c.freePhaseAfter, 1e-12);
    }
    // A long pre-roll still gives a phase within 0 ... 1.
    params.advanceSongPosition(512, -21.7);
    // Cutting off the whole part of a negative number leaves it negative, -21.7 giving -0.7, so
    // the wrap has to round down to end in this range.
    EXPECT_GE(params.songPhase, 0.0);
    EXPECT_LT(params.songPhase, 1.0);
}

TEST_F(LfoRun, DelayAndFadeHoldTheShapeSilentThenFadeIn)
{
    const vqParameterTypeSec& seconds = ModulatorParams::types().seconds;
    EXPECT_NEAR(params.setParameter(ModulatorParams::delayIndex, seconds.textToNormalised("1", 0.0f)), 1.0f,
                1e-4f);
    params.setParameter(ModulatorParams::fadeIndex, seconds.textToNormalised("1", 0.0f));
    voice.start(&params, true);
    // One second is 1,000 ticks, of which the first 999 must be silent. An unchanged remaining
    // distance shows that the shape is waiting, not running on unheard.
    const float frozen = voice.remaining;
    for (int n = 1; n < 1000; ++n)
    {
        ASSERT_EQ(voice.tick(), 0.0f) << "tick " << n;
        ASSERT_EQ(voice.remaining, frozen) << "tick " << n;
    }
    // From here the shape moves and the level rises by 1/1001 a tick: full about 1,000 ticks on.
    int full = 0;
    for (int n = 1000; n < 3000 && full == 0; ++n)
    {
        const float y = voice.tick();
        // At tick 1625, for example, the level is 625 / 1001 = 0.624 and the phase 1.25, a peak,
        // so the voice gives about 0.624.
        const double level = std::min(1.0, (n - 1000) / 1001.0);
        if (n > 1002)
        {
            ASSERT_NEAR(y, level * triangle((n - 1000) * 0.002), 2e-3) << "tick " << n;
        }
        // Storing the first tick at full level also ends the loop. If the fade never completes,
        // full stays 0 and the last check fails.
        if (voice.fadeLevel >= 1.0f) full = n;
    }
    EXPECT_NEAR(full, 2001, 3);
}

TEST_F(LfoRun, StepModeHoldsEachPointsLevel)
{
    params.setParameter(ModulatorParams::modeIndex, 1.0f);
    voice.start(&params, true);
    for (int n = 1; n <= 1000; ++n)
    {
        const double phase = std::fmod(n * 0.002, 1.0);
        // A point's level holds until the next point: 0 from 0, 1 from 0.25, -1 from 0.75. The
        // last point, at 1, coincides with the start of the next cycle.
        const float want = phase < 0.25 ? 0.0f : (phase < 0.75 ? 1.0f : -1.0f);
        const float y = voice.tick();
        // Exactly on a point the rounding of the phase may fall either side.
        if (std::abs(phase - 0.25) > 1e-3 && std::abs(phase - 0.75) > 1e-3 && phase > 1e-3)
        {
            ASSERT_EQ(y, want) << "tick " << n;
        }
    }
    // Interpolated, the triangle would give 0 at 0.5 and -0.8 at 0.8, so these two values tell
    // step mode from the ramp.
    EXPECT_EQ(params.valueAt(0.5), 1.0f);
    EXPECT_EQ(params.valueAt(0.8), -1.0f);
}

TEST_F(LfoRun, ARandomStartInStepModeLandsOnAStep)
{
    const ModulatorParams::Preset& eightStep = ModulatorParams::presetShape(9);
    EXPECT_EQ(eightStep.stepped, 1.0f);
    const auto chunk = chunkOf(eightStep.shape);
    ASSERT_TRUE(params.loadShape(chunk.data(), chunk.size()));
    params.setParameter(ModulatorParams::modeIndex, 1.0f);
    params.setParameter(ModulatorParams::randomStartIndex, 1.0f);
    std::vector<int> seen(8, 0);
    for (int i = 0; i < 64; ++i)
    {
        voice.start(&params, true);
        // No tick has run yet, so this is the start phase: the x where the current segment ends
        // less the distance still to go. An end at 0.5 with 0.125 remaining means 0.375, step 3.
        const double phase = double(params.shape.points[voice.segment + 1].x) - double(voice.remaining);
        const double steps = phase * 8.0;
        ASSERT_NEAR(steps, std::round(steps), 1e-5) << "phase " << phase;
        // The remainder folds a phase of 1, step 8, onto step 0 and keeps the index inside the
        // array.
        ++seen[size_t(std::lround(steps)) % 8];
    }
    for (int count : seen)
        EXPECT_GT(count, 0);
}

TEST_F(LfoRun, ReleasePlaysThePointsAfterTheLoopAndAOneShotShapeStops)
{
    // Loop over the first two segments (points 0 to 2); after it the points 3 and 4.
    ModulatorShape shape;
    shape.count = 5;
    shape.loopStart = 0;
    shape.loopEnd = 2;
    shape.points[0] = {0.0f, 0.0f};
    shape.points[1] = {0.25f, 1.0f};
    shape.points[2] = {0.5f, 0.0f};
    shape.points[3] = {0.75f, 0.5f};
    shape.points[4] = {1.0f, -1.0f};
    const auto chunk = chunkOf(shape);
    ASSERT_TRUE(params.loadShape(chunk.data(), chunk.size()));
    voice.start(&params, true);
    float y = 0.0f;
    for (int n = 0; n < 600; ++n)
    {
        y = voice.tick();
        // 600 ticks cover a phase of 1.2, more than two turns of this loop of length 0.5, and the
        // voice must stay in segments 0 and 1 throughout.
        ASSERT_LE(voice.segment, 1);
    }
    voice.releaseLoop();
    // The tail starts on the first point after the loop and ramps on to the last.
    EXPECT_EQ(voice.segment, 3);
    // The slope from (0.75, 0.5) to (1, -1) is -1.5 / 0.25 = -6, so the first tick after the
    // release gives 0.488.
    EXPECT_NEAR(voice.tick(), 0.5f - 6.0f * 0.002f, 1e-5f);
    // The tail is 0.25 long, or 125 ticks, so the voice has long been resting on its last point by
    // the end of this loop.
    for (int n = 0; n < 400; ++n)
        y = voice.tick();
    EXPECT_FLOAT_EQ(y, -1.0f);
    EXPECT_EQ(voice.tick(), -1.0f);

    // "Envelope" has no loop: it plays once and stays on its last point.
    const auto envelope = chunkOf(ModulatorParams::presetShape(11).shape);
    ASSERT_TRUE(params.loadShape(envelope.data(), envelope.size()));
    voice.start(&params, true);
    float peak = 0.0f;
    // The assignment inside max leaves y at the latest value, which the final check needs.
    for (int n = 0; n < 2000; ++n)
        peak = std::max(peak, y = voice.tick());
    EXPECT_NEAR(peak, 1.0f, 1e-2f);
    EXPECT_EQ(y, 0.0f);
}

TEST(LfoShapeChunk, ABigEndianChunkIsSwappedAndComesBackNative)
{
    ModulatorParams params;
    const ModulatorShape& sine = ModulatorParams::presetShape(0).shape;
    const auto big = chunkOf(sine, true);
    ASSERT_TRUE(params.loadShape(big.data(), big.size()));
    // The whole chunk is compared, so the byte order mark must have returned to native along with
    // the coordinates.
    EXPECT_EQ(currentChunk(params), chunkOf(sine));
    EXPECT_NEAR(params.valueAt(0.25), 1.0f, 1e-6f);
}

TEST(LfoShapeChunk, UnsoundChunksRestoreTheDefaultShape)
{
    // Each case starts from a chunk that loads and damages a fresh copy of it.
    auto with = [](auto change)
    {
        auto bytes = chunkOf(ModulatorParams::presetShape(0).shape);
        change(bytes);
        return bytes;
    };
    // x fills the first four bytes of a point and y the next four, so y of point 4 is at 12 + 8 *
    // 4 = 44.
    auto setX = [](std::vector<uint8_t>& bytes, int point, float x)
    { std::memcpy(&bytes[size_t(8 + 8 * point)], &x, 4); };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"23 bytes", with([](auto& b) { b.resize(23); })},
        {"format 2", with([](auto& b) { b[0] = 2; })},
        {"count 0", with([](auto& b) { b[3] = 0; })},
        {"count 1", with([](auto& b) { b[3] = 1; })},
        {"count 34", with(
                         [](auto& b)
                         {
                             // The chunk grows to 280 bytes, the length 34 points need, so a short
                             // length cannot be the reason for refusal.
                             b[3] = 34;
                             b.resize(8 + 8 * 34, 0);
                         })},
        {"count 255", with([](auto& b) { b[3] = 255; })},
        {"shorter than its points", with([](auto& b) { b.resize(b.size() - 1); })},
        {"loop start outside", with([](auto& b) { b[4] = 25; })},
        {"loop end outside", with([](auto& b) { b[5] = 30; })},
        {"falling x", with([&](auto& b) { setX(b, 5, 0.1f); })},
        {"NaN x", with([&](auto& b) { setX(b, 3, std::numeric_limits<float>::quiet_NaN()); })},
        {"x beyond 1", with([&](auto& b) { setX(b, 24, 1.5f); })},
        {"negative x", with([&](auto& b) { setX(b, 0, -0.1f); })},
        {"infinite y", with(
                           [](auto& b)
                           {
                               const float inf = INFINITY;
                               std::memcpy(&b[12 + 8 * 4], &inf, 4);
                           })},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModulatorParams params;
        const auto sine = chunkOf(ModulatorParams::presetShape(0).shape);
        // Loading the sine first makes the later comparison meaningful: the default shape must
        // have been restored, not merely left in place.
        ASSERT_TRUE(params.loadShape(sine.data(), sine.size()));
        const int before = params.version;
        EXPECT_FALSE(params.loadShape(c.bytes.data(), c.bytes.size()));
        // A refused chunk still replaces the shape, so it counts as exactly one change.
        EXPECT_EQ(params.version, before + 1);
        EXPECT_EQ(currentChunk(params), defaultChunk());
    }
    ModulatorParams params;
    EXPECT_FALSE(params.loadShape(nullptr, 100));
    EXPECT_EQ(currentChunk(params), defaultChunk());
}

TEST(LfoShapeChunk, LevelsBeyondTheRangeAreHeldAndAHairlineSegmentIsAJump)
{
    // Opposite levels of 3e38 across a segment of 1e-40: unchecked, the slope overflows.
    ModulatorShape shape;
    shape.count = 4;
    shape.loopEnd = 3;
    shape.points[0] = {0.0f, 5.0f};
    shape.points[1] = {1e-40f, -3e38f};
    shape.points[2] = {2e-40f, 3e38f};
    shape.points[3] = {1.0f, 0.0f};
    const auto chunk = chunkOf(shape);
    ModulatorParams params;
    TestSupport::Dsp::StreamDescription stream;
    params.prepare(stream.get(), 1000.0f);
    params.setParameter(ModulatorParams::trigIndex, 1.0f);
    ASSERT_TRUE(params.loadShape(chunk.data(), chunk.size()));
    EXPECT_EQ(params.shape.points[0].y, 1.0f);
    EXPECT_EQ(params.shape.points[1].y, -1.0f);
    // Even with levels held to 1 and -1, 2 / 1e-40 is beyond the largest float, about 3.4e38. The
    // slope is 0 instead of infinite, which makes the segment a jump.
    EXPECT_EQ(params.slopeOf(1), 0.0f);
    for (int i = 0; i <= 100; ++i)
        ASSERT_TRUE(std::isfinite(params.valueAt(i / 100.0)));
    Modulator voice;
    voice.start(&params, true);
    for (int n = 0; n < 3000; ++n)
        ASSERT_LE(std::abs(voice.tick()), 1.0f) << "tick " << n;

    // A loop far shorter than one tick's step: the voice jumps through it, never beyond its levels.
    ModulatorShape hairline;
    // These coordinates lie below the smallest normal float, about 1.2e-38, and exist just as
    // subnormal values.
    hairline.count = 3;
    hairline.loopEnd = 2;
    // Levels as small as the spacing, so the slopes stay finite (some hundreds).
    hairline.points[0] = {0.0f, -1e-39f};
    hairline.points[1] = {1e-41f, 1e-39f};
    hairline.points[2] = {2e-41f, -1e-39f};
    const auto tiny = chunkOf(hairline);
    ASSERT_TRUE(params.loadShape(tiny.data(), tiny.size()));
    // Going round this loop turn by turn would be hopeless: a step of 0.002 holds about 1e38 turns
    // of 2e-41.
    voice.start(&params, true);
    for (int n = 0; n < 3000; ++n)
        ASSERT_LE(std::abs(voice.tick()), 1.0f) << "tick " << n;
}

TEST(LfoShapeChunk, EveryPresetIsASoundChunkAndTheTypesReadAsListed)
{
    const ModulatorParams::Types& t = ModulatorParams::types();
    int32_t count = 0;
    const char* const* names = t.shapes.getOptions(&count);
    // This has to stop the test on a mismatch, because the loop below indexes names up to
    // presetCount.
    ASSERT_EQ(count, ModulatorParams::presetCount);
    EXPECT_EQ(std::string(names[6]), "S&&H");
    t.trigger.getOptions(&count);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < ModulatorParams::presetCount; ++i)
    {
        SCOPED_TRACE(names[i]);
        ModulatorParams params;
        const auto chunk = chunkOf(ModulatorParams::presetShape(i).shape);
        EXPECT_TRUE(params.loadShape(chunk.data(), chunk.size()));
        // Equal bytes show that loading altered nothing, so no preset relies on its levels being
        // limited.
        EXPECT_EQ(currentChunk(params), chunk);
    }
    EXPECT_EQ(ModulatorParams::presetShape(4).shape.count, 2);
    EXPECT_EQ(ModulatorParams::presetShape(10).shape.count, 17);
    // Sixteen steps need 17 points, the last one closing the final step.
    EXPECT_EQ(ModulatorParams::presetShape(10).shape.steps, 16);
}
} // namespace
