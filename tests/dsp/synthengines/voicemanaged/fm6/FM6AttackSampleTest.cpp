// plume-sanitize: address
// The attack-sample layer: the list read once per process, loading and unloading by the
// "Sample" row, the voice cost, and a voice playing the sample against a model in doubles. Every
// test writes the same content into its own folder; the first engine's list is the process's.
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6ContentRig.h"

#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace FM6Testing;
using Duzar::Ruzave::FM6::AttackSampleList;
using Status = Duzar::Ruzave::FM6::AttackSampleSlot::Status;

// The tests drive the engine through its rows and notes and watch the option list, the number of
// holds on the loaded sample and the rendered sound. Content has to be written and the root sent
// before a "Sample" pick can load. A note started after that takes its own hold on the sample, so
// a later pick leaves a sounding voice alone. The model tests rebuild the expected output from the
// same frames.
constexpr int rowSampleLevel = 88, rowSampleMix1 = 89, rowSampleLooped = 437;

/** 16-bit frames of a decaying sine that starts at 0.25. */
std::vector<float> clickFrames()
{
    // The first frame is 0.25 and not zero, so the tests can find where the note starts by
    // skipping leading zeros.
    std::vector<float> v;
    for (int i = 0; i < 600; ++i)
        v.push_back(float((0.25 + 0.5 * std::sin(0.07 * i)) * std::exp(-i / 300.0)));
    return v;
}

void writeContent(FM6ContentRig& rig)
{
    rig.writeList("None|Click|Thump");
    rig.writeWav("Click", 16, clickFrames());
    // A damaged float file: a few values that are not numbers.
    std::vector<float> thump(2000, -0.5f);
    // Frame 4 stays a good -0.5 next to this one, which lets a test see that only the bad values
    // are replaced.
    thump[3] = std::nanf("");
    thump[700] = INFINITY;
    thump[701] = -INFINITY;
    rig.writeWav("Thump", 32, thump);
}

/** The sample alone: operators off, bus 1 fully left at full level. */
void sampleOnly(FM6ContentRig& rig)
{
    for (int k = 0; k < 4; ++k)
        rig.set(Row::firstOperatorEnabled + k, 0.0f);
    rig.set(Row::globalLevel, 1.0f);
    rig.set(3, 0.0f); // "Global Pan"
    rig.set(4, 0.0f); // "Bus1 Pan"
    rig.set(rowSampleLevel, 1.0f);
    rig.set(rowSampleMix1, 1.0f);
}

// The 2 is the last index of None, Click and Thump; a longer list in writeContent needs a new
// number here.
float sampleOption(int index)
{
    return option(index, 2);
}

TEST(FM6AttackSample, TheListGivesTheOptionsAndTheRowLoadsAndUnloads)
{
    FM6ContentRig rig;
    writeContent(rig);
    Engine& e = rig.fm();
    EXPECT_EQ(e.voiceCost, 8);
    rig.sendRoot();
    int32_t count = 0;
    const char* const* options = e.getParameterDescriptor(Row::sample)->type->getOptions(&count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(options[1], "Click");
    EXPECT_STREQ(options[2], "Thump");
    EXPECT_EQ(AttackSampleList::optionCount(), 3);

    rig.set(Row::sample, sampleOption(1));
    EXPECT_EQ(e.getLoadedAttackIndex(), 1);
    EXPECT_EQ(e.attackSample().lastStatus(), Status::loaded);
    EXPECT_TRUE(e.attackSample().hasSample());
    EXPECT_EQ(e.voiceCost, 8 + 4);
    // An unlooped sample leaves "Sample Looped" off and "Sample Decay/Release" saying "OFF" at full.
    EXPECT_LT(e.getParameter(rowSampleLooped), 0.5f);
    char text[32] = {};
    e.getParameterDescriptor(Row::sampleDecay)->type->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "OFF");

    // Value 0 picks None, a plain unload and not an error, so the status is none and the 4 added
    // to the voice cost comes off again.
    rig.set(Row::sample, 0.0f);
    EXPECT_FALSE(e.attackSample().hasSample());
    EXPECT_EQ(e.attackSample().lastStatus(), Status::none);
    EXPECT_EQ(e.voiceCost, 8);
}

