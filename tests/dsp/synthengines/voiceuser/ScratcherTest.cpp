// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/Scratcher.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/ContentPlayerRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// The files are recorded at 44.1 kHz while the rig runs at 48 kHz, so normal playback moves
// 0.91875 file frames per output frame.
constexpr int sampleRate = 44100;

struct ScratchRig : VoiceUserTests::ContentPlayerRig<Scratcher>
{
    explicit ScratchRig(double tempo = 120.0) : ContentPlayerRig(48000.0f, 512, tempo) {}

    /** Two seconds of two slow sines per channel, 16-bit stereo, as the content. */
    bool loadStereo()
    {
        // The channels carry different tones, so swapped or mixed channels would show. The left
        // peaks below 18000 and the right at 9000, both inside the 16-bit range.
        std::vector<int16_t> v;
        for (int f = 0; f < 2 * sampleRate; ++f)
        {
            const double t = double(f) / sampleRate;
            v.push_back(int16_t(std::lround(12000.0 * std::sin(2 * M_PI * 97.0 * t) +
                                            6000.0 * std::sin(2 * M_PI * 31.0 * t))));
            v.push_back(int16_t(std::lround(9000.0 * std::sin(2 * M_PI * 71.0 * t + 1.0))));
        }
        // The count is in values and not frames: two seconds of stereo are 176400.
        return loadWav("stereo.wav", 16, 2, v.data(), nullptr, int64_t(v.size()));
    }
    // Only one data pointer is read, data16 for 16 bits and data32 otherwise, so the other may be
    // null. The count includes the values of every channel.
    bool loadWav(const std::string& name, int bits, int channels, const int16_t* data16, const float* data32,
                 int64_t count)
    {
        const std::string path = (folder.path() / name).string();
        WavFileWriter w;
        EXPECT_TRUE(w.open(path.c_str(), sampleRate, bits, channels));
        if (bits == 16)
            w.writeData16(data16, count);
        else if (bits == 24)
            w.writeData24(data32, count);
        else
            w.writeData32(data32, count);
        w.close();
        load(Scratcher::contentIndex, path);
        // The command's answer says nothing about success: a missing file is answered true as well
        // and the old content stays. The load is therefore checked by the name of the content now
        // held.
        return engine->getContent() != nullptr &&
               std::string(engine->getContent()->getName()).find(name) != std::string::npos;
    }
    bool curve(int32_t code, const std::string& text)
    {
        // The size leaves out the terminating zero, so the engine must go by the length it is
        // given.
        return engine->handleCommand(uint32_t(code), int64_t(text.size()), const_cast<char*>(text.data()));
    }
    // Built from the reported size, so the text need not end in a zero. A null property, as for a
    // key without a curve, reads as an empty string.
    std::string curveText(int32_t code)
    {
        size_t size = 0;
        const char* text = static_cast<const char*>(engine->getProperty(uint32_t(code), &size));
        return text != nullptr ? std::string(text, size) : std::string();
    }
    // The record is only read during the call, but the curve in it changes hands: once accepted it
    // belongs to the engine, and when refused it remains the caller's to destroy.
    bool take(int32_t key, int32_t which, ScratchCurve* curve)
    {
        Scratcher::CurveRecord record{key, which, curve};
        return engine->handleCommand(Scratcher::commandTakeCurve, sizeof record, &record);
    }
};

/** The position of the sample a pattern has moved to, frame by frame, and its pattern time. */
struct Track
{
    std::vector<double> position;
    std::vector<float> time;
};
// One frame per block, so the getters give the state after each single frame. The rig plays on
// from where it stood, which lets a caller take a run in parts.
Track track(ScratchRig& rig, int frames)
{
    Track t;
    for (int n = 0; n < frames; ++n)
    {
        rig.block(1);
        t.position.push_back(rig.engine->getPosition());
        t.time.push_back(rig.engine->getPatternTime());
    }
    return t;
}
} // namespace

