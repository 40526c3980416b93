// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/PhysicalModel.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using Rig = VoiceUserTests::EngineRig<PhysicalModel>;

namespace
{
/** A pluck: a deterministic burst that ends in 0, as 16-bit values. */
std::vector<int16_t> burst(int frames, uint32_t seed, double level = 0.5)
{
    // The loop stops one short of the end, so the last frame keeps the 0 it was filled with. A
    // count of 0 gives an empty vector, and 1 gives a single silent frame.
    std::vector<int16_t> v(size_t(frames), 0);
    uint32_t x = seed;
    for (int i = 0; i + 1 < frames; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, so a seed yields the same sequence on each
        // platform and the tests can rebuild the exciter they wrote.
        x = x * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), which becomes [-1, 1).
        const double noise = double(x >> 8) / double(1u << 24) * 2.0 - 1.0;
        const double envelope = level * (1.0 - double(i) / frames);
        // A level up to 1 keeps the product inside 16 bits: at 0.9 the largest magnitude is about
        // 29490.
        v[size_t(i)] = int16_t(std::lround(noise * envelope * 32767.0));
    }
    return v;
}

/** The rig with WAV and text fixtures in a temporary folder. */
struct ModelRig : Rig
{
    explicit ModelRig(float rate = 48000.0f) : Rig(rate) {}
    std::string writeWav(const std::string& name, const std::vector<int16_t>& mono, int rate = 48000)
    {
        // The file is closed before its path is returned, so a load that follows reads a complete
        // file.
        const std::string path = (folder.path() / name).string();
        WavFileWriter w;
        EXPECT_TRUE(w.open(path.c_str(), rate, 16, 1));
        w.writeData16(mono.data(), int64_t(mono.size()));
        w.close();
        return path;
    }
    std::string writeText(const std::string& name, const std::string& text)
    {
        const std::string path = (folder.path() / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out. Binary mode keeps line ends as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    bool load(const std::string& path)
    {
        // The size counts the terminating zero. The cast is needed because the command takes a
        // writable pointer.
        return engine->handleCommand(PhysicalModel::contentIndex, int64_t(path.size() + 1),
                                     const_cast<char*>(path.c_str()));
    }

    TestSupport::TempFolder folder;
};

/** The loop design in double: the whole samples and the allpass coefficient, unclamped. */
void designLoop(double f, double c, double g, int& whole, double& k)
{
    // The loop has to last one period, 1/f samples. The one-pole lowpass already delays low
    // frequencies by 1/c - 1 samples, so only the rest is left for the line and the allpass.
    const double p = 1.0 / f - (1.0 / c - 1.0);
    // Holding back half a sample leaves the allpass a delay of 0.5 to 1.5 samples when g is 0 and
    // the minimum of 1 is not in force. Key 57 at 48 kHz with c = 0.955: p = 218.13, whole = 217,
    // d = 1.13. A positive g moves floor(g / f) further samples from the line into the allpass,
    // whose delay varies with frequency; that stretches the partials.
    whole = std::max(1, int(std::trunc(p - 0.5 - std::floor(g / f))));
    const double d = p - whole;
    const double w = M_PI * f;
    const double t = std::tan((d - 1.0) * w);
    // Solves for the coefficient whose phase delay at f is exactly d samples, for y = k * (x -
    // previous y) + previous x. With d = 1 it is 0, a plain one-sample delay; with d = 1.13 at key
    // 57 it is about -0.063.
    k = -t / (std::cos(2.0 * w) * t + std::sin(2.0 * w));
}

// Gives cycles per sample, not hertz, so 1 / f is the period in samples. The constant is ln 2 / 12
// rounded, and key 69 gives 440 / rate.
double frequencyOf(int key, double rate)
{
    return 440.0 * std::exp((key - 69) * 0.0577622) / rate;
}

double rmsOf(const std::vector<float>& x, size_t begin, size_t count)
{
    // The shared helper takes an end position, while the callers here think in window lengths.
    return TestSupport::Dsp::rmsOf(x, begin, begin + count);
}

/** Records the manager's unload notices. */
struct UnloadLog : ContentObserver
{
    void notify(int code, const char* path) override
    {
        // The path is copied, so the log does not depend on the caller's string after the notice.
        // The null check comes first because a string cannot be built from a null pointer.
        if (code == unloaded && path != nullptr) paths.emplace_back(path);
    }
    bool has(const std::string& path) const
    {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    std::vector<std::string> paths;
};
} // namespace

TEST(PhysicalModel, TableMappingsAndContentCommand)
{
    ModelRig rig;
    PhysicalModel& pm = *rig.engine;
    // The argument decides whether the text entry "Content", index 3, is counted along with the
    // three numeric ones.
    EXPECT_EQ(pm.getParameterCount(0), 3);
    EXPECT_EQ(pm.getParameterCount(1), 4);
    const char* ids[] = {"Formant", "Damping", "Inharmonic", "Content"};
    const char* descriptions[] = {"e.g. Body size", "e.g. String thickness", "Harmonic stretch amount"};
    const float defaults[] = {0.5f, 0.95f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(pm.getParameterDescriptor(i)->id, ids[i]);
        EXPECT_EQ(pm.getParameterDescriptor(i)->defaultValue, defaults[i]);
        if (i < 3)
        {
            EXPECT_STREQ(pm.getParameterDescriptor(i)->description, descriptions[i]);
        }
    }
    EXPECT_EQ(pm.getParameterDescriptor(3)->name, nullptr);
    EXPECT_EQ(pm.getParameterDescriptor(3)->group, vqParameterDescriptor::groupText);
    // The 0 to 1 range maps onto 0.1 to 1.0, here 0.955. It never reaches 0, which matters because
    // the loop design divides by this value.
    EXPECT_FLOAT_EQ(pm.getDamping(), 0.9f * 0.95f + 0.1f);
    EXPECT_EQ(pm.getBufferCache().getBufferSize(), 2400);
    EXPECT_EQ(pm.getBufferCache().getAllocated(), 8);

    // Taken before the four writes below; the numeric write to the text entry counts as one of
    // them.
    const uint32_t version = pm.getVersion();
    pm.setParameter(PhysicalModel::pFormant, 1.0f);
    pm.setParameter(PhysicalModel::pDamping, 0.0f);
    pm.setParameter(PhysicalModel::pInharmonic, 1.0f);
    pm.setParameter(PhysicalModel::contentIndex, 0.3f);
    EXPECT_EQ(pm.getVersion(), version + 4) << "every write moves the version";
    EXPECT_FLOAT_EQ(pm.getExciterTranspose(), 24.0f);
    EXPECT_FLOAT_EQ(pm.getDamping(), 0.1f);
    EXPECT_FLOAT_EQ(pm.getInharmonicity(), 0.5f);

    // Content: a failed load answers true and leaves none; a non-map item is held but plays nothing.
    size_t size = 99;
    // Starting from 99 shows that the call really stores 0 when there is no content, and does not
    // just leave the size alone.
    EXPECT_EQ(pm.getProperty(PhysicalModel::contentIndex, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // Index 4 is one past the last parameter and is refused.
    EXPECT_FALSE(pm.handleCommand(4, 0, nullptr));
    EXPECT_TRUE(rig.load((rig.folder.path() / "missing.wav").string()));
    EXPECT_EQ(pm.getContent(), nullptr);
    EXPECT_TRUE(rig.note(60, 100)) << "handled without content";
    EXPECT_EQ(pm.getActiveVoiceCount(), 0);
    const std::string text = rig.writeText("notes.txt", "not audio");
    EXPECT_TRUE(rig.load(text));
    ASSERT_NE(pm.getContent(), nullptr);
    const char* name = static_cast<const char*>(pm.getProperty(PhysicalModel::contentIndex, &size));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(size, std::strlen(name) + 1);
    EXPECT_TRUE(rig.note(60, 100));
    EXPECT_EQ(pm.getActiveVoiceCount(), 0) << "a raw item is no sample map";

    // 0x91 is a note-on for the second MIDI channel. The channel bits are not masked off, so it
    // does not match 0x90 and goes unhandled.
    EXPECT_FALSE(rig.midi(0x91, 60, 100)) << "statuses are compared whole";
    EXPECT_TRUE(rig.midi(0x20, 60, 0)) << "the patch's own note-off";
    EXPECT_FALSE(rig.midi(0xB0, 123, 0));
}

TEST(PhysicalModel, LoopDesignMatchesADoubleModel)
{
    struct Case
    {
        int key;
        double rate, damping, inharmonic;
    };
    // The cases cover both ends of the damping range, three sample rates and stretched loops. Key
    // 10 has a period of about 3295 samples, more than the 2400 of a line: loopDelay must return
    // that delay as it is, since wrapping belongs to the line.
    const Case cases[] = {
        {57, 48000.0, 0.95, 0.0},  {57, 48000.0, 1.0, 0.0},  {69, 44100.0, 0.5, 0.0},
        {33, 44100.0, 0.0, 0.0},   {81, 48000.0, 0.95, 0.4}, {45, 96000.0, 0.2, 0.8},
        {100, 48000.0, 1.0, 0.25}, {10, 48000.0, 0.95, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.rate << " " << c.damping << " " << c.inharmonic);
        // The voice keeps f, and the engine c and g, as floats: the model starts from the same values.
        const double f = float(frequencyOf(c.key, c.rate)), cc = float(0.9 * c.damping + 0.1),
                     g = float(0.5 * c.inharmonic);
        int whole;
        double k;
        designLoop(f, cc, g, whole, k);
        if (c.inharmonic == 0.0)
        {
            // Without stretch the design shortens to this form, which checks the model itself: for
            // key 57 at c = 0.955, 218.18 - 1.05 + 0.5 truncates to 217.
            EXPECT_EQ(whole, std::max(1, int(std::trunc(1.0 / f - 1.0 / cc + 0.5))));
        }
        int32_t gotWhole;
        float gotK;
        PhysicalModel::loopDelay(float(f), float(cc), float(g), gotWhole, gotK);
        EXPECT_EQ(gotWhole, whole);
        EXPECT_NEAR(gotK, k, 1e-5);
        EXPECT_LT(std::abs(k), 1.0);
    }

    // Where the design leaves the allpass unstable, the coefficient stops inside the unit circle.
    struct Unstable
    {
        int key;
        double rate, damping, inharmonic;
    };
    // At "Damping" 0 the lowpass alone delays 9 samples. Key 111 at 44.1 kHz has a period of 8.86,
    // so p is -0.14, whole is held at 1 and the allpass would have to supply a negative delay. In
    // the last two cases it is the strong stretch that asks too much of the allpass.
    for (const Unstable u : {Unstable{111, 44100.0, 0.0, 0.0}, Unstable{112, 48000.0, 0.0, 0.0},
                             Unstable{98, 48000.0, 1.0, 0.9}, Unstable{69, 48000.0, 0.95, 0.99}})
    {
        SCOPED_TRACE(u.key);
        int whole;
        double k;
        designLoop(frequencyOf(u.key, u.rate), 0.9 * u.damping + 0.1, 0.5 * u.inharmonic, whole, k);
        EXPECT_GE(std::abs(k), 1.0) << "the plain design";
        int32_t gotWhole;
        float gotK;
        PhysicalModel::loopDelay(float(frequencyOf(u.key, u.rate)), float(0.9 * u.damping + 0.1),
                                 float(0.5 * u.inharmonic), gotWhole, gotK);
        // Only the coefficient is limited; the whole delay still agrees with the plain design.
        EXPECT_EQ(gotWhole, whole);
        EXPECT_LT(std::abs(gotK), 1.0f);
        EXPECT_GE(std::abs(gotK), 0.9999f);
    }

    // Where the loop itself would diverge (high notes at "Damping" 0: the plain design's
    // recursion reaches infinity within a hundred samples), notes held for a second stay finite
    // and bounded.
    for (const int key : {112, 116, 124})
    {
        SCOPED_TRACE(key);
        ModelRig rig;
        ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
        rig.engine->setParameter(PhysicalModel::pDamping, 0.0f);
        rig.midi(0x90, key, 127);
        const std::vector<float> out = rig.render(48000);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
        EXPECT_LT(TestSupport::Dsp::peakOf(out), 10.0);
    }
}

TEST(PhysicalModel, APluckMatchesADoubleModel)
{
    struct Case
    {
        int key, velocity;
        float damping, inharmonic;
    };
    for (const Case c : {Case{57, 100, 0.95f, 0.0f}, Case{69, 127, 0.7f, 0.3f}, Case{40, 60, 1.0f, 0.1f}})
    {
        SCOPED_TRACE(c.key);
        ModelRig rig;
        // 300 frames end inside the first block of 512, so both the driven and the freely ringing
        // loop are compared.
        const std::vector<int16_t> exciter = burst(300, 7u + uint32_t(c.key));
        ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", exciter)));
        rig.engine->setParameter(PhysicalModel::pDamping, c.damping);
        rig.engine->setParameter(PhysicalModel::pInharmonic, c.inharmonic);
        // Must come right before the note: any other draw in between would shift the noise against
        // the model, which seeds again with the same value.
        seedRandomForThisThread(99);
        ASSERT_TRUE(rig.midi(0x90, c.key, c.velocity));
        std::vector<float> got;
        // Two blocks of unequal length, 1000 frames in all, so an error in carrying the loop state
        // from one block to the next would show up.
        for (const int32_t n : {512, 488})
        {
            rig.block(n);
            got.insert(got.end(), rig.left.begin(), rig.left.begin() + n);
            EXPECT_EQ(rig.left, rig.right) << "mono: both channels alike";
        }

        // The model: the exciter at its own rate (the file's rate is the stream's), the noise
        // drawn in the same order from the same seed.
        seedRandomForThisThread(99);
        const double f = float(frequencyOf(c.key, 48000.0)), cc = float(0.9 * double(c.damping) + 0.1);
        int whole;
        double k;
        designLoop(f, cc, float(0.5 * double(c.inharmonic)), whole, k);
        const int length = 2400;
        std::vector<double> line(size_t(length), 0.0);
        // Reading starts whole samples behind writing. The second modulo is needed because % keeps
        // the sign of a negative operand: whole = 217 gives -217, then 2183.
        int w = 0, r = ((0 - whole) % length + length) % length;
        double feedback = 0.0, apOut = 0.0, apIn = 0.0, lp = 0.0;
        // Velocity enters squared, with a small offset: 100 gives 10127 * 2e-5 = 0.2025, and 127
        // gives 0.3251.
        double amplitude = (double(c.velocity) * c.velocity + 127.0) * 2e-5;
        double worst = 0.0;
        for (size_t n = 0; n < got.size(); ++n)
        {
            const double e = n < exciter.size() ? exciter[n] / 32768.0 : 0.0;
            double x = e * (2.0 + double(randomUnipolar()));
            // The line is read with weight 0 until the read position wraps. From 2183 that takes
            // 217 frames, just when position 0 holds the first sample written, so nothing
            // unwritten enters the loop.
            x += feedback * line[size_t(r)];
            if (++r == length)
            {
                r = 0;
                feedback = 1.0;
            }
            // First-order allpass: it shifts phase but not level, so it tunes the loop by a
            // fraction of a sample without damping it.
            const double y = k * (x - apOut) + apIn;
            apOut = y;
            apIn = x;
            // This lowpass is the loop's only loss. With cc = 1 it passes y unchanged and the loop
            // keeps its energy.
            lp += (y - lp) * cc;
            line[size_t(w)] = lp;
            if (++w == length) w = 0;
            // The direct exciter is scaled by the amplitude twice, so it recedes at low
            // velocities: at velocity 100 the loop has a gain of 0.2025 and the exciter 0.041.
            const double out = amplitude * (lp + amplitude * e);
            amplitude *= 0.99999;
            worst = std::max(worst, std::abs(out - double(got[n])));
        }
        EXPECT_LT(worst, 1e-5);
        // Frame 400 lies past the exciter's 300 frames, so any level there comes from the
        // feedback.
        EXPECT_GT(TestSupport::Dsp::peakOf(got, 400), 0.01) << "the loop rings after the exciter";
    }
}

TEST(PhysicalModel, PitchAndDecay)
{
    // Pitch from the autocorrelation of the ringing loop, after the exciter.
    struct Pitch
    {
        int key;
        float damping, inharmonic;
    };
    for (const Pitch c :
         {Pitch{57, 0.95f, 0.0f}, Pitch{57, 1.0f, 0.0f}, Pitch{45, 0.5f, 0.0f}, Pitch{64, 0.8f, 0.0f}})
    {
        SCOPED_TRACE(c.key);
        ModelRig rig;
        ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
        rig.engine->setParameter(PhysicalModel::pDamping, c.damping);
        rig.engine->setParameter(PhysicalModel::pInharmonic, c.inharmonic);
        rig.midi(0x90, c.key, 100);
        const std::vector<float> out = rig.render(24000);
        // Exact equal temperament, kept independent of the rounded constant in frequencyOf.
        const double want = 440.0 * std::pow(2.0, (c.key - 69) / 12.0);
        // The lag is searched within a factor of 1.5 around the expected period, which rules out
        // octave errors. For key 57 that is 145 to 328 samples, while half and double the period
        // are 109 and 436.
        const double period = TestSupport::Dsp::periodOf(out, 4000, 8000, 48000 / int(want * 1.5),
                                                         48000 / int(want / 1.5), 0.98);
        // Must stop the test here, because the next check divides by the period.
        ASSERT_GT(period, 0.0);
        EXPECT_NEAR(48000.0 / period, want, 0.005 * want);
    }

    // A period longer than the buffer: the loop is the period less one buffer length.
    {
        ModelRig rig;
        ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
        rig.midi(0x90, 10, 100);
        const std::vector<float> out = rig.render(24000);
        const double c = 0.9 * 0.95 + 0.1, p = 1.0 / frequencyOf(10, 48000.0) + 1.0 / c - 1.0;
        const double period = TestSupport::Dsp::periodOf(out, 6000, 8000, 500, 1400, 0.98);
        // The read position is taken modulo the line's 2400 samples, so a period of about 3295
        // sounds as a loop of about 895. The tolerance is then some 4.5 samples.
        EXPECT_NEAR(period, p - 2400.0, 0.005 * (p - 2400.0));
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
    }

    // "Damping" 100 %: the loop loses nothing, so the note fades only by its amplitude factor;
    // at 50 % it fades faster. Compared over whole periods, one second apart.
    for (const float damping : {1.0f, 0.5f})
    {
        SCOPED_TRACE(damping);
        ModelRig rig;
        ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
        rig.engine->setParameter(PhysicalModel::pDamping, damping);
        rig.midi(0x90, 57, 100);
        const std::vector<float> out = rig.render(60000);
        // 4364 samples are 20 periods of 218.18, so both windows hold whole cycles. Their starts
        // lie 48000 samples apart, and the first is well past the 200-frame exciter.
        const double ratio = rmsOf(out, 52364, 4364) / rmsOf(out, 4364, 4364);
        if (damping == 1.0f)
            EXPECT_NEAR(ratio, std::pow(0.99999, 48000.0), 0.01);
        else
            EXPECT_LT(ratio, 0.9 * std::pow(0.99999, 48000.0));
    }
}

TEST(PhysicalModel, NotesReleasesAndSteals)
{
    ModelRig rig;
    PhysicalModel& pm = *rig.engine;
    ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
    auto voice = [](TarnVoice* v) { return PhysicalModel::modelVoice(v); };

    // Two note-ons of one key are two voices; one note-off releases both.
    rig.midi(0x90, 60, 100);
    rig.note(60, 90);
    ASSERT_EQ(pm.getActiveVoiceCount(), 2);
    rig.block();
    EXPECT_TRUE(rig.midi(0x80, 60, 0));
    for (TarnVoice* v : rig.voices())
    {
        // A released voice gives up its key by setting note to 0, so a later note-off for key 60
        // no longer finds it.
        EXPECT_EQ(voice(v)->note, 0);
        EXPECT_FLOAT_EQ(voice(v)->decay, PhysicalModel::releaseDecay);
    }

    struct Case
    {
        const char* name;
        int status, velocity;
        float decay;
    };
    // Velocity 128 lies outside MIDI's 0 to 127 and selects the fast decay, while 127 still gives
    // the normal release. The tests below use 128 to end notes quickly.
    const Case releases[] = {
        {"note-off velocity 128", 0x80, 128, PhysicalModel::fastDecay},
        {"note-off velocity 127", 0x80, 127, PhysicalModel::releaseDecay},
        {"plain note-on velocity 0", 0x90, 0, PhysicalModel::releaseDecay},
        {"library note-on velocity 0", 0x10, 0, PhysicalModel::releaseDecay},
    };
    for (const Case& c : releases)
    {
        SCOPED_TRACE(c.name);
        rig.midi(0x90, 72, 100);
        // The newest voice stands at the front of the list; the check of its key confirms that
        // this is the one just started.
        TarnVoice* v = pm.getFirstVoice();
        EXPECT_EQ(voice(v)->note, 72);
        EXPECT_FLOAT_EQ(voice(v)->decay, PhysicalModel::heldDecay);
        const uint8_t m[3] = {uint8_t(c.status), 72, uint8_t(c.velocity)};
        EXPECT_TRUE(pm.handleMidiMessage(m, 0));
        EXPECT_EQ(voice(v)->note, 0);
        EXPECT_FLOAT_EQ(voice(v)->decay, c.decay);
    }

    // Key 0 counts as released from the start, and a note-off for key 0 reaches every released
    // voice.
    rig.midi(0x90, 0, 100);
    EXPECT_EQ(voice(pm.getFirstVoice())->note, 0);
    rig.midi(0x80, 0, 128);
    for (TarnVoice* v : rig.voices())
        EXPECT_FLOAT_EQ(voice(v)->decay, PhysicalModel::fastDecay);
    // Every voice is released: they end, their lines back in the cache.
    for (int b = 0; b < 100 && pm.getActiveVoiceCount() > 0; ++b)
        rig.block();
    // The loop above is capped at 100 blocks, so a voice that never ends fails here and does not
    // hang the test.
    EXPECT_EQ(pm.getActiveVoiceCount(), 0);
    EXPECT_EQ(pm.getBufferCache().getFreeCount(), pm.getBufferCache().getAllocated());

    // Stealing by the part's own polyphony: the older voice dies away fast and keeps sounding.
    pm.setPolyphony(1);
    rig.midi(0x90, 50, 100);
    rig.block();
    TarnVoice* first = pm.getFirstVoice();
    rig.midi(0x90, 52, 100);
    // The limit of 1 applies to held notes: the stolen voice stays in the list until its fast
    // decay has run out.
    EXPECT_EQ(pm.getActiveVoiceCount(), 2);
    EXPECT_EQ(voice(first)->note, 0);
    EXPECT_FLOAT_EQ(voice(first)->decay, PhysicalModel::fastDecay);
    pm.setPolyphony(0);
    rig.midi(0x80, 52, 128);

    for (int b = 0; b < 100 && pm.getActiveVoiceCount() > 0; ++b)
        rig.block();
    ASSERT_EQ(pm.getActiveVoiceCount(), 0);

    // The pool taking a voice for another user: its line goes back to the cache.
    const int32_t allFree = pm.getBufferCache().getFreeCount();
    // With a single voice allowed in the whole pool, the second engine can only get one by taking
    // it from the first.
    rig.pool.setVoiceLimit(1);
    rig.midi(0x90, 64, 100);
    rig.block();
    EXPECT_EQ(pm.getBufferCache().getFreeCount(), allFree - 1) << "the voice took a line";
    // Declared after the rig, so it is destroyed before the patch and stream it was given.
    PhysicalModel other(&rig.patch, rig.stream.get());
    other.prepare(rig.stream.get());
    // A non-const string, because the command takes a writable pointer.
    std::string path = (rig.folder.path() / "pluck.wav").string();
    ASSERT_TRUE(other.handleCommand(PhysicalModel::contentIndex, 0, path.data()));
    const uint8_t on[3] = {0x90, 66, 100};
    other.handleMidiMessage(on, 0);
    EXPECT_EQ(other.getActiveVoiceCount(), 1);
    EXPECT_EQ(pm.getActiveVoiceCount(), 0);
    EXPECT_EQ(pm.getBufferCache().getFreeCount(), allFree);
    rig.pool.setVoiceLimit(TarnVoiceManager::maxVoices);
}

TEST(PhysicalModel, AnEmptyCacheLeavesNotesSilentUntilReset)
{
    ModelRig rig;
    PhysicalModel& pm = *rig.engine;
    ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
    // Ten notes against the cache's eight lines leave two voices without one.
    for (int k = 0; k < 10; ++k)
        rig.midi(0x90, 50 + k, 100);
    rig.block();
    int without = 0;
    for (TarnVoice* v : rig.voices())
        if (PhysicalModel::modelVoice(v)->buffer == nullptr)
        {
            ++without;
            // The value for velocity 100, 0.20254, is unchanged after a whole block. Had the voice
            // decayed while waiting, it would start too quiet once it got a line.
            EXPECT_FLOAT_EQ(PhysicalModel::modelVoice(v)->amplitude, (100.0f * 100.0f + 127.0f) * 2e-5f)
                << "a waiting voice keeps its amplitude";
        }
    EXPECT_EQ(without, 2);
    EXPECT_EQ(pm.getActiveVoiceCount(), 10) << "silent, but alive";
    rig.block();
    EXPECT_EQ(pm.getActiveVoiceCount(), 10);
    // Reset grows the cache to cover the voices now alive, and the next block gives the two
    // waiting ones their lines.
    pm.reset();
    EXPECT_GE(pm.getBufferCache().getAllocated(), 10);
    rig.block();
    for (TarnVoice* v : rig.voices())
        EXPECT_NE(PhysicalModel::modelVoice(v)->buffer, nullptr);
}

TEST(PhysicalModel, ARecycledLineStartsClean)
{
    // A line whose previous holder left values that are not numbers (as a fresh allocation may
    // hold any bytes): the next note reads its unused samples with weight 0 and must stay finite.
    ModelRig rig;
    PhysicalModel& pm = *rig.engine;
    ASSERT_TRUE(rig.load(rig.writeWav("pluck.wav", burst(200, 3u))));
    rig.midi(0x90, 60, 100);
    rig.block();
    // The pointer is kept past the end of the note, so that the line can be spoiled while no voice
    // holds it and recognised later.
    RealtimeBufferCache::BufferNode* line = PhysicalModel::modelVoice(pm.getFirstVoice())->buffer;
    ASSERT_NE(line, nullptr);
    rig.midi(0x80, 60, 128);
    for (int b = 0; b < 100 && pm.getActiveVoiceCount() > 0; ++b)
        rig.block();
    ASSERT_EQ(pm.getActiveVoiceCount(), 0);
    // NaN times 0 is still NaN, so weight 0 alone does not keep such a sample out. Once inside the
    // feedback it would circulate for the rest of the note.
    std::fill(line->samples, line->samples + line->length, NAN);
    rig.midi(0x90, 40, 100);
    // 4800 frames run through the 2400-sample line twice, so each of its positions gets read.
    const std::vector<float> out = rig.render(4800);
    // Without this check the test could pass on another line that was never spoiled.
    EXPECT_EQ(PhysicalModel::modelVoice(pm.getFirstVoice())->buffer, line) << "the same line again";
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
    EXPECT_GT(TestSupport::Dsp::peakOf(out), 0.01);
}

TEST(PhysicalModel, ReplacedContentIsReleasedAfterItsLastVoice)
{
    // Run under the address checks: a released exciter read by a sounding voice is a fault there.
    ModelRig rig;
    UnloadLog log;
    rig.manager.setObserver(&log);
    PhysicalModel& pm = *rig.engine;
    // Exciters of one second are still being read when their content is replaced; a short one
    // would be over before the manager had anything to get wrong.
    const std::string a = rig.writeWav("a.wav", burst(48000, 1u));
    const std::string b = rig.writeWav("b.wav", burst(48000, 2u));
    ASSERT_TRUE(rig.load(a));
    // The name is copied now, because the item may be gone by the time the log is searched for it.
    const std::string aName = pm.getContent()->getName();
    rig.midi(0x90, 60, 100);
    rig.block();
    ASSERT_TRUE(rig.load(b));
    const std::string bName = pm.getContent()->getName();
    rig.midi(0x90, 64, 100);
    // A failed load retires b the same way.
    ASSERT_TRUE(rig.load((rig.folder.path() / "gone.wav").string()));
    EXPECT_EQ(pm.getContent(), nullptr);
    for (int b2 = 0; b2 < 20; ++b2)
    {
        // Several manager passes per block give it ample chance to unload. It must not do so while
        // a voice still reads the item, even though the engine no longer refers to it.
        for (int pass = 0; pass < 6; ++pass)
            rig.manager.maintain();
        rig.block();
        EXPECT_GT(TestSupport::Dsp::peakOf(rig.left), 0.0) << "the exciters still play";
    }
    EXPECT_FALSE(log.has(aName));
    EXPECT_FALSE(log.has(bName));

    // Key 60's voice (on a) ends first: a goes, b stays for key 64.
    rig.midi(0x80, 60, 128);
    for (int b2 = 0; b2 < 100 && pm.getActiveVoiceCount() > 1; ++b2)
        rig.block();
    ASSERT_EQ(pm.getActiveVoiceCount(), 1);
    // One more block lets the engine run with the voice gone before the manager looks for items to
    // unload.
    rig.block();
    for (int pass = 0; pass < 6; ++pass)
        rig.manager.maintain();
    EXPECT_TRUE(log.has(aName));
    EXPECT_FALSE(log.has(bName));
    // Key 64 goes on reading b after a was unloaded, so the address checks would catch the wrong
    // item being released.
    for (int b2 = 0; b2 < 5; ++b2)
        rig.block();

    rig.midi(0x80, 64, 128);
    for (int b2 = 0; b2 < 100 && pm.getActiveVoiceCount() > 0; ++b2)
        rig.block();
    rig.block();
    for (int pass = 0; pass < 6; ++pass)
        rig.manager.maintain();
    EXPECT_TRUE(log.has(bName));
    // The log is declared after the rig and destroyed first, so the manager must not keep a
    // pointer to it.
    rig.manager.setObserver(nullptr);
}

TEST(PhysicalModel, RegisteredSoakedOverAVelocityMapAndSteady)
{
    // The lookup by class name and the harness below both depend on this registration.
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("PhysicalModel"), kindInstrument);
    {
        TestSupport::Dsp::SynthEngineHarness own(
            "PhysicalModel", TestSupport::Dsp::SynthEngineHarness::InPatch{PhysicalModel::voiceSize});
        ASSERT_NE(dynamic_cast<PhysicalModel*>(own.engine()), nullptr);
    }

    // A map over two velocity zones: each velocity plays its own exciter, exactly as the file
    // alone does.
    ModelRig rig;
    const std::vector<int16_t> soft = burst(300, 11u, 0.2), hard = burst(300, 12u, 0.9);
    const std::string softPath = rig.writeWav("soft.wav", soft), hardPath = rig.writeWav("hard.wav", hard);
    // The zones meet without gap or overlap: up to 63 plays soft, from 64 hard. Sample names are
    // relative, so the map is written into the same folder as the two files.
    const std::string map = rig.writeText("pluck.sfz", "<region> sample=soft.wav hivel=63\n"
                                                       "<region> sample=hard.wav lovel=64\n");
    auto play = [&](const std::string& path, int velocity)
    {
        // A fresh rig and the same seed for each run leave the exciter as the only possible
        // difference, which is why the outputs can be compared for exact equality.
        ModelRig one;
        EXPECT_TRUE(one.load(path));
        seedRandomForThisThread(5);
        one.midi(0x90, 55, velocity);
        return one.render(2048);
    };
    // 63 and 64 test the zone border from both sides.
    for (const int velocity : {30, 63, 64, 120})
    {
        SCOPED_TRACE(velocity);
        const std::vector<float> fromMap = play(map, velocity);
        const std::vector<float> alone = play(velocity < 64 ? softPath : hardPath, velocity);
        EXPECT_EQ(fromMap, alone);
        EXPECT_GT(TestSupport::Dsp::peakOf(fromMap), 0.001);
    }

    ASSERT_TRUE(rig.load(map));
    for (const float x : {0.0f, 1.0f})
    {
        // All numeric parameters go to one end of their range together, first 0, then 1, leaving
        // the loaded map alone.
        for (int i = 0; i < PhysicalModel::visibleParameters; ++i)
            rig.engine->setParameter(i, x);
        const Rig::Soak soak = rig.soak(3.0, x > 0.0f ? 21u : 20u);
        EXPECT_TRUE(soak.finite) << x;
        EXPECT_GT(soak.peak, 0.001) << x;
        EXPECT_LT(soak.peak, 50.0) << x;
        EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0) << "every pool voice is free again";
        rig.engine->reset();
    }

    for (int i = 0; i < PhysicalModel::visibleParameters; ++i)
        rig.engine->setParameter(i, 0.5f);
    // Sixteen notes need more than the initial eight lines, so the reset below has to enlarge the
    // cache.
    for (int k = 0; k < 16; ++k)
        rig.midi(0x90, 40 + k, 100);
    rig.block();
    rig.engine->reset();
    rig.block();
    // Counted only from here, because the reset may allocate. From now on, releasing, restarting
    // and rendering notes must manage with the memory already held.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 50; ++b)
    {
        rig.midi(0x80, 40 + b % 16, 0);
        rig.midi(0x90, 40 + b % 16, 90);
        rig.block();
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
