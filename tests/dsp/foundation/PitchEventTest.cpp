/*
 * Pins down how raw pitch input becomes bounded values. A bend, its up and down ranges and a fine
 * offset go through decodePitchEvent, which gives no event when the bend or offset is not finite
 * and otherwise one whose fields are already limited. The event's semitones() is then the bend in
 * semitones plus the offset. The note helpers are checked separately: they return a plain number
 * for every input tried here, so a bad offset becomes 0 instead of dropping the note.
 */
#include "dsp/foundation/PitchEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

using Duzar::Ruzave::boundedFineOffset;
using Duzar::Ruzave::boundedNoteKey;
using Duzar::Ruzave::decodePitchEvent;
using Duzar::Ruzave::PitchEvent;

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
} // namespace

// The sign of the bend picks the range: -1.0 with 24 up and 7 down and an offset of -1.5 gives -7
// - 1.5 = -8.5 semitones.
TEST(PitchEvent, BendsByTheRangeOnItsSideAndAddsTheFineOffset)
{
    struct Case
    {
        float bend;
        int32_t up, down;
        float offset;
        double semitones;
    };
    const Case cases[] = {
        {0.5f, 2, 12, 0.0f, 1.0},     {-0.5f, 2, 12, 0.0f, -6.0},   {1.0f, 24, 0, 0.25f, 24.25},
        {-1.0f, 24, 7, -1.5f, -8.5},  {0.0f, 24, 24, 14.0f, 14.0},  {-0.0f, 3, 5, 0.0f, 0.0},
        {0.001f, 12, 0, 0.0f, 0.012}, {-0.25f, 0, 48, 0.0f, -12.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bend << " " << c.up << " " << c.down << " " << c.offset);
        const auto event = decodePitchEvent(c.bend, c.up, c.down, c.offset);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->bend, c.bend);
        EXPECT_EQ(event->fineOffset, c.offset);
        // The tolerance grows with the expected value, since float rounding error does too: about
        // 2.5e-5 at 24.25 semitones.
        EXPECT_NEAR(event->semitones(), c.semitones, 1e-6 * (1.0 + std::fabs(c.semitones)));
    }
}

TEST(PitchEvent, InRangeEventsGiveTheEnginesFloatArithmeticExactly)
{
    // What every engine computed for itself: range × bend + offset in float.
    for (int32_t range = 0; range <= 24; ++range)
        for (int step = -64; step <= 64; ++step)
            for (float offset : {0.0f, 0.37f, -13.9f})
            {
                // Sixty-fourths are exact in float, so the bend itself adds no rounding and the
                // results can be compared with EXPECT_EQ.
                const float bend = float(step) / 64.0f;
                const auto event = decodePitchEvent(bend, range, 24 - range, offset);
                ASSERT_TRUE(event.has_value());
                // The down range is 24 - range, so the two sides differ except at 12 and a
                // mixed-up side would show. A bend of 0 takes the down side here, which makes no
                // difference as the product is zero.
                const float side = float(bend > 0.0f ? range : 24 - range);
                EXPECT_EQ(event->bendSemitones, side * bend);
                EXPECT_EQ(event->semitones(), side * bend + offset);
            }
}

TEST(PitchEvent, RefusesWhatIsNotANumberAndBoundsTheRest)
{
    for (float bad : {notANumber, inf, -inf, -notANumber})
    {
        SCOPED_TRACE(bad);
        // The bad value is tried in each float argument with the other one valid, so either alone
        // must be enough to refuse the event.
        EXPECT_FALSE(decodePitchEvent(bad, 2, 2, 0.0f).has_value());
        EXPECT_FALSE(decodePitchEvent(0.5f, 2, 2, bad).has_value());
    }
    struct Case
    {
        float bend;
        int32_t up, down;
        float offset;
        float bendOut, semitonesOut, offsetOut;
    };
    // Bends are held to -1 to 1, ranges to 0 to 48 and offsets to -14 to 14. A full bend with an
    // up range of 255 gives 48 semitones; a down range of -7 counts as 0, so a full downward bend
    // gives none.
    const Case cases[] = {
        {1e30f, 2, 2, 0.0f, 1.0f, 2.0f, 0.0f},   {-3e38f, 2, 5, 0.0f, -1.0f, -5.0f, 0.0f},
        {1.0f, 255, 2, 0.0f, 1.0f, 48.0f, 0.0f}, {-1.0f, 2, -7, 0.0f, -1.0f, 0.0f, 0.0f},
        {0.0f, 2, 2, 1e6f, 0.0f, 0.0f, 14.0f},   {0.5f, 2, 2, -1e30f, 0.5f, 1.0f, -14.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bend << " " << c.up << " " << c.down << " " << c.offset);
        const auto event = decodePitchEvent(c.bend, c.up, c.down, c.offset);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->bend, c.bendOut);
        EXPECT_EQ(event->bendSemitones, c.semitonesOut);
        EXPECT_EQ(event->fineOffset, c.offsetOut);
    }
    EXPECT_EQ(PitchEvent::maxBendRange, 48);
    EXPECT_EQ(PitchEvent::maxFineOffset, 14.0f);
}

TEST(PitchEvent, ANotesFineOffsetIsBoundedAndNotANumberSoundsTheKey)
{
    struct Case
    {
        float in, out;
    };
    // A finite value beyond the limit is held at it, as 1e6 becomes 14, but infinity becomes 0 and
    // not 14: it is treated like NaN.
    for (const Case& c : {Case{0.37f, 0.37f}, Case{-14.0f, -14.0f}, Case{1e6f, 14.0f}, Case{-inf, 0.0f},
                          Case{inf, 0.0f}, Case{notANumber, 0.0f}})
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(boundedFineOffset(c.in), c.out);
    }
}

TEST(PitchEvent, ANotesKeyWithItsTransposeIsHeldToTheKeyboard)
{
    struct Case
    {
        int32_t key, transpose, out;
    };
    // The sum is what gets limited to 0 to 127: 60 - 61 = -1 becomes 0 and 120 + 12 = 132 becomes
    // 127. The last two rows take the transpose to the ends of int32_t, where the sums still fit.
    const Case cases[] = {{60, 0, 60},
                          {60, 7, 67},
                          {60, -60, 0},
                          {60, -61, 0},
                          {127, 0, 127},
                          {128, 0, 127},
                          {255, 0, 127},
                          {120, 12, 127},
                          {0, std::numeric_limits<int32_t>::max(), 127},
                          {255, std::numeric_limits<int32_t>::min(), 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.transpose));
        EXPECT_EQ(boundedNoteKey(c.key, c.transpose), c.out);
    }
}

// Velocities beyond either end take the nearest limit: 128 becomes 127 and -5 becomes 0.
TEST(PitchEvent, ANotesVelocityIsHeldToMidisRange)
{
    using Duzar::Ruzave::boundedVelocity;
    for (const auto& [in, out] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{127, 127}, std::pair{128, 127},
                                  std::pair{255, 127}, std::pair{-5, 0}})
    {
        SCOPED_TRACE(in);
        EXPECT_EQ(boundedVelocity(in), out);
    }
}
