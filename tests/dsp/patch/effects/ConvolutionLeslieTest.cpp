// The convolution rotary speaker in a patch whose content holds its responses: a fixed FIR at
// Speed 0 against a direct convolution, the rotor's rate at two sample rates, the rotor turning
// through silence, and every file it cannot use leaving it silent.
#include "dsp/patch/effects/ConvolutionLeslie.h"
#include "dsp/foundation/Random.h"
#include "tests/dsp/patch/effects/PatchEffectsRig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Duzar::Ruzave;
using PatchEffectTests::PatchEffectRig;
using PatchEffectTests::WorkingFolder;
using PatchEffectTests::writeResponseFile;

namespace
{
constexpr const char* responsePath = "tonewheels/leslie760.wav";

/** count responses of length taps; response k a unit impulse at tap k (mod length). */
std::vector<float> impulseResponses(int32_t count, int32_t length)
{
    std::vector<float> data(size_t(count) * size_t(length), 0.0f);
    for (int32_t k = 0; k < count; ++k)
        data[size_t(k) * size_t(length) + size_t(k % length)] = 1.0f;
    return data;
}

/** A patch with the rotary speaker over the content in folder; the rig lives on the heap so
    that the working folder can change back before it goes. */
std::unique_ptr<PatchEffectRig> rotaryIn(const TestSupport::TempFolder& folder, float rate = 44100.0f)
{
    WorkingFolder here(folder.path());
    return std::make_unique<PatchEffectRig>("ConvolutionLeslie", rate, 256);
}
} // namespace

