// plume-sanitize: address
#include "TarnSynthTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace VoiceUserTests;

namespace
{
constexpr double lnSemitone = 0.057762265;

float keyValue(int key)
{
    return float(key) / 127.0f;
}

TEST(TarnSynthNotes, MonoLegatoMovesOneVoiceBetweenHeldKeys)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    rig.part->setOwn(TarnSynth::pLegato, 1.0f);
    EXPECT_TRUE(rig.note(60, 100));
    EXPECT_TRUE(rig.note(64, 100));
    ASSERT_EQ(rig.part->started.size(), 1u);
    ASSERT_EQ(rig.part->voices().size(), 1u);
    EXPECT_EQ(rig.part->voices()[0]->key, 64);
    rig.off(64);
    EXPECT_EQ(rig.part->started.size(), 1u);
    EXPECT_EQ(rig.part->voices()[0]->key, 60);
    EXPECT_EQ(rig.part->voices()[0]->state, 4);
    rig.off(60);
    EXPECT_EQ(rig.part->voices()[0]->state, 1);
}

TEST(TarnSynthNotes, MonoWithoutLegatoRestartsTheRemainingKeyWithGlide)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    rig.part->setOwn(TarnSynth::pGlideMode, 0.5f); // Legato
    rig.note(60, 100);
    rig.note(64, 100);
    ASSERT_EQ(rig.part->started.size(), 2u);
    EXPECT_FALSE(rig.part->started[0].glide);
    EXPECT_TRUE(rig.part->started[1].glide);
    rig.off(64);
    ASSERT_EQ(rig.part->started.size(), 3u);
    EXPECT_EQ(rig.part->started[2].key, 60);
    EXPECT_TRUE(rig.part->started[2].glide);
    const auto voices = rig.part->voices();
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[0]->state, 4);
    EXPECT_EQ(voices[1]->state, 0) << "the released top key's voice goes fast";
}

TEST(TarnSynthNotes, LowestPriorityRemembersAHigherKeyWithoutSounding)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    rig.part->setOwn(TarnSynth::pMonoMode, 2.0f / 3.0f);
    EXPECT_TRUE(rig.note(60, 100));
    EXPECT_FALSE(rig.note(64, 100));
    EXPECT_EQ(rig.part->getNoteStack().size(), 2);
    EXPECT_EQ(rig.part->started.size(), 1u);
}