TEST(Scratcher, ParameterRowsAndDescriptors)
{
    ScratchRig rig;
    Scratcher& s = *rig.engine;
    // 5 visible rows, then 1 for the content and 3 for each of 128 keys: 5 + 1 + 384 = 390.
    EXPECT_EQ(s.getParameterCount(0), 5);
    EXPECT_EQ(s.getParameterCount(1), 390);
    struct Speed
    {
        float x;
        double factor;
        const char* shown;
    };
    // The factor is 8^(x - 0.5), from 0.354 to 2.828, while the text runs from 10 to 1000 percent
    // on a scale of its own. The rate factor is the pitch divided by the speed factor.
    for (const Speed& c :
         {Speed{0.0f, 0.35355, "10 %"}, Speed{0.5f, 1.0, "100 %"}, Speed{1.0f, 2.8284, "1000 %"}})
    {
        SCOPED_TRACE(c.x);
        s.setParameter(Scratcher::speedIndex, c.x);
        EXPECT_NEAR(s.getSpeedFactor(), c.factor, 1e-4);
        EXPECT_NEAR(s.getRateFactor(), 1.0 / c.factor, 1e-4) << "Pitch at its middle";
        char text[32];
        s.getParameterDescriptor(Scratcher::speedIndex)->type->valueWithUnitText(text, sizeof text, c.x);
        EXPECT_STREQ(text, c.shown);
    }
    s.setParameter(Scratcher::speedIndex, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(s.getSpeedFactor(), 2.8284, 1e-4) << "a value that is not a number changes nothing";
    s.setParameter(Scratcher::pitchIndex, 1.0f);
    // Pitch 1 gives a factor of 4, and the speed is still at 2.8284 from before, so the quotient
    // is about 1.414.
    EXPECT_NEAR(s.getRateFactor(), 4.0 / 2.8284, 1e-4) << "two octaves up, divided by the speed";

    struct Row
    {
        int64_t index;
        const char* id;
    };
    // A key's rows start at 6 + 3 * key, in the order position, fade, name: the fade of key 64 is
    // 6 + 192 + 1 = 199, and key 127 fills 387 to 389. Looking up the id has to lead back to the
    // same index.
    for (const Row& r : {Row{5, "Content"}, Row{6, "Pos_000"}, Row{7, "Fade000"}, Row{8, "Name000"},
                         Row{6 + 3 * 64 + 1, "Fade064"}, Row{387, "Pos_127"}, Row{389, "Name127"}})
    {
        SCOPED_TRACE(r.id);
        const vqParameterDescriptor* d = s.getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_EQ(d->index, r.index);
        EXPECT_EQ(d->group, vqParameterDescriptor::groupText);
        EXPECT_EQ(s.findParameter(r.id, 0), r.index);
    }
    // Another instance's requests change nothing of this one's.
    ScratchRig other;
    // Index 100 is 6 + 3 * 31 + 1, the fade of key 31. The descriptor's text must belong to the
    // instance, or the other engine's request for row 200 would overwrite it.
    const vqParameterDescriptor* mine = s.getParameterDescriptor(100);
    other.engine->getParameterDescriptor(200);
    EXPECT_STREQ(mine->id, "Fade031");
}

TEST(Scratcher, PitchFromVelocityOffsetsAndTheSample)
{
    ScratchRig rig;
    Scratcher& s = *rig.engine;
    EXPECT_TRUE(rig.midi(0x90, 60, 100)) << "no content: answered, nothing starts";
    EXPECT_EQ(s.getTargetGain(), 0.0f);
    ASSERT_TRUE(rig.loadStereo());
    struct Case
    {
        const char* what;
        float velocityPitch;
        std::function<bool()> send;
        double factor;
    };
    // Velocity scales the pitch by 4^(amount * (v - 64) / 64). Full amount at 127 gives about
    // 3.91, half amount at 1 about 0.51, and 64 is neutral. A library note adds its offset and
    // tuning, 3 + 0.5 semitones or a factor of 1.224; a tuning of NaN counts as none.
    const std::vector<Case> cases = {
        {"velocity 64", 1.0f, [&] { return rig.midi(0x90, 60, 64); }, 1.0},
        {"velocity 127, full", 1.0f, [&] { return rig.midi(0x90, 60, 127); }, std::pow(4.0, 63.0 / 64.0)},
        {"velocity 1, half", 0.5f, [&] { return rig.midi(0x90, 60, 1); }, std::pow(2.0, -63.0 / 64.0)},
        {"0x91 as 0x90", 1.0f, [&] { return rig.midi(0x91, 62, 64); }, 1.0},
        {"library note: offset and tuning", 0.0f, [&] { return rig.note(64, 30, 3, 0.5f); },
         std::pow(2.0, 3.5 / 12.0)},
        {"library note, NaN tuning", 0.0f,
         [&] { return rig.note(64, 30, 0, std::numeric_limits<float>::quiet_NaN()); }, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        s.setParameter(Scratcher::velocityPitchIndex, c.velocityPitch);
        EXPECT_TRUE(c.send());
        EXPECT_NEAR(s.getPlaybackRate(), sampleRate * c.factor, 1e-4 * sampleRate * c.factor);
        // The target stays 0.5 at velocities 1, 30, 64 and 127 alike: velocity acts on the pitch
        // and not on the level. Only the gain of a library note scales it, as the next check
        // shows.
        EXPECT_FLOAT_EQ(s.getTargetGain(), 0.5f);
    }
    rig.note(60, 100, 0, 0.0f, 0.25f);
    EXPECT_FLOAT_EQ(s.getTargetGain(), 0.125f) << "the note's gain";
    // Keys without a pattern start nothing.
    rig.midi(0x80, 60, 0);
    // The note-off before this loop brought the target gain to 0, so a key that started anything
    // would show as a gain above 0.
    for (int key : {0, 61, 127})
    {
        EXPECT_TRUE(rig.midi(0x90, key, 100));
        EXPECT_EQ(s.getTargetGain(), 0.0f) << key;
    }
    // The curve table has 128 keys, so a larger key must be turned away before it is used as an
    // index. The event still counts as handled.
    EXPECT_TRUE(rig.note(200, 100)) << "a library key past 127";
    EXPECT_EQ(s.getTargetGain(), 0.0f);

    // Bend, and the statuses that are not answered.
    EXPECT_TRUE(rig.bend(0.5f, 1.0f));
    for (int status : {0x00, 0x20, 0x40, 0x50, 0x60, 0x70, 0xA0, 0xC0, 0xE0})
        EXPECT_FALSE(rig.midi(status, 60, 100)) << status;
}

TEST(Scratcher, SpeedRunsThePatternFasterWithSmallerExcursionsAtTheSamePlaybackSpeed)
{
    std::vector<Track> tracks;
    std::vector<double> factors;
    // Speed 0.5 comes first because its factor is 1, which makes tracks[0] the reference the other
    // two are measured against.
    for (float speed : {0.5f, 1.0f, 0.0f})
    {
        ScratchRig rig;
        ASSERT_TRUE(rig.loadStereo());
        rig.engine->setParameter(Scratcher::startIndex, 0.5f);
        rig.engine->setParameter(Scratcher::speedIndex, speed);
        factors.push_back(rig.engine->getSpeedFactor());
        rig.midi(0x90, 60, 64);
        tracks.push_back(track(rig, 4000));
    }
    // Start 0.5 of a two-second file is frame 44100, the same number as the sample rate.
    const double start = sampleRate;
    for (size_t k = 1; k < tracks.size(); ++k)
    {
        SCOPED_TRACE(factors[k]);
        const double c = factors[k];
        // Checked early, midway and at the end of the run, so a pattern time that drifts away from
        // the speed factor would show.
        for (int n : {100, 1000, 3999})
        {
            EXPECT_NEAR(tracks[k].time[n], c * tracks[0].time[n], 1e-3 * tracks[k].time[n]);
        }
        // The first moves of the pattern run at one playback speed whatever the speed factor.
        EXPECT_NEAR(tracks[k].position[20] - tracks[k].position[10],
                    tracks[0].position[20] - tracks[0].position[10],
                    0.02 * std::fabs(tracks[0].position[20] - tracks[0].position[10]));
    }
    // Faster: the whole pattern (1.9592 beats) ends sooner, and its largest excursion is 1/c
    // of the one at speed 1.
    auto peak = [&](const Track& t)
    {
        // The largest distance from the start in either direction, since a scratch moves both
        // ways.
        double m = 0.0;
        for (double p : t.position)
            m = std::max(m, std::fabs(p - start));
        return m;
    };
    ScratchRig slow, fast;
    for (ScratchRig* r : {&slow, &fast})
    {
        ASSERT_TRUE(r->loadStereo());
        r->engine->setParameter(Scratcher::startIndex, 0.5f);
    }
    fast.engine->setParameter(Scratcher::speedIndex, 1.0f);
    slow.midi(0x90, 60, 64);
    fast.midi(0x90, 60, 64);
    // 48000 frames are one second, or 2 beats at 120 BPM, just past the pattern's 1.9592 beats.
    // The faster rig gets through 5.66 beats in that time, so both peaks come from complete
    // patterns.
    const Track whole = track(slow, 48000), quick = track(fast, 48000);
    EXPECT_NEAR(peak(quick), peak(whole) / fast.engine->getSpeedFactor(), 0.01 * peak(whole));
}

TEST(Scratcher, NoteOffAndAllOffFadeAlikeAndKey64EndsSilent)
{
    std::vector<std::vector<float>> tails;
    // Each way of stopping gets a fresh rig with the same history, so the three tails can be
    // compared sample for sample: note-off, controller 120 and controller 123.
    for (int how = 0; how < 3; ++how)
    {
        ScratchRig rig;
        ASSERT_TRUE(rig.loadStereo());
        rig.engine->setParameter(Scratcher::startIndex, 0.3f);
        rig.midi(0x90, 60, 100);
        rig.render(4096);
        EXPECT_GT(rig.engine->getCurrentGain(), 0.4f);
        if (how == 0) rig.midi(0x80, 60, 0);
        if (how == 1) rig.midi(0xB0, 120, 0);
        if (how == 2) rig.midi(0xB0, 123, 0);
        EXPECT_EQ(rig.engine->getTargetGain(), 0.0f);
        // 9600 frames are 200 ms, about 20 time constants of 10 ms. The gain falls from 0.5 by
        // e^-20 to about 1e-9, well below the bound.
        tails.push_back(rig.render(9600));
        EXPECT_LT(rig.engine->getCurrentGain(), 1e-6f) << "about 10 ms per step of e";
        // Once the gain has died away the engine should report its output as silent. One block of
        // the four is enough, so the exact block in which the flag first appears is left open.
        int silentBlocks = 0;
        for (int b = 0; b < 4; ++b)
            silentBlocks += (rig.block() & vqDSP::flagOutputSilent) != 0;
        EXPECT_GT(silentBlocks, 0);
    }
    EXPECT_EQ(tails[1], tails[0]);
    EXPECT_EQ(tails[2], tails[0]);

    // Key 64's fade declares one point more than it lists: that point, at time 0 with value 0,
    // is the fade from 1.8163 beats on.
    ScratchRig rig;
    ASSERT_TRUE(rig.loadStereo());
    EXPECT_EQ(rig.engine->getFadeCurve(64)->getCount(), 52);
    rig.midi(0x90, 64, 100);
    // Starts at -1, so the check after the loop fails if no fade was ever noted before beat 1.80.
    float before = -1.0f;
    // The loop ends only because the pattern time advances: at 120 BPM each frame adds 1/24000
    // beat, so about 43600 frames lead to 1.8163.
    while (rig.engine->getPatternTime() < 1.8163f)
    {
        rig.block(1);
        if (rig.engine->getPatternTime() < 1.80f) before = rig.engine->getFade();
    }
    // One more frame makes sure the fade has been worked out at a time beyond the listed points.
    rig.block(1);
    EXPECT_GT(before, 0.85f) << "the last listed point still holds 0.9";
    EXPECT_EQ(rig.engine->getFade(), 0.0f);
    rig.render(48000);
    EXPECT_EQ(rig.engine->getFade(), 0.0f);
    EXPECT_LT(rig.engine->getCurrentGain(), 1e-6f);
}

TEST(Scratcher, CurveTextCountsPrintingAndRoundTrips)
{
    ScratchRig rig;
    const int32_t key = 70;
    struct Case
    {
        const char* text;
        bool accepted;
        const char* printed;
    };
    // The count is rounded, 1.6 to 2, and must lie between 1 and 10000. Printing keeps up to four
    // decimals, so 1.95921 becomes 1.9592 and -0.00004 becomes -0.0. A line feed follows the count
    // and "\r\n" parts the points. NaN is refused as a count but read as 0 inside a point.
    const Case cases[] = {
        {"1\n0.5, 1, 0", true, "1\n0.5, 1.0, 0.0"},
        {"0\n", false, nullptr},
        {"10001\n0,0,0", false, nullptr},
        {"-3", false, nullptr},
        {"nan\n1,1,1", false, nullptr},
        {"", false, nullptr},
        {"1.6\n0.15,1.95921,-0.00004\n2,3,4", true, "2\n0.15, 1.9592, -0.0\r\n2.0, 3.0, 4.0"},
        // Blanks, "t" and repeated separators are skipped after a token; a missing number is 0.
        {"2\n t0.25,,  -1.5\n\n7", true, "2\n0.25, -1.5, 7.0\r\n0.0, 0.0, 0.0"},
        {"1\nnan, inf, x", true, "1\n0.0, 0.0, 0.0"},
    };
    // A known curve to start from, so a refused text can be recognised by the old values still
    // printing.
    ASSERT_TRUE(rig.curve(Scratcher::fadeCurveIndex(key), "1\n0.1, 0.2, 0.3"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rig.curve(Scratcher::fadeCurveIndex(key), c.text), c.accepted);
        const std::string printed = rig.curveText(Scratcher::fadeCurveIndex(key));
        EXPECT_EQ(printed, c.accepted ? c.printed : "1\n0.1, 0.2, 0.3")
            << "a refused text keeps the old curve";
        // Put back after each accepted text, so every case starts from the same curve whatever
        // came before it.
        if (c.accepted)
        {
            ASSERT_TRUE(rig.curve(Scratcher::fadeCurveIndex(key), "1\n0.1, 0.2, 0.3"));
        }
    }
    // Exactly the largest count allowed, with all of its points written out; the table above has
    // 10001 refused.
    std::string many = "10000\n";
    for (int i = 0; i < 10000; ++i)
        many += std::to_string(i) + ", 0.5, 0\n";
    EXPECT_TRUE(rig.curve(Scratcher::positionCurveIndex(key), many));
    EXPECT_EQ(rig.engine->getPositionCurve(key)->getCount(), 10000);
    // A run longer than a token is read as several numbers.
    EXPECT_TRUE(rig.curve(Scratcher::positionCurveIndex(key), "1\n0.000000000000000000000000000000001"));
    // The first token holds only zeros and gives the time 0. The rest of the digits end in 1 and
    // become the value, and the slope is missing and so 0.
    EXPECT_EQ(rig.curveText(Scratcher::positionCurveIndex(key)), "1\n0.0, 1.0, 0.0");

    // Every factory curve prints as text that reads back to the same points.
    for (int k : {60, 62, 64})
        for (int which = 0; which < 2; ++which)
        {
            SCOPED_TRACE(k * 10 + which);
            // Within a key the position curve comes first and the fade second, so which picks the
            // row directly.
            const int32_t code = Scratcher::firstKeyIndex + 3 * k + which;
            const std::string text = rig.curveText(code);
            const ScratchCurve* original =
                which == 0 ? rig.engine->getPositionCurve(k) : rig.engine->getFadeCurve(k);
            // A parsed curve belongs to the caller, so it is destroyed at the end of the loop
            // body.
            ScratchCurve* copy = ScratchCurve::parse(text.c_str(), text.size());
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->getCount(), original->getCount());
            // Compared byte for byte: the printed decimals must be enough to bring back exactly
            // the same floats, negative zeros included.
            EXPECT_EQ(std::memcmp(copy->points(), original->points(),
                                  sizeof(ScratchPoint) * size_t(copy->getCount())),
                      0);
            ScratchCurve::destroy(copy);
        }
    const ScratchPoint* p = rig.engine->getPositionCurve(60)->points();
    EXPECT_FLOAT_EQ(p[1].time, 0.1575f);
    EXPECT_FLOAT_EQ(p[2].slope, 0.0454f);
    EXPECT_EQ(rig.engine->getPositionCurve(60)->getCount(), 22);
    EXPECT_EQ(rig.engine->getPositionCurve(62)->getCount(), 16);
    EXPECT_EQ(rig.engine->getFadeCurve(62)->getCount(), 43);
    EXPECT_EQ(rig.engine->getPositionCurve(64)->getCount(), 19);
    size_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(rig.engine->getProperty(Scratcher::nameIndex(62), &size)),
                 "Scratch 2");
    // Nine characters and the terminating zero. Unlike the curve texts, the name's size counts the
    // terminator.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(rig.engine->getProperty(Scratcher::fadeCurveIndex(0), &size), nullptr);
    EXPECT_EQ(size, 0u);
    const auto* table =
        static_cast<ScratchCurve* const*>(rig.engine->getProperty(Scratcher::propertyCurves, &size));
    // Two pointers of 8 bytes for each of 128 keys make 2048 bytes. The fade of key k stands at 2k
    // + 1, after its position curve.
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(table[2 * 64 + 1], rig.engine->getFadeCurve(64));
}

