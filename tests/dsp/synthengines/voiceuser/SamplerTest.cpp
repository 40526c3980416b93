// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/support/TempFolder.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Shared by the stream and the WAV files, so a zone played at its root moves one file frame per
// output sample.
constexpr int rate = 48000;

/** A patch with a content manager and a pool sized for the Sampler's voices, one Sampler in it,
    and WAV files written into a temporary folder. */
struct SamplerRig
{
    // The patch is prepared before the Sampler is built on it, and the output buffers match the
    // stream's block of 512 frames.
    SamplerRig() : pool(Sampler::voiceSize, 32), patch(nullptr, stream.get(), &manager, &pool, nullptr)
    {
        patch.prepare(stream.get());
        sampler = std::make_unique<Sampler>(&patch, stream.get());
        left.assign(512, 0.0f);
        right.assign(512, 0.0f);
    }
    // The writer takes integers for 16 bits and floats for 24 and 32, so only the 16-bit branch
    // scales, by 32767: 0.5 becomes 16384. The file is closed before its path is returned, because
    // callers load it at once.
    std::string writeWav(const std::string& name, int bits, const std::vector<float>& mono)
    {
        const std::string path = (folder.path() / name).string();
        WavFileWriter w;
        EXPECT_TRUE(w.open(path.c_str(), rate, bits, 1));
        if (bits == 16)
        {
            std::vector<int16_t> v;
            for (float x : mono)
                v.push_back(int16_t(std::lround(x * 32767.0f)));
            w.writeData16(v.data(), int64_t(v.size()));
        }
        else if (bits == 24)
            w.writeData24(mono.data(), int64_t(mono.size()));
        else
            w.writeData32(mono.data(), int64_t(mono.size()));
        w.close();
        return path;
    }
    bool load(const std::string& path)
    {
        // The size counts the terminating zero of the path. The cast only satisfies the command's
        // non-const pointer.
        return sampler->handleCommand(Sampler::contentIndex, int64_t(path.size() + 1),
                                      const_cast<char*>(path.c_str()));
    }
    bool note(int key, int velocity)
    {
        const uint8_t m[3] = {0x90, uint8_t(key), uint8_t(velocity)};
        return sampler->handleMidiMessage(m, 0);
    }
    /** The library's own note event, with a whole-semitone key offset. */
    bool libraryNote(int key, int velocity, int32_t keyOffset)
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = uint8_t(key);
        e.value = uint8_t(velocity);
        // The offset is copied as a raw 32-bit integer into bytes 8 to 11 of the event; memcpy
        // avoids writing through a pointer of another type.
        std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &keyOffset, sizeof keyOffset);
        e.gain = 1.0f;
        return sampler->handleMidiMessage(e.bytes(), 0);
    }
    void block()
    {
        // Cleared before each call, so a block in which the engine writes nothing reads as silence
        // and not as the block before.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = 2;
        sampler->process(nullptr, outs, 512, &flags, 0);
    }
    std::string writeText(const std::string& name, const std::string& text)
    {
        const std::string path = (folder.path() / name).string();
        // Binary mode keeps each line end a single byte on every platform. The temporary stream
        // closes at the end of the statement, so the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    /** A fresh Sampler on path playing key for blocks blocks, filter keytrack off: its left
        channel. */
    std::vector<float> play(const std::string& path, int key, int blocks = 2)
    {
        // The new Sampler is built before the assignment destroys the old one, so for a moment
        // both exist in the patch. A fresh one keeps voices and parameters of an earlier call out
        // of the result.
        sampler = std::make_unique<Sampler>(&patch, stream.get());
        EXPECT_TRUE(load(path));
        // The same filter at every key.
        own(TarnSynth::pFilterKeytrack, 0.0f);
        // The note follows the parameter write, so its first block already runs with the fixed
        // filter. With 0 blocks the function returns right after the note, before anything is
        // rendered.
        note(key, 127);
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            block();
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    }
    /** Sets own parameter p of the generic part. */
    void own(int p, float x) { sampler->setParameter(Sampler::visible + p, x); }

    // The order of declaration matters: the patch is given pointers to the stream, the manager and
    // the pool, so they are built before it. Destruction runs backwards, so the Sampler goes
    // first, while the patch and the pool it was built on still exist.
    TestSupport::TempFolder folder;
    TestSupport::Dsp::StreamDescription stream{float(rate), 512};
    content manager;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<Sampler> sampler;
    std::vector<float> left, right;
};

// The cycles are spread over the whole length, so the frequency depends on both arguments: 480
// cycles in 48000 frames are 480 Hz at this rate. The peak is 0.5.
std::vector<float> sine(int frames, double cycles)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * cycles * i / frames));
    return v;
}

