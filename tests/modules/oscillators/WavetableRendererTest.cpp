// plume-sanitize: address
#include "modules/oscillators/WavetableRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Reru::Osc::WavetableDefinition;
using Reru::Osc::WavetableOsc;
using Dezipper = WavetableOsc::VectorDezipper;
using Renderer = WavetableOsc::WavetableRenderer;
constexpr float rate = 48000.0f;

/** A row whose tables are replaced by one table of given samples. */
std::unique_ptr<WavetableDefinition> rowOf(const std::vector<float>& samples)
{
    // Building first creates the table storage, whose first table is then overwritten. The guard
    // has to be updated after the copy, or it would still belong to the old samples.
    auto row = std::make_unique<WavetableDefinition>(samples.size(), 4);
    row->rebuildTables();
    auto& table = *row->getTables().front();
    std::copy(samples.begin(), samples.end(), table.data.get());
    table.updateGuard();
    return row;
}

/** A band-limited saw, per note range: plenty of harmonics to tell samples apart. */
std::unique_ptr<WavetableDefinition> sawRow()
{
    // Rises from -1 at sample 0 through 0 at sample 1024 to just under 1, then jumps at the wrap.
    std::vector<float> samples(2048);
    for (std::size_t j = 0; j < samples.size(); ++j)
        samples[j] = 2.0f * float(j) / 2048.0f - 1.0f;
    auto row = std::make_unique<WavetableDefinition>(2048, 1024);
    row->analyseWaveform(samples);
    row->setSingleTable(false, true);
    return row;
}

std::unique_ptr<WavetableDefinition> sineRow()
{
    // One cycle fills the table, so a phase of j samples reads sin(2 pi j / 2048), which the pitch
    // test compares against.
    std::vector<float> samples(2048);
    for (std::size_t j = 0; j < samples.size(); ++j)
        samples[j] = float(std::sin(2.0 * std::numbers::pi * double(j) / 2048.0));
    auto row = std::make_unique<WavetableDefinition>(2048, 1024);
    row->analyseWaveform(samples);
    row->rebuildTables();
    return row;
}

struct Dezippers
{
    Dezipper left, right, phase;
};

/** Level dezippers and a phase dezipper that rest at their targets or still move. */
Dezippers dezippers(bool levelsMove, bool phasesMove, float milliseconds = 2.0f)
{
    // The dezippers first come to rest at one set of targets. A second set, different in every
    // lane, is given only to those that should move, so both flags false leaves all three at rest.
    Dezippers d;
    for (Dezipper* z : {&d.left, &d.right, &d.phase})
        z->setTime(milliseconds, rate);
    d.left.setTarget({0.2f, 0.4f, 0.6f, 0.8f});
    d.right.setTarget({0.7f, 0.5f, 0.3f, 0.1f});
    d.phase.setTarget({0.0f, 0.25f, 0.5f, 0.95f});
    for (Dezipper* z : {&d.left, &d.right, &d.phase})
    {
        z->snap();
        z->step();
    }
    if (levelsMove)
    {
        d.left.setTarget({0.9f, 0.1f, 0.3f, 0.5f});
        d.right.setTarget({0.0f, 0.8f, 0.6f, 0.4f});
    }
    if (phasesMove) d.phase.setTarget({0.6f, 0.1f, 0.7f, 0.2f});
    return d;
}

// Copies the values into an array, so that EXPECT_EQ compares the four floats and not two
// pointers.
std::array<float, 4> lanes(const float* values)
{
    return {values[0], values[1], values[2], values[3]};
}
} // namespace