TEST(Scratcher, ReplacingThePlayingCurveAndHandedCurves)
{
    // Reference: key 60's pattern as it plays untouched.
    ScratchRig plain;
    ASSERT_TRUE(plain.loadStereo());
    plain.engine->setParameter(Scratcher::startIndex, 0.5f);
    plain.midi(0x90, 60, 100);
    const Track reference = track(plain, 3000);

    ScratchRig rig;
    ASSERT_TRUE(rig.loadStereo());
    rig.engine->setParameter(Scratcher::startIndex, 0.5f);
    rig.midi(0x90, 60, 100);
    // 1000 frames here and 2000 after the replacement add up to the reference's 3000, so the two
    // position lists can be compared as a whole.
    Track played = track(rig, 1000);
    // Both curves replaced while they play, one twice over, by text and by hand.
    ASSERT_TRUE(rig.curve(Scratcher::positionCurveIndex(60), "2\n0, 0, 0\n1, 0.5, 0"));
    ASSERT_TRUE(rig.curve(Scratcher::positionCurveIndex(60), "2\n0, 0, 0\n1, 0.9, 0"));
    // Accepted below, so the engine owns it from then on and the test does not destroy it.
    ScratchCurve* fade = ScratchCurve::create(1);
    fade->points()[0] = {0.0f, 0.25f, 0.0f};
    ASSERT_TRUE(rig.take(60, 1, fade));
    const Track rest = track(rig, 2000);
    played.position.insert(played.position.end(), rest.position.begin(), rest.position.end());
    // Exact equality, although both curves were replaced and one of them twice: the engine has to
    // keep the curves the note started with until the next note-on. The fade still reads 1 and not
    // the new 0.25.
    EXPECT_EQ(played.position, reference.position) << "the playing pattern goes on until the next note-on";
    EXPECT_FLOAT_EQ(rig.engine->getFade(), 1.0f);

    // The next note-on plays the new curves: a one-point fade holds its value.
    rig.midi(0x90, 60, 64);
    rig.render(4800);
    EXPECT_FLOAT_EQ(rig.engine->getFade(), 0.25f);
    // 4800 frames are 0.1 s or 0.2 beats. The line has then reached 0.9 * 0.2 = 0.18 beats, and a
    // beat is 22050 file frames, so the position is 3969 frames past the start.
    EXPECT_NEAR(rig.engine->getPosition() - sampleRate, 0.9 * 0.2 * 22050.0, 5.0)
        << "0.2 beats into a line to 0.9 at one beat";

    // Handed curves: what is refused stays the caller's.
    ScratchCurve* good = ScratchCurve::create(2);
    good->points()[1] = {1.0f, 1.0f, 0.0f};
    struct Case
    {
        const char* what;
        int32_t key, which;
        ScratchCurve* curve;
        bool accepted;
    };
    ScratchCurve* nan = ScratchCurve::create(2);
    nan->points()[1].value = std::numeric_limits<float>::quiet_NaN();
    // The order counts, as the same curve goes through most of the cases. It remains the caller's
    // through the refusals, is accepted for key 10, may be handed to that same place again, and is
    // then refused for key 11, since two places would own one curve.
    const Case cases[] = {
        {"key 128", 128, 0, good, false},      {"key -1", -1, 0, good, false},
        {"selector 2", 10, 2, good, false},    {"null", 10, 0, nullptr, false},
        {"not finite", 10, 0, nan, false},     {"key 10", 10, 0, good, true},
        {"the same again", 10, 0, good, true}, {"held elsewhere", 11, 1, good, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rig.take(c.key, c.which, c.curve), c.accepted);
    }
    EXPECT_EQ(rig.engine->getPositionCurve(10), good);
    // Only the refused curve is destroyed here; the accepted one now belongs to the engine.
    ScratchCurve::destroy(nan);
    // A small block of integers stands in for a curve whose count comes first. Counts of 10001 and
    // 0 must be refused from that number alone: 10001 points would lie far outside these 160
    // bytes.
    int32_t bigCount[40] = {10001};
    EXPECT_FALSE(rig.take(12, 0, reinterpret_cast<ScratchCurve*>(bigCount)));
    bigCount[0] = 0;
    EXPECT_FALSE(rig.take(12, 0, reinterpret_cast<ScratchCurve*>(bigCount)));
    Scratcher::CurveRecord shortRecord{12, 0, good};
    // The size given is 8 bytes, less than a whole record, so the command must refuse it before it
    // reads the curve pointer.
    EXPECT_FALSE(rig.engine->handleCommand(Scratcher::commandTakeCurve, 8, &shortRecord));
}

