// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "tests/dsp/synthengines/voiceuser/ContentPlayerRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using VoiceUserTests::windowedMagnitude;

namespace
{
constexpr double outputRate = 48000.0;
constexpr double amplitude = 16000.0;
constexpr double sourceScale = 1e-9;

double keyFrequency(double key)
{
    return 440.0 * std::pow(2.0, (key - 69.0) / 12.0);
}

/** Organ content at rate × 44100 frames per second: class i's loop holds three periods of key
    12 + i on channel 0 and the octaves above it on channels 1 … 7, each a sine of the amplitude
    above (with its own start phase, so that no loop starts at 0). The wheel frequencies of
    each class are stored for the tests. */
struct OrganContent
{
    explicit OrganContent(double factor = 1.0, double level = amplitude)
    {
        const double rate = 44100.0 * factor;
        const float logFactor = float(std::log(factor));
        std::vector<int16_t> samples;
        int32_t starts[12], lengths[12];
        for (int i = 0; i < 12; ++i)
        {
            const double lowest = keyFrequency(12 + i);
            const int32_t frames = int32_t(std::lround(3.0 * rate / lowest));
            starts[i] = 56 + int32_t(samples.size());
            lengths[i] = 8 * frames;
            for (int j = 0; j < 8; ++j)
                wheel[i][j] = double(3 << j) * rate / double(frames);
            for (int32_t f = 0; f < frames; ++f)
                for (int j = 0; j < 8; ++j)
                    samples.push_back(int16_t(std::lround(
                        level * std::sin(2.0 * M_PI * double(3 << j) * f / frames + 0.4 + 0.7 * j))));
        }
        bytes.assign(112, 0);
        std::memcpy(bytes.data() + 4, &logFactor, 4);
        std::memcpy(bytes.data() + 16, starts, sizeof starts);
        std::memcpy(bytes.data() + 64, lengths, sizeof lengths);
        const auto* raw = reinterpret_cast<const uint8_t*>(samples.data());
        bytes.insert(bytes.end(), raw, raw + samples.size() * 2);
    }
    void setWord(int word, int32_t value) { std::memcpy(bytes.data() + 4 * word, &value, 4); }
    void setRateWord(float value) { std::memcpy(bytes.data() + 4, &value, 4); }
    /** The frequency of the wheel a key reaches with a drawbar offset. */
    double of(int key, int offset) const
    {
        const int w = key + offset;
        return wheel[w % 12][std::clamp(w / 12 - 1, 0, 7)];
    }

    std::vector<uint8_t> bytes;
    double wheel[12][8];
};

struct OrganRig : VoiceUserTests::ContentPlayerRig<TonewheelOrgan>
{
    OrganRig() = default;
    bool loadContent(const OrganContent& c, const std::string& name = "organ.bin")
    {
        return load(TonewheelOrgan::contentIndex, writeFile(name, c.bytes));
    }
    void drawbars(std::initializer_list<int> positions)
    {
        int d = 0;
        for (int p : positions)
            engine->setParameter(d++, float(p) / 8.0f);
    }
    /** One second after half a second to settle. */
    std::vector<float> listen()
    {
        render(24000);
        return render(48000);
    }
    const char* contentName()
    {
        size_t size = 0;
        return static_cast<const char*>(engine->getProperty(TonewheelOrgan::contentIndex, &size));
    }
};

/** The amplitude at the output of a wheel of summed gain g and frequency f from content of
    rate factor factor: two source samples per frame, each linearly interpolated at a fraction
    that runs through every value (a coherent gain of sinc²(ω/2)), half a source step apart
    (cos(ω·step/4) for the pair), with ω = 2πf / content rate. */
double expected(double gain, double frequency, double factor = 1.0)
{
    const double rate = 44100.0 * factor;
    const double step = rate / outputRate;
    const double w = 2.0 * M_PI * frequency / rate;
    const double sinc = std::sin(w / 2.0) / (w / 2.0);
    return 2.0 * gain * amplitude * sourceScale * sinc * sinc * std::cos(w * step / 4.0);
}
} // namespace

