// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "tests/support/TempFolder.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int rate = 48000;

/** A patch with a content manager and a pool sized for the Sampler's voices, one Sampler in it,
    and WAV files written into a temporary folder. */
struct SamplerRig
{
    SamplerRig() : pool(Sampler::voiceSize, 32), patch(nullptr, stream.get(), &manager, &pool, nullptr)
    {
        patch.prepare(stream.get());
        sampler = std::make_unique<Sampler>(&patch, stream.get());
        left.assign(512, 0.0f);
        right.assign(512, 0.0f);
    }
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
        return sampler->handleCommand(Sampler::contentIndex, int64_t(path.size() + 1),
                                      const_cast<char*>(path.c_str()));
    }
    bool note(int key, int velocity)
    {
        const uint8_t m[3] = {0x90, uint8_t(key), uint8_t(velocity)};
        return sampler->handleMidiMessage(m, 0);
    }
    void block()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = 2;
        sampler->process(nullptr, outs, 512, &flags, 0);
    }
    /** Sets own parameter p of the generic part. */
    void own(int p, float x) { sampler->setParameter(Sampler::visible + p, x); }

    TestSupport::TempFolder folder;
    TestSupport::Dsp::StreamDescription stream{float(rate), 512};
    content manager;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<Sampler> sampler;
    std::vector<float> left, right;
};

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
    const std::string missing = (rig.folder.path() / "later.wav").string();
    EXPECT_FALSE(rig.load(missing));
    EXPECT_EQ(rig.sampler->getContent(), first);
    EXPECT_FALSE(rig.load(missing)) << "a failed path is tried again, not remembered";
    rig.writeWav("later.wav", 16, sine(1000, 4));
    EXPECT_TRUE(rig.load(missing));
    EXPECT_NE(rig.sampler->getContent(), first);
    size_t size = 0;
    EXPECT_NE(rig.sampler->getProperty(Sampler::contentIndex, &size), nullptr);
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
        double energy = 0;
        for (float x : rig.left)
            energy += x * x;
        EXPECT_GT(energy, 1e-3);
    }
    for (size_t i = 0; i < renders[0].size(); ++i)
    {
        ASSERT_NEAR(renders[1][i], renders[0][i], 2e-4) << i;
        ASSERT_NEAR(renders[2][i], renders[0][i], 2e-4) << i;
    }
}

TEST(Sampler, NoContentOrNoZoneStartsNothingAudible)
{
    SamplerRig rig;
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
    first->addRef(); // the test's own look at it
    rig.note(60, 100);
    ASSERT_TRUE(rig.load(rig.writeWav("b.wav", 16, sine(48000, 100))));
    const int held = first->getReferenceCount();
    rig.block();
    EXPECT_EQ(first->getReferenceCount(), held) << "a voice still plays it";
    const uint8_t cut[3] = {0xB0, 120, 0};
    rig.sampler->handleMidiMessage(cut, 0);
    for (int i = 0; i < 200 && rig.sampler->getActiveVoiceCount() > 0; ++i)
        rig.block();
    ASSERT_EQ(rig.sampler->getActiveVoiceCount(), 0);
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
        double cc = 0.278 * c.cutoff;
        cc = std::min(cc + 0.426 * cc * cc, 0.99);
        const double dd = cc + 0.8 * cc * (1 - cc);
        const double e = (cc - 0.366) * (cc - 0.366);
        const double kk = ((20 * e + 7) * e + 2.5) * 1.0576 * c.resonance * (1 - cc);
        EXPECT_NEAR(d, dd, 1e-6);
        EXPECT_NEAR(k, kk, 1e-5);
        if (c.resonance == 0.0f)
        {
            EXPECT_EQ(k, 0.0f);
        }
        SamplerVoice::Filter f{};
        f.d = d;
        f.k = k;
        double y[4] = {}, prev = 0;
        for (int n = 0; n < 2000; ++n)
        {
            const float s = float(0.8 * std::sin(0.031 * n) + 0.3 * std::sin(0.57 * n));
            const float out = Sampler::filterSample(f, s);
            double x = double(s) + 1e-8;
            double fb = y[3] - x;
            if (std::abs(fb) >= 2) fb = fb > 0 ? 2 : -2;
            x -= (fb - 0.083333 * fb * fb * fb) * double(k);
            double u = x, uPrev = prev;
            for (double& yj : y)
            {
                const double old = yj;
                yj += double(d) * (u + uPrev - 2 * yj);
                uPrev = old;
                u = yj;
            }
            prev = x;
            ASSERT_NEAR(out, y[3], 1e-5) << n;
        }
    }
}

TEST(Sampler, SteadyRenderingAllocatesNothing)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(rig.writeWav("a.wav", 16, sine(48000, 100))));
    for (int i = 0; i < 16; ++i)
        rig.note(40 + i, 100);
    rig.block();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int i = 0; i < 20; ++i)
        rig.block();
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