TEST(Sampler, ContentLoadsOnceAndAFailedLoadKeepsPlaying)
{
    SamplerRig rig;
    const std::string good = rig.writeWav("a.wav", 16, sine(1000, 4));
    EXPECT_TRUE(rig.load(good));
    SampleMap* first = rig.sampler->getContent();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(rig.load(good));
    EXPECT_EQ(rig.sampler->getContent(), first) << "the same path loads nothing";
    // The path names a file that does not exist yet. Both attempts must fail and leave the playing
    // map in place; once the file is written, the same path has to load.
    const std::string missing = (rig.folder.path() / "later.wav").string();
    EXPECT_FALSE(rig.load(missing));
    EXPECT_EQ(rig.sampler->getContent(), first);
    EXPECT_FALSE(rig.load(missing)) << "a failed path is tried again, not remembered";
    rig.writeWav("later.wav", 16, sine(1000, 4));
    EXPECT_TRUE(rig.load(missing));
    EXPECT_NE(rig.sampler->getContent(), first);
    size_t size = 0;
    EXPECT_NE(rig.sampler->getProperty(Sampler::contentIndex, &size), nullptr);
    // More than one byte, so the property is more than the terminating zero of an empty path.
    EXPECT_GT(size, 1u);
}

TEST(Sampler, BitDepthsPlayAlike)
{
    std::vector<std::vector<float>> renders;
    for (int bits : {16, 24, 32})
    {
        SCOPED_TRACE(bits);
        SamplerRig rig;
        rig.own(TarnSynth::pAmpEnvFirst + 1, 0.0f);
        ASSERT_TRUE(rig.load(rig.writeWav("s.wav", bits, sine(4000, 20))));
        ASSERT_TRUE(rig.note(60, 127));
        rig.block();
        renders.push_back(rig.left);
        // Three silent renders would agree perfectly, so each must carry some energy before they
        // are compared.
        double energy = 0;
        for (float x : rig.left)
            energy += x * x;
        EXPECT_GT(energy, 1e-3);
    }
    // The 16-bit render is the reference. One 16-bit step is about 3e-5, so the tolerance covers
    // the rounding and the 32767 scaling of that file, but not a wrong scale for the wider
    // formats.
    for (size_t i = 0; i < renders[0].size(); ++i)
    {
        ASSERT_NEAR(renders[1][i], renders[0][i], 2e-4) << i;
        ASSERT_NEAR(renders[2][i], renders[0][i], 2e-4) << i;
    }
}

TEST(Sampler, NoContentOrNoZoneStartsNothingAudible)
{
    SamplerRig rig;
    // Without content the message still counts as handled, yet no voice starts. The same note
    // takes one voice once a file is loaded.
    EXPECT_TRUE(rig.note(60, 100));
    EXPECT_EQ(rig.sampler->getActiveVoiceCount(), 0);
    ASSERT_TRUE(rig.load(rig.writeWav("s.wav", 16, sine(1000, 4))));
    rig.note(60, 100);
    EXPECT_EQ(rig.sampler->getActiveVoiceCount(), 1);
}

TEST(Sampler, RetiredContentWaitsForItsVoices)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(rig.writeWav("a.wav", 16, sine(48000, 100))));
    SampleMap* first = rig.sampler->getContent();
    // This extra reference keeps the map alive after the Sampler and its voice let go, so its
    // count can still be read at the end.
    first->addRef(); // the test's own look at it
    rig.note(60, 100);
    ASSERT_TRUE(rig.load(rig.writeWav("b.wav", 16, sine(48000, 100))));
    // Taken after the second load, so it includes whatever the sounding voice and the retirement
    // still hold. The block that follows must not lower it.
    const int held = first->getReferenceCount();
    rig.block();
    EXPECT_EQ(first->getReferenceCount(), held) << "a voice still plays it";
    // Controller 120, all sound off, ends the voice. The loop gives it up to 200 blocks, about two
    // seconds, and the assertion after it catches a voice that never ends.
    const uint8_t cut[3] = {0xB0, 120, 0};
    rig.sampler->handleMidiMessage(cut, 0);
    for (int i = 0; i < 200 && rig.sampler->getActiveVoiceCount() > 0; ++i)
        rig.block();
    ASSERT_EQ(rig.sampler->getActiveVoiceCount(), 0);
    // With no voice left, the map may go. The count is read only after one more block of the
    // Sampler and the manager's maintenance, in that order.
    rig.block();
    rig.manager.maintain();
    EXPECT_LT(first->getReferenceCount(), held);
    first->release();
}