TEST(TonewheelOrgan, ParameterAndEventRules)
{
    OrganRig rig;
    struct Leak
    {
        float value;
        int32_t leakage;
    };
    for (const Leak& c : {Leak{0.03f, 0}, Leak{0.04f, 1}, Leak{1.0f, 50}, Leak{-3.0f, 0}, Leak{7.0f, 50}})
    {
        SCOPED_TRACE(c.value);
        rig.engine->setParameter(TonewheelOrgan::leakageIndex, c.value);
        EXPECT_EQ(rig.engine->getLeakage(), c.leakage);
    }
    rig.engine->setParameter(TonewheelOrgan::leakageIndex, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(rig.engine->getLeakage(), 50) << "a value that is not a number changes nothing";
    rig.engine->setParameter(TonewheelOrgan::keyClickIndex, 1.0f);
    EXPECT_FLOAT_EQ(rig.engine->getKeyClick(), 4.0f * std::ldexp(1.0f, -31));

    struct Bend
    {
        float bend, offset;
        double factor;
    };
    for (const Bend& c :
         {Bend{-1.0f, 0.0f, std::pow(2.0, -2.0 / 12.0) * 0.01}, Bend{1.0f, 0.0f, std::pow(2.0, 2.0 / 12.0)},
          Bend{-0.5f, 0.0f, std::pow(2.0, -1.0 / 12.0) * (0.5 * 0.99 + 0.01)}, Bend{0.0f, 12.0f, 2.0}})
    {
        SCOPED_TRACE(c.bend);
        EXPECT_TRUE(rig.bend(c.bend, c.offset));
        EXPECT_NEAR(rig.engine->getBendFactor(), c.factor, 1e-6 * c.factor);
    }
    rig.bend(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(rig.engine->getBendFactor(), 2.0f) << "a bend that is not a number is ignored";

    // Each message, then whether the probed key is held.
    struct Message
    {
        uint8_t status, data1, data2;
        bool answered;
        int probe;
        bool held;
    };
    const Message messages[] = {
        {0x90, 60, 100, true, 60, true}, {0x90, 60, 0, true, 60, false},    {0x10, 61, 90, true, 61, true},
        {0x80, 61, 64, true, 61, false}, {0x91, 62, 100, false, 62, false}, {0x90, 63, 1, true, 63, true},
        {0xB0, 1, 64, true, 63, true},   {0xB0, 123, 0, true, 63, false},   {0xD0, 5, 0, false, 5, false},
        {0x20, 64, 0, false, 64, false},
    };
    for (const Message& m : messages)
    {
        SCOPED_TRACE(testing::Message() << std::hex << int(m.status) << " " << std::dec << int(m.data1));
        EXPECT_EQ(rig.midi(m.status, m.data1, m.data2), m.answered);
        EXPECT_EQ(rig.engine->getHeldNotes().isHeld(m.probe), m.held);
    }
}

TEST(TonewheelOrgan, KeysSoundAtTheirWheelsWithTheDrawbarGains)
{
    OrganRig rig;
    const OrganContent content;
    ASSERT_TRUE(rig.loadContent(content));
    EXPECT_NEAR(rig.engine->getContentRate(), 44100.0 / 48000.0, 1e-6);

    // Default registration: 8' alone. Key 60 is middle C, its 16' an octave below.
    rig.midi(0x90, 60, 100);
    std::vector<float> out = rig.listen();
    EXPECT_NEAR(content.of(60, 0), 261.63, 0.02);
    const double full = expected(1120, 261.63);
    EXPECT_NEAR(windowedMagnitude(out, 261.63, outputRate), full, 0.01 * full);
    EXPECT_LT(windowedMagnitude(out, 130.81, outputRate), 0.01 * full);
    rig.drawbars({8, 0, 0});
    out = rig.listen();
    EXPECT_NEAR(windowedMagnitude(out, 130.81, outputRate), full, 0.01 * full);
    EXPECT_LT(windowedMagnitude(out, 261.63, outputRate), 0.01 * full);

    // A registration against the wheel model: every drawbar adds its ladder gain at its wheel,
    // and two keys sharing a wheel add up.
    const int positions[9] = {8, 4, 6, 3, 5, 0, 2, 0, 1};
    rig.drawbars({8, 4, 6, 3, 5, 0, 2, 0, 1});
    rig.midi(0x90, 67, 100);
    std::map<double, double> model;
    for (int key : {60, 67})
        for (int d = 0; d < 9; ++d)
            if (positions[d] > 0)
                model[content.of(key, TonewheelOrgan::drawbarOffsets[d])] +=
                    TonewheelOrgan::ladder[positions[d]];
    out = rig.listen();
    for (const auto& [frequency, gain] : model)
    {
        SCOPED_TRACE(frequency);
        const double model = expected(gain, frequency);
        EXPECT_NEAR(windowedMagnitude(out, frequency, outputRate), model, 0.01 * model);
    }
    EXPECT_EQ(rig.engine->getClassGain(7, 4), 560 + 280) << "key 67's 8' and key 60's 5 1/3' share wheel 67";

    // A full up-bend moves every wheel two semitones.
    rig.drawbars({0, 0, 8});
    rig.midi(0x80, 67, 0);
    rig.bend(1.0f);
    out = rig.listen();
    const double up = 261.63 * std::pow(2.0, 2.0 / 12.0);
    EXPECT_NEAR(windowedMagnitude(out, up, outputRate), expected(1120, up), 0.02 * full);
}

TEST(TonewheelOrgan, LeakageSoundsEveryWheelWithoutKeysAndAllOffSilencesTheKeys)
{
    OrganRig rig;
    const OrganContent content;
    ASSERT_TRUE(rig.loadContent(content));
    rig.engine->setParameter(TonewheelOrgan::leakageIndex, 1.0f);
    std::vector<float> out = rig.listen();
    // The upper five octaves lie far enough apart to be told apart in a second.
    for (int i = 0; i < 12; ++i)
        for (int j = 3; j < 8; ++j)
        {
            SCOPED_TRACE(testing::Message() << "class " << i << " channel " << j);
            const double model = expected(50, content.wheel[i][j]);
            EXPECT_NEAR(windowedMagnitude(out, content.wheel[i][j], outputRate), model, 0.01 * model);
        }

    for (int controller : {120, 123})
    {
        SCOPED_TRACE(controller);
        rig.drawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
        for (int key = 30; key < 90; key += 5)
            rig.midi(0x90, key, 100);
        EXPECT_GT(rig.engine->getClassGain(0, 4), 0);
        EXPECT_TRUE(rig.midi(0xB0, controller, 0));
        EXPECT_EQ(rig.engine->getHeldNotes().getNoteCount(), 0);
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 8; ++j)
                EXPECT_EQ(rig.engine->getClassGain(i, j), 0);
    }
}

TEST(TonewheelOrgan, SilentFlagFollowsTheSourceFill)
{
    OrganRig rig;
    EXPECT_EQ(rig.block(), vqDSP::flagOutputSilent) << "without content nothing happens";
    EXPECT_EQ(TestSupport::Dsp::peakOf(rig.left), 0.0);
    ASSERT_TRUE(rig.loadContent(OrganContent()));
    EXPECT_EQ(rig.block(), vqDSP::flagOutputSilent) << "no key, no leakage: no class sounds";
    rig.midi(0x90, 60, 100);
    EXPECT_EQ(rig.block() & vqDSP::flagOutputSilent, 0);

    // Single frames: a frame needs less than one source sample, so some frames take nothing new
    // and play only what the ring holds.
    int quiet = 0;
    for (int n = 0; n < 64; ++n)
    {
        const int64_t flags = rig.block(1);
        if ((flags & vqDSP::flagOutputSilent) == 0) continue;
        ++quiet;
        EXPECT_NE(rig.left[0], 0.0f) << "the ring's samples still play";
    }
    EXPECT_GT(quiet, 0);
}

TEST(TonewheelOrgan, FastContentStaysInsideItsRing)
{
    struct Case
    {
        double factor;
        float bend;
    };
    // Twice the output rate, the fastest content declared, and the fastest with a full up-bend,
    // which the source step limit holds at four.
    for (const Case& c : {Case{2.0 * outputRate / 44100.0, 0.0f}, Case{4.0, 0.0f}, Case{4.0, 1.0f}})
    {
        SCOPED_TRACE(c.factor);
        OrganRig rig;
        const OrganContent content(c.factor);
        ASSERT_TRUE(rig.loadContent(content));
        rig.bend(c.bend);
        EXPECT_GE(rig.engine->getRingLength(), 4 * 512 + 3);
        rig.midi(0x90, 60, 100);
        const std::vector<float> out = rig.listen();
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
        if (c.bend == 0.0f)
        {
            const double model = expected(1120, content.of(60, 0), c.factor);
            EXPECT_NEAR(windowedMagnitude(out, content.of(60, 0), outputRate), model, 0.01 * model);
        }
        // Frames beyond the prepared block take what fits.
        std::vector<float> l(2048), r(2048);
        float* outs[2] = {l.data(), r.data()};
        int64_t flags = 0;
        rig.engine->process(nullptr, outs, 2048, &flags, 0);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(l));
    }
}