TEST(Scratcher, ContentCommands)
{
    ScratchRig rig;
    EXPECT_TRUE(rig.engine->handleCommand(Scratcher::contentIndex, 0, nullptr));
    ASSERT_TRUE(rig.loadStereo());
    Sample* first = rig.engine->getContent();
    // Both failing loads are answered true, so only the unchanged content pointer shows that
    // nothing was taken over.
    EXPECT_TRUE(rig.load(Scratcher::contentIndex, rig.writeFile("plain.txt", {'h', 'i'})));
    EXPECT_EQ(rig.engine->getContent(), first) << "not a sample: the previous content stays";
    EXPECT_TRUE(rig.load(Scratcher::contentIndex, (rig.folder.path() / "missing.wav").string()));
    EXPECT_EQ(rig.engine->getContent(), first);
    const std::vector<float> mono(20000, 0.25f);
    ASSERT_TRUE(rig.loadWav("mono.wav", 32, 1, nullptr, mono.data(), int64_t(mono.size())));
    EXPECT_NE(rig.engine->getContent(), first);
    EXPECT_LE(first->getReferenceCount(), 0) << "the previous sample is given back";
    // A mono sample feeds both channels.
    rig.engine->setParameter(Scratcher::startIndex, 0.5f);
    rig.midi(0x90, 60, 100);
    rig.render(2400);
    EXPECT_EQ(rig.left, rig.right);
    const double floatPeak = TestSupport::Dsp::peakOf(rig.left);
    EXPECT_GT(floatPeak, 0.0);
    // 24-bit data is read as float once loaded: the same constant plays alike.
    ScratchRig deep;
    ASSERT_TRUE(deep.loadWav("mono24.wav", 24, 1, nullptr, mono.data(), int64_t(mono.size())));
    // Format 32 here means the file was converted on loading, so playback needs no case of its own
    // for 24-bit data.
    EXPECT_EQ(deep.engine->getContent()->format, 32);
    deep.engine->setParameter(Scratcher::startIndex, 0.5f);
    deep.midi(0x90, 60, 100);
    deep.render(2400);
    EXPECT_NEAR(TestSupport::Dsp::peakOf(deep.left), floatPeak, 1e-3 * floatPeak);
}