TEST(FM6AttackSample, ASecondEngineKeepsTheFirstList)
{
    FM6ContentRig first;
    writeContent(first);
    first.sendRoot();
    FM6ContentRig second;
    // Four entries against the three already shared: a count of 3 shows that this list is ignored.
    // Only the list is shared; the root stays each engine's own.
    second.writeList("None|Other|Names|Here");
    second.sendRoot();
    int32_t count = 0;
    const char* const* options = second.fm().getParameterDescriptor(Row::sample)->type->getOptions(&count);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(options[1], "Click");
    EXPECT_EQ(second.fm().getContentRoot(), second.root());
}

TEST(FM6AttackSample, ARequestWaitsForTheContentRootAndResetLoadsIt)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot(); // the list may already be the process's: this fills nothing then
    FM6ContentRig late;
    writeContent(late);
    // The row is set while there is no root, so the index stays 0. The pick is kept, and after
    // sendRoot() and reset() entry 2 is loaded without setting the row again.
    late.set(Row::sample, sampleOption(2));
    EXPECT_EQ(late.fm().getLoadedAttackIndex(), 0) << "no content folder yet";
    late.sendRoot();
    late.fm().reset();
    EXPECT_EQ(late.fm().getLoadedAttackIndex(), 2);
    EXPECT_TRUE(late.fm().attackSample().hasSample());
}

TEST(FM6AttackSample, AVoicePlaysTheSampleAtItsRootKeyAsTheModelSays)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot();
    sampleOnly(rig);
    rig.set(Row::sample, sampleOption(1));
    ASSERT_TRUE(rig.fm().attackSample().hasSample());
    rig.harness.noteOn(60, 127);
    // 1024 samples cover 1024 * 0.91875 = 940 frames, past the end of the 600, so the silence
    // after the sample is checked too.
    const auto out = rig.harness.render(1024);

    // The 16-bit frames as the file holds them, read at 44100 / 48000 frames a sample and sent
    // at gain 6 (full level, volume 6) to the left.
    const std::vector<float> source = clickFrames();
    std::vector<double> frames;
    // The file's values are scaled by 32767 but read back over 32768. For the first frame 0.25 *
    // 32767 = 8191.75 rounds to 8192, which reads as exactly 0.25, so the first output is 6 * 0.25
    // = 1.5.
    for (float x : source)
        frames.push_back(double(std::lround(x * 32767.0f)) / 32768.0);
    size_t start = 0;
    while (start < out.left.size() && out.left[start] == 0.0f)
        ++start;
    ASSERT_LT(start, 8u);
    const double step = 44100.0 / 48000.0;
    double worst = 0.0;
    for (size_t n = 0; start + n < out.left.size(); ++n)
    {
        // Sample 1 reads at 0.91875, between frames 0 and 1. The last sample with a frame on both
        // sides is n = 651, at about 598.1; from n = 652 on the position is past 599 and the model
        // gives 0.
        const double pos = double(n) * step;
        const size_t i = size_t(pos);
        // Between the last two frames the reader would need the one after the last: it stops.
        const double expected =
            i + 1 < frames.size() ? frames[i] + (frames[i + 1] - frames[i]) * (pos - double(i)) : 0.0;
        worst = std::max(worst, std::abs(6.0 * expected - double(out.left[start + n])));
        ASSERT_EQ(out.right[start + n], 0.0f);
    }
    EXPECT_NEAR(out.left[start], 6.0 * frames[0], 1e-6) << "the first frame exactly";
    EXPECT_LT(worst, 1e-4);
}