TEST(TonewheelOrgan, HostileContentIsRefusedAndThePreviousStays)
{
    OrganRig rig;
    const OrganContent good;
    ASSERT_TRUE(rig.loadContent(good, "good.bin"));
    const std::string goodName = rig.contentName();
    rig.midi(0x90, 60, 100);
    const size_t total = good.bytes.size();
    struct Case
    {
        const char* what;
        std::function<void(OrganContent&)> spoil;
    };
    const std::vector<Case> cases = {
        {"short header", [](OrganContent& c) { c.bytes.resize(100); }},
        {"loop past the end", [&](OrganContent& c) { c.setWord(4 + 11, int32_t(total / 2) - 8); }},
        {"length past the end", [&](OrganContent& c) { c.setWord(16 + 3, int32_t(total)); }},
        {"length 0", [](OrganContent& c) { c.setWord(16 + 5, 0); }},
        {"length not whole frames", [](OrganContent& c) { c.setWord(16 + 5, 804); }},
        {"negative start", [](OrganContent& c) { c.setWord(4, -8); }},
        {"start and length overflow",
         [](OrganContent& c)
         {
             c.setWord(4, 0x7FFFFFF0);
             c.setWord(16, 0x7FFFFFF0);
         }},
        {"NaN rate", [](OrganContent& c) { c.setRateWord(std::numeric_limits<float>::quiet_NaN()); }},
        {"infinite rate", [](OrganContent& c) { c.setRateWord(std::numeric_limits<float>::infinity()); }},
        {"rate factor 5", [](OrganContent& c) { c.setRateWord(std::log(5.0f)); }},
        {"rate factor 0.2", [](OrganContent& c) { c.setRateWord(std::log(0.2f)); }},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OrganContent bad = good;
        c.spoil(bad);
        EXPECT_FALSE(rig.loadContent(bad, "bad" + std::to_string(n++) + ".bin"));
        EXPECT_EQ(rig.contentName(), goodName);
        EXPECT_NEAR(rig.engine->getContentRate(), 44100.0 / 48000.0, 1e-6);
    }
    EXPECT_FALSE(rig.load(TonewheelOrgan::contentIndex, (rig.folder.path() / "missing.bin").string()));
    EXPECT_EQ(rig.contentName(), goodName);
    const std::vector<float> out = rig.listen();
    EXPECT_NEAR(windowedMagnitude(out, 261.63, outputRate), expected(1120, 261.63),
                0.01 * expected(1120, 261.63));

    // The edges of the accepted rates.
    for (float factor : {0.25f, 4.0f})
    {
        OrganContent edge(factor);
        EXPECT_TRUE(rig.loadContent(edge, "edge" + std::to_string(n++) + ".bin")) << factor;
    }
}

