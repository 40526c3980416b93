// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/EconomyReverb.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"
#include "dsp/foundation/Random.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

// Frozen renders: a fixed input through each reverb with fixed settings, checked at fixed
// samples, so that a later optimisation that changes the sound shows up here.
namespace
{
// One parameter write, applied by render through rig.set. The tests fill it by position, so index
// has to stay ahead of value.
struct Setting
{
    int64_t index;
    float value;
};

// Has to stay above the largest probe, 16000, because check indexes the rendered channels without
// a bounds test.
constexpr size_t renderLength = 16384;
// Frame numbers compared in each channel. The input is noise up to frame 3999 and zero from 4000
// on, so 1000 and 3000 fall while the reverb is being fed and the other six see its tail. Moving a
// probe makes the matching golden value of each test meaningless.
constexpr size_t probes[8] = {1000, 3000, 5000, 7000, 9000, 11000, 13000, 16000};

// Expected samples by channel: left[k] and right[k] belong to frame probes[k], so the three arrays
// must keep the same length and order.
struct Golden
{
    float left[8];
    float right[8];
};

// Builds a fresh effect for each call and returns its stereo output. The result repeats because
// the random state, the settings, the block size of 256 and the input are all fixed here; changing
// any of them calls for new golden values.
template <class Effect> DelayTest::Stereo render(const std::vector<Setting>& settings)
{
    // Seeded before the rig exists, so that random numbers the effect draws on this thread, in its
    // constructor or later, are the same in each run and do not depend on which tests ran earlier.
    seedRandomForThisThread(1234);
    Rig<Effect> rig(44100.0f, 256);
    // Settings go in before prepare and in list order. The golden values were taken with this
    // sequence, so keep it when adding a parameter.
    for (const Setting& s : settings)
        rig.set(s.index, s.value);
    rig.prepare();
    std::vector<float> in = TestSupport::Dsp::noise(renderLength, 77, 0.5f);
    // Silence from frame 4000 leaves 12384 frames in which the output comes from what the reverb
    // has stored.
    std::fill(in.begin() + 4000, in.end(), 0.0f);
    std::vector<float> right = in;
    // The right channel is the left noise played backwards, right[0] being left[3999], so the two
    // sides differ but carry the same samples. Stopping the reversal at 4000 keeps the silence
    // starting at the same frame on both sides.
    std::reverse(right.begin(), right.begin() + 4000);
    return rig.render(in, right);
}

// Compares both channels at the eight probes. On the first mismatch it also prints the whole
// measured set in the brace form of a Golden, ready to be pasted into the test once a change of
// sound is intended.
template <class Effect>
void check(const std::vector<Setting>& settings, const Golden& golden, const char* name)
{
    const DelayTest::Stereo out = render<Effect>(settings);
    // One printout per call is enough, since it already lists all eight probes of both channels.
    bool printed = false;
    for (size_t k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(probes[k]);
        // The tolerance is absolute: 1e-5 is tiny beside a sample of 0.27 but about 1.3 percent of
        // the smallest golden value here, 0.00076. EXPECT rather than ASSERT lets the remaining
        // probes report too.
        EXPECT_NEAR(out.left[probes[k]], golden.left[k], 1e-5);
        EXPECT_NEAR(out.right[probes[k]], golden.right[k], 1e-5);
        // Repeats the comparison by hand because EXPECT_NEAR does not hand its outcome back to the
        // code.
        if (!printed && (std::fabs(out.left[probes[k]] - golden.left[k]) > 1e-5f ||
                         std::fabs(out.right[probes[k]] - golden.right[k]) > 1e-5f))
        {
            printed = true;
            // Nine significant digits are enough to restore a float exactly when the text is read
            // back.
            std::printf("%s {{", name);
            for (size_t j = 0; j < 8; ++j)
                std::printf("%.9gf, ", double(out.left[probes[j]]));
            std::printf("}, {");
            for (size_t j = 0; j < 8; ++j)
                std::printf("%.9gf, ", double(out.right[probes[j]]));
            std::printf("}}\n");
        }
    }
}
} // namespace