TEST(TarnSynthNotes, PedalsAndReleaseKinds)
{
    struct Case
    {
        const char* name;
        std::function<void(PartRig&)> play;
        std::vector<int> states; // newest first
        float releaseVelocity;   // of the newest voice
    };
    const std::vector<Case> cases = {
        {"key poly 1 cuts the older voice of the key",
         [](PartRig& r)
         {
             r.part->setOwn(TarnSynth::pKeyPoly, 0.25f);
             r.note(60, 100);
             r.note(60, 100);
         },
         {4, 0},
         0.5f},
        {"sustain holds, pedal up releases with -2/126",
         [](PartRig& r)
         {
             r.cc(64, 127);
             r.note(60, 100);
             r.off(60);
             EXPECT_EQ(r.part->voices()[0]->state, 2);
             r.cc(64, 0);
         },
         {1},
         -2.0f / 126.0f},
        {"sostenuto keeps only the key held when pressed",
         [](PartRig& r)
         {
             r.note(60, 100);
             r.cc(66, 127);
             r.note(64, 100);
             r.off(64);
             r.off(60);
         },
         {1, 3},
         63.0f / 126.0f},
        {"note-on velocity 0 releases with -2/126",
         [](PartRig& r)
         {
             r.note(60, 100);
             r.note(60, 0);
         },
         {1},
         -2.0f / 126.0f},
        {"note-off velocity byte 128 is fast",
         [](PartRig& r)
         {
             r.note(60, 100);
             r.off(60, 128);
         },
         {0},
         0.5f},
        {"all notes off keeps the note stack",
         [](PartRig& r)
         {
             r.note(60, 100);
             r.cc(123, 0);
             EXPECT_EQ(r.part->getNoteStack().size(), 1);
         },
         {1},
         -2.0f / 126.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PartRig rig;
        c.play(rig);
        const auto voices = rig.part->voices();
        ASSERT_EQ(voices.size(), c.states.size());
        for (size_t i = 0; i < voices.size(); ++i)
            EXPECT_EQ(voices[i]->state, c.states[i]) << i;
        EXPECT_FLOAT_EQ(TarnSynth::synthVoice(voices[0])->releaseVelocity, c.releaseVelocity);
    }
}

TEST(TarnSynthNotes, KeyZoneFadeScalesTheNoteGain)
{
    PartRig rig;
    rig.part->setOwn(1, keyValue(60));
    rig.part->setOwn(2, 10.0f / 127.0f);
    struct Case
    {
        int key;
        bool starts;
        float gain;
    };
    for (const Case c :
         {Case{59, false, 0.0f}, Case{60, true, 1.0f / 11.0f}, Case{70, true, 1.0f}, Case{100, true, 1.0f}})
    {
        SCOPED_TRACE(c.key);
        rig.part->started.clear();
        EXPECT_EQ(rig.note(c.key, 100), c.starts);
        if (c.starts)
        {
            ASSERT_EQ(rig.part->started.size(), 1u);
            EXPECT_NEAR(rig.part->started[0].gain, c.gain, 1e-6);
        }
    }
}

TEST(TarnSynthValues, PitchAndCutoffFromTheirParameters)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pOctave, 5.0f / 8.0f);
    rig.part->setOwn(TarnSynth::pSemitones, 10.0f / 24.0f);
    rig.part->setOwn(TarnSynth::pCents, 0.5f + 0.5f * std::sqrt(0.5f)); // +50 cents on the squared law
    rig.part->setOwn(TarnSynth::pPitchKeytrack, 0.5f);                  // 100 %
    EXPECT_NEAR(rig.part->getPartPitchOffset(), lnSemitone * 10.5, 1e-5);

    rig.part->setOwn(TarnSynth::pCutoff, 1.0f);
    rig.part->setOwn(TarnSynth::pFilterKeytrack, 0.0f);
    const double hz = std::exp(double(rig.part->getCutoff())) * 48000.0 / (2.0 * M_PI);
    EXPECT_NEAR(hz, 20.0 * std::exp(7.6), 1.0);
    EXPECT_NEAR(hz, 40000.0, 500.0);
}

TEST(TarnSynthValues, ResetControllersKeepsBreathCc3AndFoot)
{
    PartRig rig;
    for (int cc : {1, 2, 3, 4, 11})
        rig.cc(cc, 64);
    rig.note(60, 100);
    rig.cc(64, 127);
    rig.off(60);
    rig.cc(121, 0);
    for (int cc : {2, 3, 4})
        EXPECT_NEAR(rig.part->getControllerValue(cc), 64.0f / 127.0f, 1e-6) << cc;
    EXPECT_EQ(rig.part->getControllerValue(1), 0.0f);
    EXPECT_EQ(rig.part->getControllerValue(11), 1.0f);
    EXPECT_EQ(rig.part->voices()[0]->state, 1) << "the sustained voice is released";
}

TEST(TarnSynthValues, DescriptorsAndWritesStayInsideTheInstance)
{
    PartRig a, b;
    const auto* da = a.part->getParameterDescriptor(TarnSynth::pDelay);
    a.part->setOwn(TarnSynth::pDelaySync, 1.0f);
    const auto* synced = a.part->getParameterDescriptor(TarnSynth::pDelay)->type;
    const auto* plain = b.part->getParameterDescriptor(TarnSynth::pDelay)->type;
    EXPECT_NE(synced, plain) << "retyping one instance leaves the other alone";
    EXPECT_STREQ(da->id, "Delay");
    EXPECT_EQ(a.part->getParameterDescriptor(TarnSynth::ownCount), nullptr);
    EXPECT_EQ(a.part->getParameterDescriptor(-1), nullptr);
    a.part->setOwn(TarnSynth::pLevel, 3.0f);
    EXPECT_EQ(a.part->getParameter(TarnSynth::pLevel), 1.0f);
    EXPECT_EQ(a.part->getParameterCount(0), TarnSynth::ownVisible);
}

