// The physical model and its waveguide: loop-filter bypass, dispersion, the delay's limits and
// resampling, the burst's end, and finite output throughout.
#include "dsp/synthengines/voiceuser/modernanalog/PhysicalOscillator.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voiceuser/modernanalog/Waveguide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

PhysicalOscillator* started(float p1, float p2, float p3, float p4, float p5, float p6, float f0)
{
    static PhysicalOscillator physical; // its waveguide is large: one instance, restarted
    physical.prepare(48000.0f);
    physical.setParameters(true, p1, p2, p3, p4, p5, p6, f0);
    return &physical;
}

TEST(PhysicalOscillator, LoopFilterAndDispersion)
{
    // P3 1: damping 0, the loop filter bypassed; P3 0: full loop filter.
    EXPECT_EQ(started(0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 220.0f)->waveguide().loopMix(), 0.0f);
    EXPECT_EQ(started(0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 220.0f)->waveguide().loopMix(), 1.0f);
    EXPECT_NEAR(started(0.5f, 0.5f, 0.98f, 0.5f, 0.5f, 0.5f, 220.0f)->waveguide().loopMix(),
                20.0 * 0.65 * 0.02, 1e-5);
    // P1 0: no dispersion, the line read by interpolation; P1 1: the ring.
    for (float p1 : {0.0f, 1.0f})
    {
        PhysicalOscillator* p = started(p1, 0.5f, 0.3f, 0.5f, 0.5f, 0.5f, 220.0f);
        for (int n = 0; n < 200; ++n)
            p->render(220.0f);
        EXPECT_EQ(p->waveguide().dispersionAmount(), p1 == 0.0f ? 0.0f : 0.225f);
        EXPECT_NEAR(p->waveguide().dispersionCoefficient(), p1 == 0.0f ? 0.0 : -0.618 / 1.15, 1e-6);
        EXPECT_EQ(p->waveguide().readThroughRing(), p1 > 0.0f);
    }
}

TEST(Waveguide, DelayLimitsAndResampling)
{
    // D = B/f held to 4 … 1020, B the delay factor at the loop cutoff; the step f·D, taken as 1
    // (a waveguide sample every sample) from 0.9999 on.
    const double a = 0.3, c = std::min(100.0, 88.0 * (1.0 - a) + 24.0);
    const double B = 1.0 - std::atan(std::exp2(-c / 12.0)) / 3.141592653589793;
    for (float f : {0.0005f, 0.01f, 0.2f, 0.3f})
    {
        SCOPED_TRACE(f);
        Waveguide w;
        w.prepare(48000.0f, 8);
        w.setDamping(float(a), f);
        w.setPitch(0.0f, f);
        const double D = std::clamp(B / f, 4.0, 1020.0);
        EXPECT_NEAR(w.delay(), D, 1e-3 * D);
        const double step = f * D;
        EXPECT_NEAR(w.step(), step >= 0.9999 ? 1.0 : step, 1e-4);
    }
}

TEST(PhysicalOscillator, SustainStopsAtTheMiddle)
{
    // P2 0.5: no sustained excitation, so once the strike has decayed the string rings out;
    // P2 1 keeps exciting it.
    auto lateLevel = [](float p2)
    {
        seedRandomForThisThread(8);
        PhysicalOscillator* p = started(0.3f, p2, 0.3f, 0.5f, 0.5f, 0.3f, 220.0f);
        double early = 0.0, late = 0.0;
        for (int n = 0; n < 96000; ++n)
        {
            const float y = p->render(220.0f);
            if (n < 4800) early += double(y) * y;
            if (n >= 91200) late += double(y) * y;
        }
        EXPECT_LT(p->burstGain(), 1e-6f);
        return late / early;
    };
    const double stopped = lateLevel(0.5f), sustained = lateLevel(1.0f);
    EXPECT_LT(stopped, 0.05 * sustained);
    EXPECT_GT(sustained, 1e-2);
}

TEST(PhysicalOscillator, StaysFiniteAcrossItsRange)
{
    seedRandomForThisThread(9);
    for (float p : {0.0f, 0.5f, 1.0f})
        for (float f : {20.0f, 440.0f, 8000.0f, 20000.0f})
        {
            PhysicalOscillator* m = started(p, 1.0f - p, p, p, 1.0f - p, p, f);
            for (int n = 0; n < 4800; ++n)
                ASSERT_TRUE(std::isfinite(m->render(f))) << p << " " << f << " " << n;
        }
}
} // namespace