TEST(Scratcher, WithoutTempoThePatternStandsStill)
{
    for (double tempo : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()})
    {
        SCOPED_TRACE(tempo);
        ScratchRig rig(tempo);
        rig.stream.info.tempo = tempo;
        // Prepared again after the tempo is written into the stream, so the engine works from
        // exactly this value.
        rig.engine->prepare(rig.stream.get());
        ASSERT_TRUE(rig.loadStereo());
        rig.engine->setParameter(Scratcher::startIndex, 0.5f);
        rig.midi(0x90, 62, 100);
        const std::vector<float> out = rig.render(9600);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
        // Exactly 0 and exactly the start frame, 0.5 * 88200 = 44100: an unusable tempo must
        // neither creep into the pattern time nor turn the position into infinity or NaN by a
        // division.
        EXPECT_EQ(rig.engine->getPatternTime(), 0.0f);
        EXPECT_EQ(rig.engine->getPosition(), double(sampleRate));
    }
}

namespace
{
/** Key 60's pattern over a 16-bit stereo sample in double precision, from the curves the engine
    holds; only the pattern time is kept in single precision, as the engine keeps it. */
struct PatternModel
{
    // The model borrows the engine's curves and sample, so neither may be replaced while it is in
    // use. Its playback rate is the file's own, which fits velocity 64 with pitch and speed at
    // their middle.
    PatternModel(const Scratcher& s, const Sample& sample, double start, double rate, double tempo)
        : positionCurve(s.getPositionCurve(60)), fadeCurve(s.getFadeCurve(60)), sample(sample),
          period(1.0 / rate)
    {
        position = double(sample.frames) * start;
        playback = double(sample.rate);
        beatsPerSecond = tempo / 60.0;
        secondsPerBeat = 60.0 / tempo;
        // At 120 BPM and 48 kHz this is 2 / 48000 beats a frame. Rounding it here makes the
        // model's time add up the same rounding errors as the engine's.
        timeStep = float(period * beatsPerSecond);
    }
    // A line from a to b plus a bend of u * (1 - u) * slope, which is 0 at both ends, so the
    // segments always meet. The slope is that of the end point: from 0 to 1 with slope 0.4, the
    // middle is 0.5 + 0.25 * 0.4 = 0.6.
    static double shape(const ScratchPoint& a, const ScratchPoint& b, double t)
    {
        const double u = (t - a.time) / (double(b.time) - a.time);
        return a.value + u * ((double(b.value) - a.value) + (1.0 - u) * b.slope);
    }
    /** The segment holding t, searched from the start; −1 past the curve. */
    static int segmentOf(const ScratchCurve* c, double t)
    {
        // A segment holds its start time but not its end time, so a time on a point belongs to the
        // segment after it. Times before the first point count as part of the first segment.
        const ScratchPoint* p = c->points();
        for (int i = 0; i + 1 < c->getCount(); ++i)
            if (t < p[i + 1].time) return t >= p[i].time || i == 0 ? i : -1;
        return -1;
    }
    double input(int channel) const
    {
        // Interpolation needs the frame after the position, so the last frame has no reading of
        // its own. Outside the sample the input is 0, though the filter below goes on running.
        if (position < 0.0 || position >= double(sample.frames) - 1.0) return 0.0;
        const auto* d = reinterpret_cast<const int16_t*>(sample.getData());
        const int64_t f = int64_t(position);
        const double r = position - double(f);
        // The channels are interleaved: frame f has its values at 2f and 2f + 1, and the next
        // frame starts two values later.
        const double a = d[2 * f + channel], b = d[2 * f + 2 + channel];
        return (a + (b - a) * r) / 32768.0;
    }
    void step(double& left, double& right)
    {
        // The time moves before the curves are read, so the first output frame already lies one
        // step into the pattern.
        time += timeStep;
        const ScratchPoint* p = positionCurve->points();
        // The curve gives a place and not a speed, so the movement is the difference from the last
        // value. Past the end of the curve delta stays 0 and the position stands still.
        double delta = 0.0;
        if (const int i = segmentOf(positionCurve, time); i >= 0)
        {
            const double v = shape(p[i], p[i + 1], time);
            delta = v - previous;
            previous = v;
        }
        const ScratchPoint* f = fadeCurve->points();
        // Past its last point the fade keeps that point's value, which is also how a curve of a
        // single point works.
        double fade = f[fadeCurve->getCount() - 1].value;
        if (const int k = segmentOf(fadeCurve, time); k >= 0) fade = shape(f[k], f[k + 1], time);
        // Beats times seconds per beat times frames per second gives file frames: 0.01 beats at
        // 120 BPM are 0.005 s, or 220.5 frames at 44.1 kHz.
        const double next = position + playback * delta * secondsPerBeat;
        // The filter opens with the speed of the movement: normal speed, 0.91875 frames, gives
        // 0.91875 * 44100 / 48000, about 0.844. The limit of 1 holds for fast moves, and at a
        // standstill e is 0, so the filter keeps its state.
        const double e = std::min(1.0, std::fabs(next - position) * double(sample.rate) * period);
        position = next;
        double y[2];
        for (int c = 0; c < 2; ++c)
        {
            // The order of these updates is part of the result: low uses the band value just
            // computed, and the output is taken before dc follows.
            band[c] += e * (input(c) + 1e-8 - band[c] - low[c]);
            low[c] += e * band[c];
            y[c] = low[c] - dc[c];
            dc[c] += 100.0 * period * (low[c] - dc[c]);
        }
        // The factor is 100 / 48000, or 1/480 a frame, a time constant of 10 ms. The gain is
        // updated before it is used, so this frame already has the new value.
        gain += (1.0 * 0.5 * fade - gain) * 100.0 * period;
        left = gain * y[0];
        right = gain * y[1];
    }