// Every one of the 36 loops adds exactly what the plain reference adds, over calls in which
// the dezippers move, arrive within the call (2 ms) and rest, and the increment glides.
TEST(WavetableRendererTest, EveryLoopEqualsTheReference)
{
    const auto row = sawRow();
    const Renderer::Ratios ratios{1.0f, 1.0031f, 0.9957f, 2.0f};
    const char* loopNames[] = {"", "levels and phases move", "levels move", "phases move", "all arrived"};
    for (int kind : {0, 1, 2})
        for (int factor : {1, 2, 4})
            for (int loop = 1; loop <= 4; ++loop)
            {
                SCOPED_TRACE("kind " + std::to_string(kind) + ", factor " + std::to_string(factor) + ", " +
                             loopNames[loop]);
                // Loop 1 moves both, 2 only the levels, 3 only the phases and 4 neither, in the
                // order of loopNames.
                const bool levelsMove = loop <= 2;
                const bool phasesMove = loop == 1 || loop == 3;
                auto fast = std::make_unique<Renderer>();
                auto plain = std::make_unique<Renderer>();
                // Rendering advances the dezippers, so each renderer needs its own set, prepared
                // identically.
                auto fastZ = dezippers(levelsMove, phasesMove);
                auto plainZ = dezippers(levelsMove, phasesMove);
                for (Renderer* r : {fast.get(), plain.get()})
                {
                    r->setGlideCoefficient(rate);
                    r->selectKernel(kind, factor);
                    // Each output sample takes factor internal steps, so the increment is divided
                    // by factor to keep the pitch. Starting at 261.6 Hz and then aiming at 300 Hz
                    // keeps the increment gliding during the calls.
                    r->startRow(row.get(), 60, 261.6f / rate / float(factor));
                    r->updateTargetIncrement(300.0f / rate / float(factor));
                }
                // Confirms that the setup really is the case named in the trace, before the output
                // is compared.
                EXPECT_EQ(fastZ.phase.isAllArrived(), !phasesMove);
                EXPECT_EQ(fastZ.left.isAllArrived(), !levelsMove);

                // The buffers start at values other than zero, so a loop that overwrites its
                // output instead of adding to it would differ from the reference.
                std::vector<float> fastLeft(300, 0.25f), fastRight(300, -0.25f);
                std::vector<float> plainLeft = fastLeft, plainRight = fastRight;
                int start = 0;
                // 2 ms is 96 samples at 48 kHz, so the first call runs one sample past that time.
                // The empty call must leave both renderers in step, and 97 + 0 + 203 fills the 300
                // samples.
                for (int count : {97, 0, 203})
                {
                    fast->process(fastLeft.data() + start, fastRight.data() + start, count, ratios,
                                  fastZ.left, fastZ.right, fastZ.phase);
                    plain->processReference(plainLeft.data() + start, plainRight.data() + start, count,
                                            ratios, plainZ.left, plainZ.right, plainZ.phase);
                    start += count;
                }
                // Compared bit for bit, without tolerance. A change to the fast loops that merely
                // regroups float additions can already fail here, so the reference and the loops
                // have to keep the same order of arithmetic.
                EXPECT_EQ(fastLeft, plainLeft);
                EXPECT_EQ(fastRight, plainRight);
                EXPECT_EQ(lanes(fast->phases), lanes(plain->phases));
                EXPECT_EQ(fast->getSmoothedIncrement(), plain->getSmoothedIncrement());
                EXPECT_EQ(lanes(fastZ.phase.getCurrent()), lanes(plainZ.phase.getCurrent()));
                EXPECT_NE(fastLeft[150], 0.25f); // it did render
            }
}