TEST(ReverbsGolden, StereoReverb)
{
    check<StereoReverb>({{StereoReverb::erType, 8.0f / 15.0f},
                         {StereoReverb::preDelay, 0.2f},
                         {StereoReverb::lowCutParameter, 0.3f},
                         {StereoReverb::mix, 0.8f},
                         {StereoReverb::inWidth, 0.7f}},
                        {{0.136646926f, -0.266813338f, -0.29539457f, -0.136820182f, 0.130200058f,
                          0.0353174098f, 0.0284931399f, -0.00924960617f},
                         {-0.084676072f, 0.280172765f, -0.233075023f, -0.0743836313f, -0.0997706652f,
                          0.0312798359f, -0.0627465472f, -0.0802018419f}},
                        "StereoReverb");
}

TEST(ReverbsGolden, StereoReverbSimplified)
{
    // Mode is written although it is 0: no preset is applied until the first mode write, so
    // leaving it out would render the inner reverb's defaults.
    check<StereoReverbSimplified>({{StereoReverbSimplified::mode, 0.0f}, {StereoReverbSimplified::mix, 0.7f}},
                                  {{0.239481658f, 0.073186323f, -0.150272369f, -0.0528796688f, 0.0698398203f,
                                    0.211598977f, -0.161302537f, -0.0155555755f},
                                   {-0.22670798f, 0.0294872336f, 0.108547367f, -0.121149383f, -0.0751571059f,
                                    -0.0123329153f, 0.0652256981f, 0.108587608f}},
                                  "StereoReverbSimplified");
}

TEST(ReverbsGolden, DattorroReverb)
{
    check<DattorroReverb>({{DattorroReverb::preDelay, 0.05f},
                           {DattorroReverb::octaveMode, 1.0f},
                           {DattorroReverb::octaveMix, 0.5f},
                           {DattorroReverb::modulationAmount, 0.7f},
                           {DattorroReverb::modulationSpeed, 0.6f},
                           {DattorroReverb::mix, 0.8f}},
                          {{0.0690141022f, 0.055591315f, -0.0957876667f, 0.15407829f, -0.106236838f,
                            0.0938967243f, -0.0108573707f, 0.0688930154f},
                           {-0.0619879514f, 0.0634540617f, 0.0411740802f, -0.1531488f, -0.0815979019f,
                            0.108605877f, 0.0589528792f, 0.133741125f}},
                          "DattorroReverb");
}

TEST(ReverbsGolden, DattorroReverbSimplified)
{
    // Pre-delay, modulation and mix match the DattorroReverb test, while the two octave settings
    // are absent from this list.
    check<DattorroReverbSimplified>({{DattorroReverbSimplified::preDelay, 0.05f},
                                     {DattorroReverbSimplified::modulationAmount, 0.7f},
                                     {DattorroReverbSimplified::modulationSpeed, 0.6f},
                                     {DattorroReverbSimplified::mix, 0.8f}},
                                    {{0.0790518522f, 0.0904289484f, -0.0253951997f, 0.0199765768f,
                                      -0.0322360881f, 0.0465243757f, 0.00817028247f, 0.0456235968f},
                                     {-0.0653338581f, -0.00888503343f, -0.00922371447f, -0.0208177548f,
                                      -0.0317314751f, 0.0512411371f, 0.0195015855f, 0.0494879037f}},
                                    "DattorroReverbSimplified");
}

TEST(ReverbsGolden, ModReverb)
{
    check<ModReverb>({{ModReverb::preDelay, 0.0f},
                      {ModReverb::octaveMode, 1.0f},
                      {ModReverb::octaveMix, 0.5f},
                      {ModReverb::modulationAmount, 0.7f},
                      {ModReverb::mix, 0.8f}},
                     {{0.084458828f, 0.0988790989f, 0.0189053454f, -0.00136818364f, 0.0186112504f,
                       -0.00843365397f, 0.00466327742f, -0.00995287299f},
                      {-0.0658584386f, -0.0178783834f, 0.0112114614f, -0.0145954182f, 0.0142409746f,
                       -0.00243476406f, 0.0153227793f, -0.0128965052f}},
                     "ModReverb");
}

TEST(ReverbsGolden, EconomyReverb)
{
    check<EconomyReverb>(
        {{EconomyReverb::preDelay, 0.2f}, {EconomyReverb::mix, 0.8f}, {EconomyReverb::width, 0.3f}},
        {{0.148650661f, 0.155261904f, 0.0520496406f, -0.126725674f, -0.0265859347f, 0.0794859231f,
          -0.0169730838f, 0.000761132105f},
         {-0.11726629f, -0.0583774485f, 0.0409415178f, -0.139138639f, -0.0161400139f, 0.0670352131f,
          -0.0146960113f, -0.00629801536f}},
        "EconomyReverb");
}
