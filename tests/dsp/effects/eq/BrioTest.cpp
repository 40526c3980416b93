// The two-knob tone control: transparent at 0 %, shelves of up to ±12 dB at 100 Hz and 6 kHz
// through its own equaliser, and its two frequency commands.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/Brio.h"
#include "dsp/effects/eq/RampedBiquad.h"

#include <gtest/gtest.h>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::Brio;
using Duzar::Ruzave::ParametricEQ;
using Duzar::Ruzave::RampedBiquad;

// A shelf as the ramped stage designs it, drawn at 192 kHz where the display is the section's own.
double shelfDb(int64_t shape, double hz, double gainDb, double probeHz, double rate)
{
    RampedBiquad reference;
    reference.setSampleRate(192000.0f);
    reference.postChanges = false;
    reference.setParameters(shape, true, float(2 * hz / rate), 1.0f, float(gainDb));
    const float at = float(2 * probeHz / rate);
    float magnitude = 1.0f;
    reference.getMagnitudeResponse(&at, &magnitude, 0);
    return 20 * std::log10(magnitude);
}

TEST(Brio, DefaultsPassTheInputExactly)
{
    Rig<Brio> rig(44100.0f);
    const Stereo input = drumLoop(44100, 44100.0f);
    const Stereo out = rig.render(input);
    EXPECT_EQ(out.left, input.left);
    EXPECT_EQ(out.right, input.right);
}

TEST(Brio, KnobsTurnTheShelvesFromCutToBoost)
{
    struct Case
    {
        const char* name;
        int64_t knob;
        float x;
        int64_t shape;
        double shelfHz;
        double gainDb;
    };
    const Case cases[] = {
        {"Low +50 %", Brio::low, 0.75f, RampedBiquad::LowShelf, 100.0, 6.0},
        {"Low -100 %", Brio::low, 0.0f, RampedBiquad::LowShelf, 100.0, -12.0},
        {"High -100 %", Brio::high, 0.0f, RampedBiquad::HighShelf, 6000.0, -12.0},
        {"High +100 %", Brio::high, 1.0f, RampedBiquad::HighShelf, 6000.0, 12.0},
    };
    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<Brio> rig(static_cast<float>(rate));
        rig.effect->setParameter(c.knob, c.x);
        EXPECT_EQ(rig.effect->getParameter(c.knob), c.x);
        EXPECT_EQ(rig.effect->getEqualiser().getParameter(c.knob == Brio::low ? ParametricEQ::lowGain
                                                                              : ParametricEQ::highGain),
                  c.x);
        for (double probe : {20.0, 100.0, 1000.0, 6000.0, 16000.0})
        {
            SCOPED_TRACE(probe);
            EXPECT_NEAR(rig.gainDb(probe), shelfDb(c.shape, c.shelfHz, c.gainDb, probe, rate), 0.05);
        }
        // Far into the shelf: its full gain.
        const double far = c.knob == Brio::low ? 10.0 : 20000.0;
        EXPECT_NEAR(shelfDb(c.shape, c.shelfHz, c.gainDb, far, rate), c.gainDb, 0.4);
    }
}

TEST(Brio, FrequencyCommandsMoveTheShelvesOnlyWithAFloat)
{
    Rig<Brio> rig(48000.0f);
    float top = 1.0f;
    // Handled whatever the data; applied only with four bytes behind a pointer.
    EXPECT_TRUE(rig.effect->handleCommand(Brio::commandLowFrequency, 8, &top));
    EXPECT_TRUE(rig.effect->handleCommand(Brio::commandLowFrequency, 4, nullptr));
    EXPECT_EQ(rig.effect->getEqualiser().getParameter(ParametricEQ::lowFreq), 0.4114f);
    EXPECT_TRUE(rig.effect->handleCommand(Brio::commandLowFrequency, 4, &top));
    EXPECT_EQ(rig.effect->getEqualiser().getParameter(ParametricEQ::lowFreq), 1.0f);
    float middle = 0.25f;
    EXPECT_TRUE(rig.effect->handleCommand(Brio::commandHighFrequency, 4, &middle));
    EXPECT_EQ(rig.effect->getEqualiser().getParameter(ParametricEQ::highFreq), 0.25f);
    EXPECT_FALSE(rig.effect->handleCommand(4, 4, &middle));

    // The low shelf now sits at 1 kHz.
    rig.effect->setParameter(Brio::low, 1.0f);
    EXPECT_NEAR(rig.gainDb(1000.0), shelfDb(RampedBiquad::LowShelf, 1000.0, 12.0, 1000.0, 48000.0), 0.05);
}
} // namespace