// Linear and second-order interpolation are exact on a ramp, the cubic on a ramp and on a
// quadratic, away from the wrap where the ramp jumps.
TEST(WavetableRendererTest, InterpolationIsExactOnLowOrderPolynomials)
{
    std::vector<float> ramp(64), square(64);
    for (int j = 0; j < 64; ++j)
    {
        ramp[j] = float(j);
        square[j] = float(j * j);
    }
    const auto rampRow = rowOf(ramp);
    const auto squareRow = rowOf(square);
    struct Case
    {
        int kind;
        const WavetableDefinition* row;
        double (*expected)(double);
    };
    // Only kind 1 is asked for the quadratic. At 7.5 it must give 56.25, while a straight line
    // between the samples 49 and 64 would give 56.5.
    const Case cases[] = {
        {0, rampRow.get(), [](double p) { return p; }},
        {1, rampRow.get(), [](double p) { return p; }},
        {2, rampRow.get(), [](double p) { return p; }},
        {1, squareRow.get(), [](double p) { return p * p; }},
    };
    // The positions keep clear of the wrap: at 1.0 there is still a sample before, and at 60.9 the
    // samples 59 to 62 around it all lie within the 64.
    for (const auto& c : cases)
        for (float position : {1.0f, 1.25f, 7.5f, 30.125f, 60.9f})
        {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + " at " + std::to_string(position));
            auto renderer = std::make_unique<Renderer>();
            renderer->selectKernel(c.kind, 1);
            // The phases are set after the row is started, so they hold the wanted position when
            // the single sample is rendered.
            renderer->startRow(c.row, 60, 0.0f);
            for (float& phase : renderer->phases)
                phase = position;
            Dezippers z = dezippers(false, false);
            // Only the first lane is heard, and its offset is zero. Snapping applies both at once;
            // without it the sample would be taken at a level or offset still on its way.
            z.left.setTarget({1.0f, 0.0f, 0.0f, 0.0f});
            z.phase.setTarget({0.0f, 0.0f, 0.0f, 0.0f});
            z.left.snap();
            z.phase.snap();
            float left = 0.0f, right = 0.0f;
            renderer->process(&left, &right, 1, {1, 1, 1, 1}, z.left, z.right, z.phase);
            // The tolerance grows with the value, as float spacing does: about 6e-5 for 60.9 on
            // the ramp and 3.7e-3 for its square, 3708.81.
            EXPECT_NEAR(left, c.expected(position), 1e-6 * c.expected(position) + 1e-6);
        }
}