TEST(ConvolutionLeslie, SpeedZeroIsAFixedFirOfTheFirstResponse)
{
    TestSupport::TempFolder folder;
    constexpr int32_t length = 300;
    std::vector<float> responses = impulseResponses(4, length);
    const std::vector<float> h = TestSupport::Dsp::noise(size_t(length), 7, 0.05f);
    std::copy(h.begin(), h.end(), responses.begin()); // response 0: noise taps
    writeResponseFile(folder.path() / responsePath, responses, length);
    auto rig = rotaryIn(folder);
    auto* rotary = rig->part<ConvolutionLeslie>();
    ASSERT_NE(rotary, nullptr);
    ASSERT_TRUE(rotary->hasResponses());
    EXPECT_EQ(rotary->getResponseLength(), length);
    EXPECT_EQ(rotary->getResponseCount(), 4);
    rig->patch.setPartParameterByIndex(0, ConvolutionLeslie::speedParameter, 0.0f);

    // In place: the dry signal stays and the FIR of 0.1·(L + R) is added to both sides.
    const std::vector<float> left = TestSupport::Dsp::noise(2048, 1, 0.5f);
    const std::vector<float> right = TestSupport::Dsp::noise(2048, 2, 0.5f);
    std::vector<float> l = left, r = right;
    for (int b = 0; b < 8; ++b)
    {
        float* buffers[2] = {l.data() + 256 * b, r.data() + 256 * b};
        int64_t flags = 0;
        rig->process(rotary, buffers, 256, &flags);
    }
    double worst = 0.0;
    for (size_t n = 0; n < 2048; ++n)
    {
        double y = 0.0;
        for (size_t k = 0; k < size_t(length) && k <= n; ++k)
            y += double(h[k]) * 0.1 * (double(left[n - k]) + double(right[n - k]));
        worst = std::max(
            {worst, std::fabs(double(l[n]) - (left[n] + y)), std::fabs(double(r[n]) - (right[n] + y))});
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(rotary->getRotorPosition(), 0.0f);
}

TEST(ConvolutionLeslie, RotorTurnsAtItsRateAndThroughSilence)
{
    TestSupport::TempFolder folder;
    constexpr int32_t count = 64, length = 32;
    writeResponseFile(folder.path() / responsePath, impulseResponses(count, length), length);
    for (float rate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        auto rig = rotaryIn(folder, rate);
        auto* rotary = rig->part<ConvolutionLeslie>();
        ASSERT_TRUE(rotary->hasResponses());
        // The default Speed: (M + 1)·10·0.25 responses a second, about 2.5 turns.
        std::vector<float> l(256, 0.1f), r(256, 0.1f);
        float* buffers[2] = {l.data(), r.data()};
        int turns = 0;
        float last = rotary->getRotorPosition();
        const int blocks = int(rate * 4.0f / 256.0f);
        for (int b = 0; b < blocks; ++b)
        {
            int64_t flags = 0;
            std::fill(l.begin(), l.end(), 0.1f);
            std::fill(r.begin(), r.end(), 0.1f);
            rig->process(rotary, buffers, 256, &flags);
            if (rotary->getRotorPosition() < last) ++turns;
            last = rotary->getRotorPosition();
        }
        const double expected = 4.0 * 2.5 * double(count + 1) / double(count);
        EXPECT_NEAR(double(turns), expected, 1.0);
    }

    // Silence after the tail: nothing processed, yet the rotor lands where a running one does.
    auto resting = rotaryIn(folder), running = rotaryIn(folder);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* buffers[2] = {l.data(), r.data()};
    for (int b = 0; b < 200; ++b)
    {
        int64_t silent = vqDSP::flagInputSilent;
        resting->process(resting->part<ConvolutionLeslie>(), buffers, 256, &silent);
        int64_t plain = 0;
        running->process(running->part<ConvolutionLeslie>(), buffers, 256, &plain);
        if (b == 199)
        {
            EXPECT_EQ(silent & vqDSP::flagOutputSilent, vqDSP::flagOutputSilent);
        }
    }
    // Against the exact angle: the running rotor sums its steps in single precision, the resting
    // one a block at a time; both stay within a twentieth of a response.
    const double step = double(resting->part<ConvolutionLeslie>()->getRotorIncrement());
    const double exact = std::fmod(step * 200.0 * 256.0, double(count));
    EXPECT_NEAR(resting->part<ConvolutionLeslie>()->getRotorPosition(), exact, 0.05);
    EXPECT_NEAR(running->part<ConvolutionLeslie>()->getRotorPosition(), exact, 0.05);
}

TEST(ConvolutionLeslie, FilesItCannotUseLeaveItSilent)
{
    struct Case
    {
        const char* what;
        int32_t frames;
        int32_t loopLength;
        bool plays;
    };
    // A loop that claims more frames than the file has is cut to the file by the reader: that
    // file holds one response.
    const Case cases[] = {
        {"no file", 0, 0, false},
        {"loop length 0", 512, 0, false},
        {"loop length 2000", 4000, 2000, false},
        {"loop past the end", 100, 100, true},
        {"loop of 1024", 2048, 1024, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::TempFolder folder;
        if (c.frames > 0)
        {
            std::vector<float> data(size_t(c.frames), 0.5f);
            // "shorter": the loop claims 100 frames of a 60-frame file, which the reader cuts.
            if (c.loopLength == 100) data.resize(60);
            writeResponseFile(folder.path() / responsePath, data, c.loopLength);
        }
        auto rig = rotaryIn(folder);
        auto* rotary = rig->part<ConvolutionLeslie>();
        ASSERT_NE(rotary, nullptr);
        EXPECT_EQ(rotary->hasResponses(), c.plays);
        std::vector<float> l(256, 0.25f), r(256, 0.25f);
        float* buffers[2] = {l.data(), r.data()};
        int64_t flags = vqDSP::flagOutputSilent;
        rig->process(rotary, buffers, 256, &flags);
        if (!c.plays)
        {
            EXPECT_EQ(l, std::vector<float>(256, 0.25f));
            EXPECT_EQ(flags, vqDSP::flagOutputSilent);
        }
        EXPECT_TRUE(TestSupport::Dsp::allFinite(l));
    }
    // Outside a patch there is no content to load.
    TestSupport::Dsp::StreamDescription stream(44100.0f, 256);
    TestSupport::Dsp::StubParent parent;
    ConvolutionLeslie alone(&parent, stream.get());
    alone.prepare(stream.get());
    EXPECT_FALSE(alone.hasResponses());
}

TEST(ConvolutionLeslie, LanesAgreeWithTheScalarSum)
{
    seedRandomForThisThread(3);
    for (int32_t count : {1, 3, 4, 15, 16, 17, 300, 1023, 1024})
    {
        SCOPED_TRACE(count);
        const std::vector<float> h = TestSupport::Dsp::noise(size_t(count), 11, 0.1f);
        const std::vector<float> x = TestSupport::Dsp::noise(size_t(count), 12, 1.0f);
        double scalar = 0.0;
        for (int32_t k = 0; k < count; ++k)
            scalar += double(h[size_t(k)]) * double(x[size_t(k)]);
        EXPECT_NEAR(ConvolutionLeslie::dotProduct(h.data(), x.data(), count), scalar, 1e-6);
    }
}