TEST(FM6AttackSample, VelocityClosesTheLowPassAndTheDecayRampsTheLevel)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot();
    sampleOnly(rig);
    rig.set(Row::sample, sampleOption(1));
    rig.set(Row::sampleVelocity, 1.0f);
    rig.set(Row::sampleDecay, 0.05f);
    rig.harness.noteOn(60, 64);
    const auto out = rig.harness.render(1024);

    const std::vector<float> source = clickFrames();
    std::vector<double> frames;
    for (float x : source)
        frames.push_back(double(std::lround(x * 32767.0f)) / 32768.0);
    const double v = 64.0 / 127.0;
    // A one-pole low-pass that opens as velocity rises: at 64, v is about 0.504, F about 11.8 and
    // g about 0.078. At 127, F is 0, g is 1 and the input passes unchanged.
    const double F = (1.0 - v) * (1.0 - v) * 0.001 * 48000.0, g = 1.0 / (F + 1.0);
    // The row value is squared: 10 + 4990 * 0.0025 = 22.475 ms, or 1078 samples once the fraction
    // is cut.
    const double decayMs = 10.0 + 4990.0 * 0.05 * 0.05;
    const int64_t countdown = int64_t(decayMs * 48000.0 * 0.001);
    size_t start = 0;
    while (start < out.left.size() && out.left[start] == 0.0f)
        ++start;
    double y = 0.0, worst = 0.0;
    // Stopping at 600 keeps the comparison inside both the 1078-sample ramp and the 652 samples
    // the frames last.
    for (size_t n = 0; start + n < out.left.size() && n < 600; ++n)
    {
        const double pos = double(n) * 44100.0 / 48000.0;
        const size_t i = size_t(pos);
        const double x =
            i + 1 < frames.size() ? frames[i] + (frames[i + 1] - frames[i]) * (pos - double(i)) : 0.0;
        // The level scales the filter's output and stays out of its state. It starts at 1 and
        // reaches one half at n = 539.
        y = (F * y + x) * g;
        const double level = double(countdown - int64_t(n)) / double(countdown);
        worst = std::max(worst, std::abs(6.0 * y * level - double(out.left[start + n])));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(FM6AttackSample, ASoundingVoiceKeepsItsSampleAfterASwap)
{
    // Both rigs play the same note and only one gets the swap, so equal output afterwards shows
    // that the swap left the voice alone.
    FM6ContentRig rig, unswapped;
    for (FM6ContentRig* r : {&rig, &unswapped})
    {
        writeContent(*r);
        r->sendRoot();
        sampleOnly(*r);
        r->set(Row::sample, sampleOption(1));
        r->harness.noteOn(60, 127);
        r->harness.render(64);
    }
    // This bare pointer holds no reference. After the swap it can be read only because the voice
    // still holds the click.
    const Duzar::Ruzave::Sample* click = FM6Voice::of(rig.fm().getFirstVoice()).attack.player.sample;
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->getReferenceCount(), 2) << "the engine's and the voice's";
    rig.set(Row::sample, sampleOption(2));
    EXPECT_EQ(FM6Voice::of(rig.fm().getFirstVoice()).attack.player.sample, click);
    EXPECT_EQ(click->getReferenceCount(), 1) << "the voice's alone";
    EXPECT_EQ(rig.harness.render(256).left, unswapped.harness.render(256).left) << "still the click";

    rig.harness.noteOn(62, 127);
    rig.harness.render(64);
    // The newest voice comes first, so this is the note on 62; its 2000 frames mark the sample as
    // Thump.
    const auto* newest = FM6Voice::of(rig.fm().getFirstVoice()).attack.player.sample;
    EXPECT_NE(newest, click);
    EXPECT_EQ(newest->frames, 2000);
}