TEST(TonewheelOrgan, NewContentReplacesTheOldAndReleasesIt)
{
    OrganRig rig;
    ASSERT_TRUE(rig.loadContent(OrganContent(1.0), "a.bin"));
    const TarnContentItem* first = rig.engine->getContentItem();
    ASSERT_EQ(first->getReferenceCount(), 1);
    rig.midi(0x90, 100, 100);
    rig.render(4096);
    // Shorter loops than the read positions reached in the first content.
    ASSERT_TRUE(rig.loadContent(OrganContent(0.5), "b.bin"));
    EXPECT_LE(first->getReferenceCount(), 0) << "the old item is given back";
    EXPECT_NE(rig.engine->getContentItem(), first);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(rig.render(4096)));
    // The content keeps its pitch when the output rate changes.
    rig.stream.info.setSampleRate(96000.0f);
    rig.engine->prepare(rig.stream.get());
    EXPECT_NEAR(rig.engine->getContentRate(), 0.5 * 44100.0 / 96000.0, 1e-6);
}

TEST(TonewheelOrgan, RegisteredByNameSoakedAndAllocationFree)
{
    registerVoiceUserSynthEngines();
    EXPECT_EQ(TarnClassRegistry::kindOf("TonewheelOrgan"), kindInstrument);
    OrganRig rig;
    const std::string path = rig.writeFile("organ.bin", OrganContent().bytes);
    TestSupport::Dsp::SynthEngineHarness harness("TonewheelOrgan", &rig.patch);
    ASSERT_NE(dynamic_cast<TonewheelOrgan*>(harness.engine()), nullptr);
    ASSERT_TRUE(harness.engine()->handleCommand(TonewheelOrgan::contentIndex, int64_t(path.size() + 1),
                                                const_cast<char*>(path.c_str())));
    for (int d = 0; d < 9; ++d)
        harness.setParameter(d, 1.0f);
    harness.setParameter(TonewheelOrgan::leakageIndex, 0.5f);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 64), 0);
    const auto report = harness.soak(20.0, 131);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.notesSent, 100);

    // Extreme values: every parameter at NaN, ±infinity and far outside 0 … 1, strong bends.
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    for (float x : extremes)
        for (int p = 0; p < TonewheelOrgan::visibleCount; ++p)
            rig.engine->setParameter(p, x);
    EXPECT_EQ(rig.engine->getLeakage(), 0) << "far below 0 reads as 0";
    // Every key with every drawbar out: the top wheels add up to gains whose eight-channel sums
    // leave the 32-bit range.
    for (int d = 0; d < 9; ++d)
        rig.engine->setParameter(d, 1.0f);
    ASSERT_TRUE(rig.loadContent(OrganContent(4.0, 32767.0), "loud.bin"));
    for (int key = 0; key < 128; ++key)
        rig.midi(0x90, key, 127);
    EXPECT_GT(int64_t(rig.engine->getClassGain(11, 7)) * 32767 * 8, int64_t(INT32_MAX));
    for (float offset : {1e6f, -1e6f, 100.0f, std::numeric_limits<float>::infinity()})
    {
        rig.bend(1.0f, offset);
        const std::vector<float> out = rig.render(4096);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out)) << offset;
    }
}