TEST(Sampler, FilterMatchesADoubleModel)
{
    struct Case
    {
        float cutoff, resonance;
    };
    for (const Case c : {Case{0.1f, 0.0f}, Case{0.5f, 0.7f}, Case{2.0f, 1.0f}})
    {
        SCOPED_TRACE(c.cutoff);
        float d, k;
        Sampler::filterCoefficients(c.cutoff, c.resonance, d, k);
        // Cutoff 2 gives cc = 0.556 + 0.426 * 0.556^2, about 0.688, then dd about 0.860 and, with
        // resonance 1, kk about 1.136. The limit of 0.99 would take effect from a cutoff of about
        // 2.7.
        double cc = 0.278 * c.cutoff;
        cc = std::min(cc + 0.426 * cc * cc, 0.99);
        const double dd = cc + 0.8 * cc * (1 - cc);
        const double e = (cc - 0.366) * (cc - 0.366);
        const double kk = ((20 * e + 7) * e + 2.5) * 1.0576 * c.resonance * (1 - cc);
        EXPECT_NEAR(d, dd, 1e-6);
        EXPECT_NEAR(k, kk, 1e-5);
        // Exactly 0 and not merely small: without resonance the feedback term must vanish from the
        // filter.
        if (c.resonance == 0.0f)
        {
            EXPECT_EQ(k, 0.0f);
        }
        SamplerVoice::Filter f{};
        f.d = d;
        f.k = k;
        // The model starts from zero state like the filter and uses the engine's d and k, not dd
        // and kk, so this loop compares the recursion alone.
        double y[4] = {}, prev = 0;
        for (int n = 0; n < 2000; ++n)
        {
            const float s = float(0.8 * std::sin(0.031 * n) + 0.3 * std::sin(0.57 * n));
            const float out = Sampler::filterSample(f, s);
            double x = double(s) + 1e-8;
            // The feedback is bent by fb - fb^3/12 after a limit of 2 either way. The slope of
            // that curve, 1 - fb^2/4, is 0 at the limit, so it flattens out at about 1.333 without
            // a corner.
            double fb = y[3] - x;
            if (std::abs(fb) >= 2) fb = fb > 0 ? 2 : -2;
            x -= (fb - 0.083333 * fb * fb * fb) * double(k);
            double u = x, uPrev = prev;
            for (double& yj : y)
            {
                // The next stage needs both the old and the new output of this one, so the old
                // value is saved before the update. A stage comes to rest when its output equals a
                // steady input, as u + uPrev - 2y is then 0.
                const double old = yj;
                yj += double(d) * (u + uPrev - 2 * yj);
                uPrev = old;
                u = yj;
            }
            // The remembered input is the one after the feedback was taken off, since that is what
            // the first stage received.
            prev = x;
            ASSERT_NEAR(out, y[3], 1e-5) << n;
        }
    }
}