    const ScratchCurve* positionCurve;
    const ScratchCurve* fadeCurve;
    const Sample& sample;
    double period, position, playback, beatsPerSecond, secondsPerBeat;
    // The time is a float on purpose: in double precision the model would read the curves at
    // slightly different places from the engine.
    float timeStep, time = 0.0f;
    double previous = 0.0, gain = 0.0;
    double band[2] = {}, low[2] = {}, dc[2] = {};
};
} // namespace

TEST(Scratcher, FactoryPatternRendersAsTheDoublePrecisionModel)
{
    ScratchRig rig;
    ASSERT_TRUE(rig.loadStereo());
    rig.engine->setParameter(Scratcher::startIndex, 0.25f);
    // Built before the note so that it starts in step with it; from then on each rendered frame
    // must be matched by exactly one step of the model.
    PatternModel model(*rig.engine, *rig.engine->getContent(), 0.25, 48000.0, 120.0);
    rig.midi(0x90, 60, 64);
    double worst = 0.0, peak = 0.0;
    // The whole pattern (just under a second) and a little after its end.
    for (int b = 0; b < 110; ++b)
    {
        rig.block();
        for (size_t n = 0; n < rig.left.size(); ++n)
        {
            double l, r;
            model.step(l, r);
            // The worst error over both channels and all frames. The peak check after the loop
            // keeps two silent outputs from passing as equal.
            worst = std::max({worst, std::fabs(l - rig.left[n]), std::fabs(r - rig.right[n])});
            peak = std::max(peak, std::fabs(l));
        }
    }
    EXPECT_GT(peak, 0.05);
    EXPECT_LT(worst, 1e-5) << "peak " << peak;
}

