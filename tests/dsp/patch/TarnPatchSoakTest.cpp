// plume-libs: plume_fixtures_dsp_patch_voices
// Ten seconds of random MIDI, controllers, knob moves and mutes into a patch of tone engines:
// nothing but finite samples comes out, and once every note is released every voice is back.
#include "tests/dsp/patch/PatchRig.h"
#include "tests/dsp/patch/voices/VoiceTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// The flag is static to the function, so the class is registered once per process, however often
// the soak is run in it.
void registerTone()
{
    static std::once_flag once;
    std::call_once(once,
                   [] {
                       TarnClassRegistry::registerClass("TestTone", &createTarnObject<VoiceTests::ToneEngine>,
                                                        kindInstrument);
                   });
}

bool finite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

TEST(TarnPatchSoak, RandomMidiControllersAndKnobsLeaveNoVoiceBehind)
{
    registerTone();
    StreamPatchRig rig(512);
    ASSERT_TRUE(load(
        rig.patch, partsDocument({"TestTone", "TestTone", "TestRouter", "TestTone", "TestConstantEffect"})));
    rig.patch.prepare(rig.stream.get());
    rig.patch.setParameter(39, patchStep(rig.patch, 39, 10));
    rig.patch.setMpeZone(false, 5);
    // Six sources share five parts: s % 5 puts knob 5 back on part 0, whose mute then has two
    // knobs driving it.
    for (int32_t s = 0; s < 6; ++s)
    {
        rig.patch.addAssignment(sourceCC, s, -1, 3, s == 2 ? assignRelative : assignDirect, 0.2f, 0.8f,
                                nullptr);
        rig.patch.addAssignment(sourceKnob, s, s % 5, TarnAssignment::parameterMute, assignSwitch, 0.0f, 1.0f,
                                nullptr);
        rig.patch.addAssignment(sourceCC, 10 + s, 4, 0, assignToggle, 0.0f, 0.5f, nullptr);
    }

    // The fixed seed gives the same run each time with the same build, so a failing block number
    // can be reached again.
    std::mt19937 random(95);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Integer division: 480000 / 512 gives 937 whole blocks.
    const int blocks = 48000 * 10 / 512;
    int32_t mostVoices = 0;
    float loudest = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        for (int m = pick(0, 6); m > 0; --m)
        {
            // The status runs from 0x80 to 0xEF, so no system message is sent; picks of 1 and 3,
            // for example, give 0x93.
            const uint8_t status = uint8_t(0x80 + 16 * pick(0, 6) + pick(0, 15));
            const uint8_t message[6] = {0x70,
                                        status,
                                        uint8_t(pick(0, 127)),
                                        uint8_t(pick(0, 127)),
                                        uint8_t(pick(0, 127)),
                                        uint8_t(pick(0, 127))};
            // One message in four goes in whole, with the 0x70 prefix and the two note-id bytes.
            // The others start one byte later, at the status, as plain MIDI.
            rig.patch.handleMidiMessage(pick(0, 3) == 0 ? message : message + 1, 0);
        }
        // Numbers from -2 to 140 overrun the controller range 0 to 127 at both ends on purpose.
        if (pick(0, 3) == 0) rig.patch.handleController(pick(-2, 140), float(pick(0, 127)) / 127.0f);
        if (pick(0, 7) == 0) rig.patch.setParameter(41 + pick(0, 5), float(pick(0, 100)) / 100.0f);
        if (pick(0, 31) == 0)
            rig.patch.setPartParameterByIndex(pick(0, 4), TarnAssignment::parameterSolo, pick(0, 1));
        if (pick(0, 63) == 0) rig.patch.reset();
        rig.render(512);
        ASSERT_TRUE(finite(rig.host[0]) && finite(rig.host[1])) << "block " << b;
        mostVoices = std::max(mostVoices, rig.patch.getActiveVoiceCount());
        for (float x : rig.host[0])
            loudest = std::max(loudest, std::fabs(x));
    }

    // A muted part is skipped by the block processing, so voices held in it could not run out
    // during the final blocks.
    for (int32_t p = 0; p < rig.patch.getPartCount(); ++p)
    {
        rig.patch.setPartParameterByIndex(p, TarnAssignment::parameterMute, 0.0f);
        rig.patch.setPartParameterByIndex(p, TarnAssignment::parameterSolo, 0.0f);
    }
    rig.patch.reset();
    // The random notes were never paired with their releases, so all 16 * 128 keys get a note-off.
    for (uint8_t ch = 0; ch < 16; ++ch)
        for (uint8_t k = 0; k < 128; ++k)
        {
            const uint8_t off[3] = {uint8_t(0x80 + ch), k, 0};
            rig.patch.handleMidiMessage(off, 0);
        }
    // 200 blocks of 512 are 102400 frames, about two seconds at 48000, for the releases to end.
    for (int b = 0; b < 200; ++b)
        rig.render(512);
    // Without these two checks a patch that never sounded would pass the voice checks below.
    EXPECT_GT(mostVoices, 3) << "the engines played";
    EXPECT_GT(loudest, 0.01f);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.patch.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.patch.getFirstActiveVoice(), nullptr);
}
} // namespace