TEST(FM6AttackSample, AVoiceLetsItsSampleGoWhenItEndsOrIsReleasedAtOnce)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot();
    sampleOnly(rig);
    rig.set(Row::sample, sampleOption(2));
    // acquire() with releaseUse() right after leaves a pointer to look through and adds nothing to
    // the count: the 3 below is the engine and two voices.
    Duzar::Ruzave::Sample* thump = rig.fm().attackSample().acquire();
    rig.fm().attackSample().releaseUse();
    rig.harness.noteOn(60, 127);
    rig.harness.noteOn(64, 127);
    rig.harness.render(64);
    EXPECT_EQ(thump->getReferenceCount(), 3);
    // At key 60 the frames last about 2176 samples and key 64 reads them faster, so 4096 is enough
    // for both.
    rig.harness.render(4096); // 2000 frames: both samples end and let go
    EXPECT_EQ(thump->getReferenceCount(), 1);
    EXPECT_NE(rig.fm().getFirstVoice(), nullptr) << "the keys still hold the voices";
    rig.harness.noteOff(60);
    rig.harness.noteOff(64);
    rig.harness.render(2 * 48000);
    EXPECT_EQ(rig.fm().getFirstVoice(), nullptr);
    rig.harness.noteOn(60, 127);
    rig.harness.render(64);
    // The voice is only 64 samples into Thump, so the count can fall to 1 only by its release, not
    // by the sample ending.
    rig.set(Row::polyphony, option(3, 8)); // a new voice limit releases every voice at once
    rig.harness.render(64);
    EXPECT_EQ(thump->getReferenceCount(), 1);

    // The patch taking a voice back itself.
    rig.harness.noteOn(60, 127);
    rig.harness.render(64);
    EXPECT_EQ(thump->getReferenceCount(), 2);
    TarnVoice* voice = rig.fm().getFirstVoice();
    float declick[2] = {0.0f, 0.0f};
    // The engine gives the voice up before the pool gets it back; after both steps the voice's
    // hold on Thump must be gone.
    rig.fm().freeVoice(voice, declick);
    rig.harness.voicePool()->returnVoice(voice);
    EXPECT_EQ(thump->getReferenceCount(), 1);
}

TEST(FM6AttackSample, FloatValuesThatAreNoNumbersReadAsSilence)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot();
    sampleOnly(rig);
    rig.set(Row::sample, sampleOption(2));
    Duzar::Ruzave::Sample* s = rig.fm().attackSample().acquire();
    rig.fm().attackSample().releaseUse();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->format, 32);
    const float* f = s->getFloats();
    EXPECT_EQ(f[3], 0.0f);
    EXPECT_EQ(f[700], 0.0f);
    EXPECT_EQ(f[4], -0.5f);
    for (int i = 0; i < s->frames; ++i)
        ASSERT_TRUE(std::isfinite(f[i])) << i;
    rig.harness.noteOn(60, 127);
    const auto out = rig.harness.render(2048);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(FM6AttackSample, NotesWithExtremePitchAndVelocityStayFinite)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot();
    rig.set(Row::sample, sampleOption(1));
    rig.set(Row::sampleVelocity, 1.0f);
    rig.set(Row::sampleTranspose, 1.0f);
    rig.harness.pitchBend(1.0f, 0, 48, 48);
    // Velocity 1 filters hardest, with F about 47.2, and 127 gives F = 0. The keys are the two
    // ends of the range, under full bend and transpose.
    for (int key : {0, 127})
        for (int velocity : {1, 127})
            rig.harness.noteOn(key, velocity);
    const auto out = rig.harness.render(4096);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
}
} // namespace

namespace
{
TEST(FM6AttackSample, SoakWithEffectsInEverySlotAndASampleLoaded)
{
    FM6ContentRig rig;
    writeContent(rig);
    rig.sendRoot();
    const int types[5] = {1, 5, 11, 25, 7};
    for (int n = 0; n < 5; ++n)
        rig.set(Row::firstEffect + n, option(types[n], 27));
    rig.set(Row::sample, sampleOption(1));
    ASSERT_TRUE(rig.fm().attackSample().hasSample());
    const auto report = rig.harness.soakVoiceManaged(4.0, 116);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.voicesStarted, 10);
    // Each started voice must end and go back to the pool; one left over could also keep its hold
    // on a sample and upset the last check.
    EXPECT_EQ(report.voicesStarted, report.voicesEnded);
    EXPECT_EQ(report.poolActiveAfter, 0);
    // Whatever sample the writes left loaded, only the engine holds it now.
    Duzar::Ruzave::Sample* s = rig.fm().attackSample().acquire();
    rig.fm().attackSample().releaseUse();
    // The soak may end with no sample loaded, and then there is no count to check.
    if (s != nullptr)
    {
        EXPECT_EQ(s->getReferenceCount(), 1);
    }
}
} // namespace