TEST(Scratcher, RegisteredByNameSoakedAndAllocationFree)
{
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("Scratcher"), kindInstrument);
    ScratchRig rig;
    ASSERT_TRUE(rig.loadStereo());
    // The name serves as the path from which the harness's own engine loads the same file. It is
    // copied, so it does not depend on the rig's sample.
    const std::string path = rig.engine->getContent()->getName();
    TestSupport::Dsp::SynthEngineHarness harness("Scratcher", &rig.patch);
    ASSERT_NE(dynamic_cast<Scratcher*>(harness.engine()), nullptr);
    harness.engine()->handleCommand(Scratcher::contentIndex, int64_t(path.size() + 1),
                                    const_cast<char*>(path.c_str()));
    harness.setParameter(Scratcher::startIndex, 0.5f);
    // Every key plays key 60's pattern.
    for (int key = 0; key < 128; ++key)
    {
        // The temporary text lives until the end of the full expression, so the pointer stays
        // valid during the call, but the engine must not keep it.
        harness.engine()->handleCommand(
            uint32_t(Scratcher::positionCurveIndex(key)), 0,
            const_cast<char*>(rig.curveText(Scratcher::positionCurveIndex(60)).c_str()));
        harness.engine()->handleCommand(
            uint32_t(Scratcher::fadeCurveIndex(key)), 0,
            const_cast<char*>(rig.curveText(Scratcher::fadeCurveIndex(62)).c_str()));
    }
    // Measured after the content and all curves are in place, since loading and parsing may
    // allocate and only playing must not.
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 64), 0);
    const auto report = harness.soak(20.0, 148);
    EXPECT_TRUE(report.finite);

    // Extreme values everywhere.
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -1e30f, 1e30f};
    for (float x : extremes)
        for (int p = 0; p < Scratcher::visibleCount; ++p)
            rig.engine->setParameter(p, x);
    // Values near the largest float, about 3.4e38, so the difference between neighbouring points
    // overflows in single precision. The output must still come out finite.
    rig.curve(Scratcher::positionCurveIndex(60), "3\n0, 0, 0\n0.5, 3e38, -3e38\n1, -3e38, 3e38");
    rig.curve(Scratcher::fadeCurveIndex(60), "2\n0, 3e38, 3e38\n1, -3e38, 3e38");
    for (float offset : {1e6f, -1e6f, std::numeric_limits<float>::infinity(), 0.0f})
    {
        rig.bend(1.0f, offset);
        // An offset of 100000 semitones is a factor of 2^8333, far beyond what a double holds, and
        // tuning and gain are extreme as well. The four bends before it include infinity and end
        // with 0, so a state spoilt by an earlier round would show in the last one.
        rig.note(60, 127, 100000, 1e30f, 1e30f);
        const std::vector<float> out = rig.render(9600);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out)) << offset;
        EXPECT_TRUE(TestSupport::Dsp::allFinite(rig.right)) << offset;
    }
}