TEST(TarnSynthValues, SettingsCommandRecompilesEveryVoicesRoutes)
{
    PartRig rig;
    rig.note(60, 100);
    rig.part->runVoices(64);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    const int before = v->routingVersionSeen;
    TarnPartSettings settings;
    EXPECT_TRUE(rig.part->handleCommand(TarnPatch::commandSettings, sizeof settings, &settings));
    rig.part->runVoices(64);
    EXPECT_NE(v->routingVersionSeen, before);
    EXPECT_EQ(v->routingVersionSeen, rig.part->getMatrix().version);
}

TEST(TarnSynthVoice, PitchRatioGainsAndPan)
{
    struct Case
    {
        float pan;
        float left, right; // share of gain × amplifier envelope
    };
    for (const Case c : {Case{0.5f, 0.5f, 0.5f}, Case{0.0f, 0.707107f, 0.0f}, Case{1.0f, 0.0f, 0.707107f}})
    {
        SCOPED_TRACE(c.pan);
        PartRig rig;
        rig.part->setOwn(TarnSynth::pPan, c.pan);
        rig.part->setOwn(TarnSynth::pAmpEnvFirst + 1, 0.0f); // no attack
        rig.part->prepare(rig.stream.get());
        rig.note(60, 127);
        TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
        v->pitchBase = 0.25f;
        rig.part->runVoices(1);
        EXPECT_NEAR(v->pitch, std::exp(0.25), 1e-6);
        EXPECT_EQ(v->keyCell, 0.0f);
        const float g = v->ampEnvOut * v->gain;
        EXPECT_NEAR(v->leftGain + 32.0f * v->leftStep, c.left * g, 1e-5);
        EXPECT_NEAR(v->rightGain + 32.0f * v->rightStep, c.right * g, 1e-5);
    }
}

TEST(TarnSynthVoice, WheelRowAddsDepthTimesWheelToCutoff)
{
    PartRig rig;
    const int row = TarnSynth::pMatrixFirst;
    rig.part->setOwn(row + 0, 10.0f / 32.0f); // Mod Wheel
    rig.part->setOwn(row + 3, 3.0f / 18.0f);  // Cutoff
    rig.part->setOwn(row + 4, 0.75f);         // depth
    rig.part->setOwn(TarnSynth::pFilterKeytrack, 0.0f);
    rig.cc(1, 127);
    rig.part->prepare(rig.stream.get());
    rig.cc(1, 127);
    for (int i = 0; i < 100; ++i)
        rig.part->process(nullptr, nullptr, 512, nullptr, 0);
    rig.note(60, 127);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    rig.part->runVoices(1);
    const double depth = double(rig.part->getMatrix().rows[0].depth);
    const double expected =
        v->velocityCutoff + v->partCutoff + v->filterEnvOut * v->partEnvDepth + depth * 1.0;
    EXPECT_NEAR(std::log(v->cutoff), expected, 1e-4);
    EXPECT_NE(depth, 0.0);
}

TEST(TarnSynthVoice, NullDestinationRowWritesTheScratchCell)
{
    PartRig rig;
    const int row = TarnSynth::pMatrixFirst;
    rig.part->setOwn(row + 0, 30.0f / 32.0f); // Constant
    // A code past the destination list, as an engine without custom destinations may meet.
    rig.part->getMatrix().rows[0].destination = 25;
    rig.part->getMatrix().activeRows = 1;
    ++rig.part->getMatrix().version;
    rig.note(60, 100);
    rig.part->runVoices(256);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    EXPECT_EQ(v->routes[2].out, &v->scratch);
}

} // namespace
