/*
 * Renders seeded noise through the talk box and reads its getters, texts and vowel table to pin
 * down its behaviour. Tests that render set their parameters first, then call prepare() and then
 * render(), since the sound depends on the state that prepare() leaves. Those on texts, targets
 * and descriptors read the effect straight after a parameter write, and the table test needs no
 * effect at all. Each test reseeds the thread's random generator first, so its result does not
 * depend on which tests ran before.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/pitch/TalkBox.h"
#include "dsp/effects/pitch/TalkBoxVowelTable.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using TB = TalkBox;

namespace
{
// Every call builds a new rig, so two renders share no filter or smoothing state and can be
// compared exactly. The signal goes to both channels.
DelayTest::Stereo renderWith(float vowel, std::vector<float> signal)
{
    Rig<TB> rig;
    rig.set(TB::vowelParameter, vowel);
    rig.prepare();
    return rig.render(signal, signal);
}

TEST(TalkBox, VowelOneRendersExactlyAsVowelZero)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    const std::vector<float> noise = TestSupport::Dsp::noise(44100, 1, 0.5f);
    const DelayTest::Stereo a = renderWith(0.0f, noise), b = renderWith(1.0f, noise);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Two silent renders would also be equal, so the output must be shown to hold sound.
    EXPECT_GT(DelayTest::peak(a.left), 0.01);
}

TEST(TalkBox, RendersAfterPrepareRepeat)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<TB> rig;
    rig.set(TB::vowelParameter, 0.45f);
    const std::vector<float> noise = TestSupport::Dsp::noise(22050, 2, 0.5f);
    rig.prepare();
    const DelayTest::Stereo first = rig.render(noise, noise);
    // The second prepare() has to clear everything the first render left behind. Any remainder
    // would break the exact equality below.
    rig.prepare();
    const DelayTest::Stereo second = rig.render(noise, noise);
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);
}

TEST(TalkBox, RateFamiliesSetRowsAndFormantScale)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        float rate;
        int32_t rows;
        float scale;
    };
    // The scale is the 44.1 kHz family rate over the actual one: 44100 / 48000 = 0.91875, and the
    // same for 88200 / 96000. Rows grow with the rate multiple, three for each: 3, 6 and 12.
    for (const Case& c : {Case{44100.0f, 3, 1.0f}, Case{48000.0f, 3, 0.91875f}, Case{88200.0f, 6, 1.0f},
                          Case{96000.0f, 6, 0.91875f}, Case{192000.0f, 12, 0.91875f}})
    {
        SCOPED_TRACE(c.rate);
        Rig<TB> rig(c.rate);
        rig.prepare();
        EXPECT_EQ(rig.effect.getStateRows(), c.rows);
        EXPECT_NEAR(rig.effect.getFormantScale(), c.scale, 1e-6f);
    }
}

TEST(TalkBox, MixAndVowelTexts)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<TB> rig;
    rig.set(TB::mixParameter, 0.5f);
    // Half mix gives 0.75 rather than 0.5, so the mix does not follow the parameter linearly.
    EXPECT_FLOAT_EQ(rig.effect.getMixTarget(), 0.75f);
    char text[8];
    const vqParameterType* type = TB::descriptors()[TB::vowelParameter].type;
    type->valueToText(text, sizeof text, 0.3f);
    EXPECT_STREQ(text, "AH");
    type->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "OO");
}

TEST(TalkBox, VowelTableStaysInItsRangesAndMeetsTheNamedRows)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    for (int r = 0; r < 42; ++r)
    {
        SCOPED_TRACE(r);
        // The first column is held to a positive range of its own, while the other twenty may take
        // either sign.
        EXPECT_GE(talkBoxVowels[r][0], 0.10f);
        EXPECT_LE(talkBoxVowels[r][0], 0.81f);
        for (int k = 1; k < 21; ++k)
        {
            EXPECT_GE(talkBoxVowels[r][k], -0.91f);
            EXPECT_LE(talkBoxVowels[r][k], 0.76f);
        }
        // A smooth path: neighbouring rows (41 leading back into 0) differ little.
        const int next = (r + 1) % 42;
        for (int k = 0; k < 21; ++k)
            EXPECT_LT(std::fabs(talkBoxVowels[next][k] - talkBoxVowels[r][k]), 0.2f) << k;
    }
    // Single entries from different rows and columns catch a shifted or swapped row, which the
    // range and smoothness checks could miss.
    EXPECT_FLOAT_EQ(talkBoxVowels[0][0], 0.1016f);
    EXPECT_FLOAT_EQ(talkBoxVowels[14][1], -0.6820f);
    EXPECT_FLOAT_EQ(talkBoxVowels[23][20], 0.0884f);
    EXPECT_FLOAT_EQ(talkBoxVowels[36][14], 0.5367f);
}

TEST(TalkBox, LfoSyncSwapsThisInstancesDescriptor)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<TB> a, b;
    TestSupport::Dsp::ObserverLog log;
    a.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    a.set(TB::lfoSyncParameter, 1.0f);
    // The second instance must keep its own type, so the change cannot be made in a descriptor
    // that both share.
    EXPECT_EQ(a.effect.getParameterDescriptor(TB::lfoRate)->type->getTypeCode(), vqParameterType::codeString);
    EXPECT_NE(b.effect.getParameterDescriptor(TB::lfoRate)->type->getTypeCode(), vqParameterType::codeString);
    // The observer must also be told that the rate's descriptor changed, because its type is now a
    // different one.
    EXPECT_TRUE(std::any_of(log.notifications.begin(), log.notifications.end(),
                            [](const TestSupport::Dsp::Notification& n)
                            { return n.kind == vqObserver::kindDescriptor && n.index == TB::lfoRate; }));
}
} // namespace