TEST(WavetableRendererTest, WithoutATableOrAKernelNothingIsAddedAndThePhasesStay)
{
    const auto saw = sawRow();
    // Its tables are never built, which gives the case of a row that exists but has nothing to
    // read.
    WavetableDefinition unbuilt(256, 16);
    struct Case
    {
        const char* name;
        const WavetableDefinition* row;
        std::uint8_t note;
        bool kernel;
    };
    const Case cases[] = {
        {"no row", nullptr, 60, true},
        {"a row without tables", &unbuilt, 60, true},
        {"a note outside the map", saw.get(), 200, true},
        {"no kernel", saw.get(), 60, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto renderer = std::make_unique<Renderer>();
        if (c.kernel) renderer->selectKernel(1, 2);
        // Kind 3 and factor 3 are not accepted, and a refused choice must keep what was there: the
        // earlier kernel in three cases, none in the last.
        renderer->selectKernel(3, 2);
        renderer->selectKernel(1, 3);
        renderer->startRow(c.row, c.note, 0.01f);
        EXPECT_EQ(renderer->hasKernel(), c.kernel);
        // A different fraction in each lane, so a phase that was advanced, wrapped or reset would
        // show.
        for (int lane = 0; lane < 4; ++lane)
            renderer->phases[lane] = 3.5f + float(lane);
        Dezippers z = dezippers(true, true);
        std::vector<float> left(64, 0.5f), right(64, 0.5f);
        renderer->process(left.data(), right.data(), 64, {1, 1, 1, 1}, z.left, z.right, z.phase);
        EXPECT_EQ(left, std::vector<float>(64, 0.5f));
        EXPECT_EQ(right, std::vector<float>(64, 0.5f));
        EXPECT_EQ(lanes(renderer->phases), (std::array<float, 4>{3.5f, 4.5f, 5.5f, 6.5f}));
        EXPECT_FALSE(z.phase.isAllArrived()); // not stepped
    }

    auto cleared = std::make_unique<Renderer>();
    // The table length comes from the row alone: no kernel has been selected here.
    cleared->startRow(saw.get(), 60, 0.01f);
    EXPECT_EQ(cleared->tableLength(), 2048u);
    cleared->clearRow();
    EXPECT_EQ(cleared->tableLength(), 0u);
}

TEST(WavetableRendererTest, ACallOfNoSamplesOnlyWrapsPhasesAtOrAboveTheLength)
{
    const auto row = sawRow();
    auto renderer = std::make_unique<Renderer>();
    renderer->selectKernel(0, 1);
    renderer->startRow(row.get(), 60, 0.01f);
    const float n = 2048.0f;
    // At most one table length is taken off: 2n + 1 becomes n + 1, not 1. The bound is inclusive,
    // so a phase of exactly n becomes 0, while 3 is below it and stays.
    const float before[] = {n + 5.0f, 3.0f, 2.0f * n + 1.0f, n};
    std::copy(before, before + 4, renderer->phases);
    Dezippers z = dezippers(false, false);
    float left = 0.0f, right = 0.0f;
    renderer->process(&left, &right, 0, {1, 1, 1, 1}, z.left, z.right, z.phase);
    EXPECT_EQ(lanes(renderer->phases), (std::array<float, 4>{5.0f, 3.0f, n + 1.0f, 0.0f}));
    EXPECT_EQ(left, 0.0f);
}

/** Renders the first lane alone with its phase offset dezipper snapped at from and aimed at to. */
std::vector<float> renderFirstLane(const WavetableDefinition& row, int kind, float from, float to, int count,
                                   float cycles = 0.0f)
{
    // The phase dezipper is brought to rest at from before it is aimed at to, so the movement
    // starts within the rendered samples. If both are equal, the offset simply rests. With cycles
    // left at 0 the target increment is 0, and the output follows the offset alone. Only the left
    // channel is given a level and returned.
    auto renderer = std::make_unique<Renderer>();
    renderer->selectKernel(kind, 1);
    renderer->startRow(&row, 60, cycles);
    Dezippers z;
    z.phase.setTime(5.0f, rate);
    z.left.setTarget({1.0f, 0.0f, 0.0f, 0.0f});
    z.phase.setTarget({from, from, from, from});
    z.left.snap();
    z.phase.snap();
    z.phase.step();
    z.phase.setTarget({to, to, to, to});
    std::vector<float> left(count, 0.0f), right(count, 0.0f);
    renderer->process(left.data(), right.data(), count, {1, 1, 1, 1}, z.left, z.right, z.phase);
    return left;
}

TEST(WavetableRendererTest, PhaseOffsetsAreNotWrappedWhileTheyMove)
{
    const auto saw = sawRow();
    // An offset of 1 is a whole table, 2048 samples, so it must sound like an offset of 0.
    const auto atOne = renderFirstLane(*saw, 1, 1.0f, 1.0f, 200, 0.01f);
    const auto atZero = renderFirstLane(*saw, 1, 0.0f, 0.0f, 200, 0.01f);
    for (int i = 0; i < 200; ++i)
        ASSERT_NEAR(atOne[i], atZero[i], 1e-3f) << i; // the same samples; N + phase keeps fewer fraction bits

    // A ramp from 0 to 1 shows the offset itself: from 0.9 to 0.1 it falls through 0.5 instead
    // of wrapping through 1.
    std::vector<float> ramp(256);
    for (int j = 0; j < 256; ++j)
        ramp[j] = float(j) / 256.0f;
    const auto rampRow = rowOf(ramp);
    // 600 samples are 12.5 ms, well beyond the 5 ms dezipper time, so the offset has settled at
    // 0.1 by the last sample.
    const auto offsets = renderFirstLane(*rampRow, 0, 0.9f, 0.1f, 600);
    bool passedHalf = false;
    for (int i = 1; i < 600; ++i)
    {
        // The output may stay level or fall. An offset that went from 0.9 up through 1 would give
        // a rise here and fail.
        ASSERT_LE(offsets[i], offsets[i - 1]) << i;
        passedHalf = passedHalf || std::fabs(offsets[i] - 0.5f) < 0.02f;
    }
    EXPECT_TRUE(passedHalf);
    EXPECT_GT(offsets.front(), 0.85f);
    EXPECT_NEAR(offsets.back(), 0.1f, 1e-3f);
}

TEST(WavetableRendererTest, OversamplingKeepsThePitchAndDelaysBy4Point5And6Point75Samples)
{
    const auto row = sineRow();
    const double cycles = 440.0 / rate;
    struct Case
    {
        int factor;
        double delay;
    };
    // The factor changes only the delay: output sample 100 must equal the sine at 100, 95.5 or
    // 93.25 samples for factors 1, 2 and 4.
    for (const Case& c : {Case{1, 0.0}, Case{2, 4.5}, Case{4, 6.75}})
        for (int kind : {0, 1, 2})
        {
            SCOPED_TRACE("factor " + std::to_string(c.factor) + ", kind " + std::to_string(kind));
            auto renderer = std::make_unique<Renderer>();
            renderer->selectKernel(kind, c.factor);
            renderer->startRow(row.get(), 60, float(cycles / c.factor));
            renderer->startRow(row.get(), 60, float(cycles / c.factor)); // the glide starts at the target
            Dezippers z;
            z.left.setTarget({1.0f, 0.0f, 0.0f, 0.0f});
            z.left.snap();
            // The comparison begins at sample 40. The output starts from silence, and with a delay
            // of up to 6.75 samples its first values are not yet the steady sine.
            std::vector<float> left(1000, 0.0f), right(1000, 0.0f);
            renderer->process(left.data(), right.data(), 1000, {1, 1, 1, 1}, z.left, z.right, z.phase);
            // 1e-3 allows for the float phase sum drifting over 4000 internal steps; a delay off by
            // a quarter sample would be 14e-3 off.
            for (int n = 40; n < 1000; ++n)
                ASSERT_NEAR(left[n], std::sin(2.0 * std::numbers::pi * cycles * (double(n) - c.delay)), 1e-3)
                    << n;
        }
}

TEST(WavetableRendererTest, EqualRatiosAndOffsetsGiveFourIdenticalLanes)
{
    const auto row = sawRow();
    std::vector<std::vector<float>> perLane;
    for (int lane = 0; lane < 4; ++lane)
    {
        auto renderer = std::make_unique<Renderer>();
        renderer->setGlideCoefficient(rate);
        renderer->selectKernel(2, 2);
        renderer->startRow(row.get(), 60, 0.003f);
        Dezippers z;
        // One lane is audible in each pass while all four run with the same ratio and offset, so
        // the four recordings can be compared directly.
        std::array<float, 4> only{};
        only[lane] = 1.0f;
        z.left.setTarget(only);
        z.left.snap();
        // This target is not snapped, which does no harm to the comparison because every lane is
        // given the same one.
        z.phase.setTarget({0.3f, 0.3f, 0.3f, 0.3f});
        std::vector<float> left(256, 0.0f), right(256, 0.0f);
        renderer->process(left.data(), right.data(), 256, {1.5f, 1.5f, 1.5f, 1.5f}, z.left, z.right, z.phase);
        perLane.push_back(left);
    }
    // Exact equality: the lanes must go through the same arithmetic, not merely come close.
    for (int lane = 1; lane < 4; ++lane)
        EXPECT_EQ(perLane[lane], perLane[0]) << lane;
}

TEST(WavetableRendererTest, TheIncrementGlidesFromTheLastTargetWithATwentyMillisecondPeriod)
{
    const auto row = sawRow();
    auto renderer = std::make_unique<Renderer>();
    renderer->setGlideCoefficient(rate);
    renderer->selectKernel(0, 1);
    renderer->startRow(row.get(), 60, 0.01f);
    // On a fresh renderer the glide begins at 1.0. The target is cycles per sample times the table
    // length, 0.01 * 2048 = 20.48 table samples.
    EXPECT_FLOAT_EQ(renderer->getSmoothedIncrement(), 1.0f);
    EXPECT_FLOAT_EQ(renderer->getTargetIncrement(), 20.48f);
    Dezippers z;
    std::vector<float> left(960, 0.0f), right(960, 0.0f);
    // 960 samples are 20 ms at 48 kHz. The distance to cover is 20.48 - 1 = 19.48, of which
    // e^-2pi, about 0.0019, remains: the increment should be near 20.444.
    renderer->process(left.data(), right.data(), 960, {1, 1, 1, 1}, z.left, z.right, z.phase);
    // one period of 960 samples covers all but e^-2pi of the way
    EXPECT_NEAR(renderer->getSmoothedIncrement(),
                20.48f - 19.48f * std::exp(-2.0f * std::numbers::pi_v<float>), 1e-3f);

    renderer->updateTargetIncrement(0.02f);
    EXPECT_FLOAT_EQ(renderer->getTargetIncrement(), 40.96f);
}