// Sixteen notes, keys 40 to 55, all play below the root and so slower than recorded. The 21 blocks
// take 10752 frames, far less than the file holds, so no voice runs out during the count.
TEST(Sampler, SteadyRenderingAllocatesNothing)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(rig.writeWav("a.wav", 16, sine(48000, 100))));
    for (int i = 0; i < 16; ++i)
        rig.note(40 + i, 100);
    // One block is rendered before counting starts, so the work of starting the notes falls
    // outside the measured stretch.
    rig.block();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int i = 0; i < 20; ++i)
        rig.block();
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
TEST(Sampler, MapZonesRootsAndMisses)
{
    // One tone, written as 16 and as 24 bits; the plain 16-bit file (root 60) is the reference.
    SamplerRig rig;
    const std::vector<float> tone = sine(48000, 480);
    const std::string plain = rig.writeWav("tone16.wav", 16, tone);
    rig.writeWav("tone24.wav", 24, tone);
    // The three zones cover keys 0 to 59, 60 to 71 and 72 to 83, and nothing above. The second one
    // gives its root as 0, which the cases below expect to act as 60.
    const std::string map =
        rig.writeText("map.sfz", "<region> sample=tone24.wav lokey=0 hikey=59 pitch_keycenter=48\n"
                                 "<region> sample=tone16.wav lokey=60 hikey=71 pitch_keycenter=0\n"
                                 "<region> sample=tone16.wav lokey=72 hikey=83 pitch_keycenter=72\n");
    struct Case
    {
        const char* name;
        int key;
        int referenceKey;
        double tolerance;
    };
    // Each case compares a key on the map with a key on the plain file at the same distance from
    // its root: 48 on root 48 against 60 on root 60. Zones over the same 16-bit file must match
    // exactly; only the 24-bit zone gets a tolerance.
    const Case cases[] = {
        {"24-bit zone at its root", 48, 60, 2e-4},
        {"root 0 plays at 60", 60, 60, 0.0},
        {"root 0 keytracks from 60", 66, 66, 0.0},
        {"root 72 at 72", 72, 60, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> got = rig.play(map, c.key);
        const std::vector<float> want = rig.play(plain, c.referenceKey);
        double energy = 0.0;
        for (size_t i = 0; i < want.size(); ++i)
        {
            ASSERT_NEAR(got[i], want[i], c.tolerance) << i;
            energy += double(want[i]) * want[i];
        }
        EXPECT_GT(energy, 1.0);
    }

    {
        SCOPED_TRACE("a library note's key offset picks the zone and the pitch of the transposed key");
        const std::vector<float> want = rig.play(map, 66);
        rig.sampler = std::make_unique<Sampler>(&rig.patch, rig.stream.get());
        ASSERT_TRUE(rig.load(map));
        rig.own(TarnSynth::pFilterKeytrack, 0.0f);
        // Key 54 alone would fall in the 24-bit zone with root 48. Moved up by 12 it becomes 66,
        // so the second zone must be chosen and play six semitones above 60, sample for sample
        // like a plain note 66.
        ASSERT_TRUE(rig.libraryNote(54, 127, 12));
        for (int b = 0; b < 2; ++b)
        {
            rig.block();
            for (size_t i = 0; i < rig.left.size(); ++i)
                ASSERT_EQ(rig.left[i], want[size_t(b) * rig.left.size() + i]) << i;
        }
    }

    SCOPED_TRACE("a zone miss ends at the first render");
    // Key 100 lies above every zone. No block is rendered here, so the voice is still counted; its
    // first render finds nothing to play and ends it.
    rig.play(map, 100, 0);
    EXPECT_EQ(rig.sampler->getActiveVoiceCount(), 1);
    rig.block();
    EXPECT_EQ(rig.sampler->getActiveVoiceCount(), 0);
    EXPECT_EQ(*std::max_element(rig.left.begin(), rig.left.end()), 0.0f);
    EXPECT_EQ(*std::min_element(rig.left.begin(), rig.left.end()), 0.0f);
}

TEST(Sampler, DelayRouteDelaysTheStartInsideTheBlock)
{
    SamplerRig rig;
    // A constant signal, so the first sample that is not zero marks the start of the voice.
    const std::string dc = rig.writeWav("dc.wav", 16, std::vector<float>(4800, 0.5f));
    rig.sampler = std::make_unique<Sampler>(&rig.patch, rig.stream.get());
    ASSERT_TRUE(rig.load(dc));
    const int row = TarnSynth::pMatrixFirst;
    rig.own(row + 0, 30.0f / 32.0f); // Constant
    rig.own(row + 3, 1.0f / 18.0f);  // Delay
    // The amount of 0.52 maps to 2 * 0.52 - 1 = 0.04 on the curve, which gives the delay in
    // seconds; times the rate it is the expected frame.
    const float amount = 0.52f;
    rig.own(row + 4, amount);
    const double seconds = double(TarnEnvelopeTime::curve(100.0f, 2.0f * amount - 1.0f));
    const int expected = int(seconds * rate);
    // The start has to fall well inside one block, past its first 32 samples and before its end,
    // or the test would not show a delay that begins in mid-block.
    ASSERT_GT(expected, 32);
    ASSERT_LT(expected, 480);
    rig.note(60, 127);
    rig.block();
    int first = -1;
    for (int i = 0; i < 512 && first < 0; ++i)
        if (rig.left[size_t(i)] != 0.0f) first = i;
    EXPECT_NEAR(first, expected, 1);
}

TEST(Sampler, StolenVoiceFadesWithoutAClick)
{
    // A steady tone from key 60; key 90 finds no zone but takes the part's only voice place, so
    // what follows is the stolen voice alone.
    struct Case
    {
        float fadeOut; // "Voice Mute Fadeout"
    };
    std::vector<int> fadeLengths;
    for (const Case c : {Case{0.0f}, Case{0.3f}})
    {
        SCOPED_TRACE(c.fadeOut);
        SamplerRig rig;
        const std::string dc = rig.writeWav("dc.wav", 16, std::vector<float>(48000, 0.5f));
        const std::string map = rig.writeText("dc.sfz", "<region> sample=dc.wav lokey=0 hikey=70\n");
        rig.sampler = std::make_unique<Sampler>(&rig.patch, rig.stream.get());
        ASSERT_TRUE(rig.load(map));
        rig.own(TarnSynth::pMaxPoly, 1.0f / 256.0f);
        rig.own(TarnSynth::pOverlap, c.fadeOut);
        rig.note(60, 127);
        // Eight blocks, 4096 frames, let the level settle before the last sample is taken as the
        // steady value.
        for (int b = 0; b < 8; ++b)
            rig.block();
        const float steady = rig.left[511];
        ASSERT_GT(steady, 0.05f);
        rig.note(90, 127);
        // Both voices count here: the stolen one while it fades and the new one for key 90, which
        // ends when it finds no zone.
        ASSERT_EQ(rig.sampler->getActiveVoiceCount(), 2) << "the stolen voice fades out";
        std::vector<float> tail;
        // At most 40 blocks: with the eight before them that is 24576 of the file's 48000 frames,
        // so the sound stops because of the fade and not because the sample ends.
        for (int b = 0; b < 40 && rig.sampler->getActiveVoiceCount() > 0; ++b)
        {
            rig.block();
            tail.insert(tail.end(), rig.left.begin(), rig.left.end());
        }
        EXPECT_EQ(rig.sampler->getActiveVoiceCount(), 0);
        EXPECT_NEAR(tail[0], steady, 0.05f * steady) << "no jump at the steal";
        float largestStep = 0.0f;
        int length = 0;
        for (size_t i = 1; i < tail.size(); ++i)
        {
            largestStep = std::max(largestStep, std::abs(tail[i] - tail[i - 1]));
            // The length is the last frame still above one hundredth of the steady level.
            if (std::abs(tail[i]) > 0.01f * steady) length = int(i);
        }
        // At the least a ramp over one control step of 32 samples.
        EXPECT_LE(largestStep, steady / 32.0f * 1.05f);
        fadeLengths.push_back(length);
    }
    EXPECT_GT(fadeLengths[1], 2 * fadeLengths[0]) << "a longer fade-out takes longer";
}

// Registering twice must do no harm. The first harness builds the engine by name in a scope of its
// own, so it is gone before the patch with content is set up.
TEST(Sampler, RegisteredByNameAndSoakedOverAnSfzMap)
{
    registerVoiceUserSynthEngines();
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("Sampler"), kindInstrument);
    {
        TestSupport::Dsp::SynthEngineHarness own(
            "Sampler", TestSupport::Dsp::SynthEngineHarness::InPatch{Sampler::voiceSize});
        ASSERT_NE(dynamic_cast<Sampler*>(own.engine()), nullptr);
    }

    // In a patch with a content manager: a map of 16-bit, 24-bit and float zones that overlap by
    // velocity, one of them tuned.
    SamplerRig rig;
    rig.writeWav("a.wav", 16, sine(6000, 30));
    rig.writeWav("b.wav", 24, sine(9000, 70));
    rig.writeWav("c.wav", 32, sine(300, 3));
    // Keys 51 to 70 sound one or two zones by velocity: below 60 only b.wav, from 60 to 90 both,
    // above 90 only c.wav. Up to key 50 a.wav plays at any velocity, and above key 90 nothing
    // does.
    const std::string map =
        rig.writeText("soak.sfz", "<region> sample=a.wav hikey=50\n"
                                  "<region> sample=b.wav lokey=51 hikey=70 hivel=90\n"
                                  "<region> sample=c.wav lokey=51 hikey=90 lovel=60 tune=30\n");
    // The rig's own Sampler is removed first, so the voices in the pool belong to the harness's
    // engine alone.
    rig.sampler.reset();
    TestSupport::Dsp::SynthEngineHarness harness("Sampler", &rig.patch);
    ASSERT_NE(harness.engine(), nullptr);
    ASSERT_TRUE(harness.engine()->handleCommand(Sampler::contentIndex, int64_t(map.size() + 1),
                                                const_cast<char*>(map.c_str())));
    const auto report = harness.soakVoiceManaged(6.0, 1234);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.notesSent, 100);
    EXPECT_GT(report.peak, 0.01) << "the map sounded";
    EXPECT_LT(report.peak, 100.0);
    // Whatever the random writes left behind (mute, long releases), all sound off ends every voice.
    harness.setParameter(Sampler::visible + TarnSynth::pMidiMute, 0.0f);
    // Controller 120 is sent after the mute parameter is reset, so the reset is in force when the
    // voices are told to end. The pool is then given at most 200 blocks to empty.
    harness.controller(120, 0);
    for (int b = 0; b < 200 && rig.pool.getActiveVoiceCount() > 0; ++b)
        harness.processBlock();
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
}

} // namespace
