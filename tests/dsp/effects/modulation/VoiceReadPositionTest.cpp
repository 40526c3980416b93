#include "dsp/effects/modulation/VoiceReadPosition.h"
#include "dsp/effects/modulation/DoubleRead.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

TEST(DoubleRead, TwoReadsHalfASampleApart)
{
    // Its closed forms: 2 · (x[p] + (x[p+1] − x[p]) · (f + 0.25)) up to f = 0.5, and
    // (1 − f) · x[p] + 1.5 · x[p+1] + (f − 0.5) · x[p+2] above.
    const float line[] = {0.3f, -1.0f, 2.0f, 0.5f, 7.0f};
    for (int p = 0; p < 3; ++p)
        for (float f : {0.0f, 0.1f, 0.25f, 0.5f, 0.5001f, 0.75f, 0.999f})
        {
            SCOPED_TRACE(std::to_string(p) + " " + std::to_string(f));
            const float expected = f <= 0.5f
                                       ? 2.0f * (line[p] + (line[p + 1] - line[p]) * (f + 0.25f))
                                       : (1.0f - f) * line[p] + 1.5f * line[p + 1] + (f - 0.5f) * line[p + 2];
            EXPECT_NEAR(doubleRead(line, p, f), expected, 1e-5f);
        }
    // A constant line reads back twice, wherever the read falls.
    const float flat[] = {0.4f, 0.4f, 0.4f};
    EXPECT_FLOAT_EQ(doubleRead(flat, 0, 0.7f), 0.8f);
}

TEST(VoiceReadPosition, GlidesToItsDelayWithinOnePeriod)
{
    // A ring of 100 positions written downwards; the voice aims from the write index each period.
    struct Case
    {
        int32_t nearest; // distance of the newest sample from the write index
        float from, to;
    };
    const Case cases[] = {{1, 30.0f, 42.5f}, {1, 42.5f, 10.25f}, {0, 20.0f, 20.0f}, {0, 60.0f, 3.0f}};
    const int32_t highest = 99;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.to);
        int32_t write = 17;
        VoiceReadPosition voice;
        voice.index = (write + int32_t(c.from)) % (highest + 1);
        voice.fraction = c.from - float(int32_t(c.from));
        voice.aim(c.to, write, highest, c.nearest, 1.0f / 32.0f);
        for (int i = 0; i < 32; ++i)
        {
            write = write == 0 ? highest : write - 1;
            voice.advance(highest);
        }
        int32_t distance = voice.index - write;
        if (distance < c.nearest) distance += highest + 1;
        EXPECT_NEAR(float(distance) + voice.fraction, c.to, 1e-4f);
        EXPECT_GE(voice.fraction, 0.0f);
        EXPECT_LT(voice.fraction, 1.0f);
    }

    // A longer delay than one sample per sample allows: the voice stands still and the delay grows
    // by the period only.
    VoiceReadPosition voice;
    voice.reset(40);
    voice.aim(90.0f, 30, highest, 1, 1.0f / 32.0f);
    EXPECT_EQ(voice.slope, 0.0f);
}
