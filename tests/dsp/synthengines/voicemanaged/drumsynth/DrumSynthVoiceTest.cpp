// A hit's components against their models rendered alone, the amplitude law, the envelopes.
#include "dsp/patch/content/Sample.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthPlayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
using Voice = DrumSynth::Voice;
using Component = DrumSynth::Component;

// The envelope checks happen at block ends, so modelAlone and the rendered voice must use the same
// block length to switch decays at the same frame.
constexpr int32_t block = 512;

/** Component c of a hit at note 36 (pitch ratio 1), rendered by its model alone in blocks of 512
    under the hold-and-decay envelope, with the floor decay taking over at block ends; times
    amplitude. */
std::vector<float> modelAlone(DrumSynth& e, Component c, int32_t frames, float amplitude, bool right = false)
{
    const auto& s = e.getSettings();
    const float period = e.getSamplePeriod();
    const Sample* noise = e.getNoiseSample();
    const auto* noiseData = reinterpret_cast<const int16_t*>(noise->getData());
    const auto noiseFrames = int32_t(noise->frames);
    DrumSynth::KickModel kick;
    DrumSynth::Kick9Model kick9;
    DrumSynth::ModalModel modal;
    DrumSynth::GrainNoiseModel grain;
    DrumSynth::SampleLayerModel layer;
    DrumSynth::ResonatorModel resonator;
    // m picks the first or second of the paired modal and grain settings, and l the layer. The
    // layers must be consecutive in the enum, with the kicks, grains and modals before layer1,
    // since the loop below also tests c >= layer1.
    const int m = c == DrumSynth::modal2 || c == DrumSynth::grain2 ? 1 : 0;
    const int l = c >= DrumSynth::layer1 ? c - DrumSynth::layer1 : 0;
    // These are the defaults that the cases below override. Under audible a component is cut to
    // silence; under floor its decay is replaced by the fast one.
    float hold = 0.0f, decay = 1.0f, holdDecay = 1.0f, floor = 0.002f, audible = 0.00005f;
    switch (c)
    {
    case DrumSynth::kick:
        kick.start(s.kick, noiseData, noiseFrames, period, 1.0f);
        hold = s.kickHold, decay = s.kickDecay, audible = 0.0001f;
        break;
    case DrumSynth::kick9:
        kick9.start(s.kick9, e.getBandTable(0, 0), DrumSynth::bandTableLengths[0], period, 1.0f);
        hold = s.kick9Hold, decay = s.kick9Decay, audible = 0.0001f;
        break;
    case DrumSynth::modal1:
    case DrumSynth::modal2:
        modal.start(s.modal[m], period, 1.0f);
        hold = s.modalHold[m], decay = s.modalDecay[m];
        break;
    case DrumSynth::grain1:
    case DrumSynth::grain2:
        grain.start(e.getBandTables(s.grainSpectrum[m]), s.grain[m],
                    DrumSynth::bandTableLengths[s.grainSpectrum[m]], s.grainSpectrum[m] == 0, period);
        hold = s.grainHold[m], decay = s.grainDecay[m];
        break;
    // The resonator keeps a decay of 1, so until the floor decay takes over its level stays at 1
    // and only the linear envelope brings it down.
    case DrumSynth::resonator:
        resonator.start(s.resonator, noiseData, noiseFrames, period, 1.0f);
        audible = 0.0001f;
        break;
    default:
    {
        const Sample* cymbal = e.getCymbalSample(s.layerSample[l]);
        layer.start(reinterpret_cast<const int16_t*>(cymbal->getData()), int32_t(cymbal->frames),
                    s.layerSample[l] < 5, s.layer[l], period);
        hold = s.layerHold[l], decay = s.layerDecay[l], holdDecay = s.layerHoldDecay[l];
        // For the first and third layers the floor equals the audible threshold, so they are
        // already cut to zero when the floor decay would take over. The second layer keeps 0.002.
        if (l != 1) floor = 0.00005f;
        break;
    }
    }
    std::vector<float> out(size_t(frames), 0.0f);
    float level = 1.0f, envelope = 1.0f, step = s.resonatorLinearStep, time = 0.0f;
    bool floored = false, finished = false;
    for (int32_t b = 0; b < frames; b += block)
    {
        // This is decided once per block: a component that falls below the threshold midway is
        // still rendered to the block's end.
        const bool sounding = (c == DrumSynth::resonator ? level * envelope : level) > audible;
        if (sounding)
        {
            if (c == DrumSynth::kick) kick.wrapPhases();
            if (c == DrumSynth::kick9) kick9.wrapPhase();
            if (c == DrumSynth::modal1 || c == DrumSynth::modal2) modal.wrapPhases();
            if (c == DrumSynth::resonator) resonator.wrapPhases();
            // The time restarts from the block's own sum, so the rounding of single periods does
            // not build up across blocks. It advances before it is compared with the hold, so the
            // first sample counts as one period after the hit.
            float t = time;
            bool fadedIn = true;
            for (int32_t i = b; i < b + block && i < frames; ++i)
            {
                t += period;
                float x = 0.0f, y = 0.0f;
                if (c == DrumSynth::resonator)
                {
                    bool gate = false;
                    const float v = resonator.renderSample(gate);
                    level *= decay;
                    if (gate)
                    {
                        // The step is added, so it must be negative for the envelope to fall. Near
                        // zero both are cleared, which keeps later samples of the block from going
                        // negative.
                        envelope += step;
                        if (envelope < 0.0001f) envelope = step = 0.0f;
                    }
                    x = y = v * level * envelope;
                }
                else if (c >= DrumSynth::layer1)
                {
                    // A layer takes the level into its own rendering and is not scaled afterwards.
                    // The level is updated after the sample here, while the other components
                    // update it before.
                    layer.renderSample(x, y, fadedIn, level);
                    // The main decay waits for both the hold and the fade-in; until then the level
                    // follows holdDecay. A linear decay is subtracted after the exponential factor
                    // and stops at zero.
                    if (t > hold && fadedIn)
                    {
                        level *= decay;
                        if (s.layerLinearDecay[l]) level = std::max(0.0f, level - s.layerLinearStep[l]);
                    }
                    else
                        level *= holdDecay;
                }
                else
                {
                    if (t > hold) level *= decay;
                    if (c == DrumSynth::kick) x = y = kick.renderSample() * level;
                    if (c == DrumSynth::kick9) x = y = kick9.renderSample() * level;
                    if (c == DrumSynth::modal1 || c == DrumSynth::modal2)
                    {
                        modal.renderSample(x, y);
                        x *= level, y *= level;
                    }
                    if (c == DrumSynth::grain1 || c == DrumSynth::grain2)
                    {
                        grain.renderSample(x, y, finished);
                        x *= level, y *= level;
                    }
                }
                out[size_t(i)] = (right ? y : x) * amplitude;
            }
            if (c == DrumSynth::modal1 || c == DrumSynth::modal2) modal.updateRenderMode();
            // A grain that reports its end is silenced only after the block, so the rest of that
            // block is still rendered.
            if (finished) level = 0.0f;
        }
        time += float(block) * period;
        const float now = c == DrumSynth::resonator ? level * envelope : level;
        // The cut comes before the floor check and is final, because a level of zero never passes
        // the test for sounding again.
        if (now < audible) level = envelope = 0.0f;
        if (!floored && (c == DrumSynth::resonator ? level * envelope : level) < floor)
        {
            decay = e.getFloorDecay();
            floored = true;
        }
    }
    return out;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        d = std::max(d, std::fabs(double(a[i]) - double(b[i])));
    return d;
}

const Component everyComponent[] = {
    DrumSynth::kick,   DrumSynth::kick9,     DrumSynth::grain1, DrumSynth::grain2, DrumSynth::modal1,
    DrumSynth::modal2, DrumSynth::resonator, DrumSynth::layer1, DrumSynth::layer2, DrumSynth::layer3};
} // namespace

// Each component alone sounds as its model under the voice's envelope, times the hit's amplitude;
// all ten at once are the sum of the ten alone.
TEST(DrumSynthVoice, EachComponentIsItsModelUnderTheEnvelopeAndAllTenAreTheirSum)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    // Spectra 1 and 2 for the second grain and the second layer, a linear decay on layer 1.
    e.setParameter(105 + DrumSynth::secondGroupOffset, DrumSynthPlayRig::option(170, 1));
    e.setParameter(176 + DrumSynth::layerOffset, DrumSynthPlayRig::option(195, 5));
    e.setParameter(192, DrumSynthPlayRig::option(192, 3));
    e.setParameter(DrumSynth::rowChromatic, 0.0f); // the Kick 9 plays no legato line
    const int32_t frames = 24 * block;
    // The volume gain alone is the expected amplitude, so the hits must have a velocity factor and
    // a message gain of 1.
    const float amplitude = e.getVolumeGain();
    std::vector<float> sum(size_t(frames), 0.0f);
    for (Component c : everyComponent)
    {
        SCOPED_TRACE(int(c));
        // Silencing first keeps the previous component's tail out of this one's comparison.
        rig.silence();
        rig.only({c});
        rig.noteOn(36);
        const auto out = rig.render(frames);
        const auto expected = modelAlone(e, c, frames, amplitude);
        const auto expectedRight = modelAlone(e, c, frames, amplitude, true);
        EXPECT_LT(maxDifference(out.l, expected), 1e-6);
        EXPECT_LT(maxDifference(out.r, expectedRight), 1e-6);
        double peak = 0.0;
        for (float x : out.l)
            peak = std::max(peak, double(std::fabs(x)));
        // Without this check a component that is silent in both the voice and the model would
        // pass.
        EXPECT_GT(peak, 1e-4) << "the component sounds";
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += out.l[i];
    }
    rig.silence();
    rig.only({DrumSynth::kick, DrumSynth::kick9, DrumSynth::grain1, DrumSynth::grain2, DrumSynth::modal1,
              DrumSynth::modal2, DrumSynth::resonator, DrumSynth::layer1, DrumSynth::layer2,
              DrumSynth::layer3});
    rig.noteOn(36);
    // The tolerance is ten times that of a single component, since ten separately rounded outputs
    // were added.
    EXPECT_LT(maxDifference(rig.render(frames).l, sum), 1e-5);
}

// Without the noise content only the modal components, which need none, sound.
TEST(DrumSynthVoice, WithoutContentOnlyTheModalComponentsSound)
{
    DrumSynthPlayRig rig(48000.0f, false);
    DrumSynth& e = rig.e();
    ASSERT_FALSE(e.isContentLoaded());
    ASSERT_TRUE(e.isModelLoaded());
    // This hit is the reference. The second one switches on all ten components and must match it
    // exactly, so the eight that need content may not add even a rounding error.
    rig.only({DrumSynth::modal1, DrumSynth::modal2});
    rig.noteOn(36);
    const auto modalOnly = rig.render(8 * block);
    rig.silence();
    rig.only({DrumSynth::kick, DrumSynth::kick9, DrumSynth::grain1, DrumSynth::grain2, DrumSynth::modal1,
              DrumSynth::modal2, DrumSynth::resonator, DrumSynth::layer1, DrumSynth::layer2,
              DrumSynth::layer3});
    rig.noteOn(36);
    const auto all = rig.render(8 * block);
    EXPECT_EQ(maxDifference(all.l, modalOnly.l), 0.0);
    EXPECT_EQ(maxDifference(all.r, modalOnly.r), 0.0);
    double peak = 0.0;
    for (float x : all.l)
        peak = std::max(peak, double(std::fabs(x)));
    EXPECT_GT(peak, 1e-3);
}

// The amplitude law: velocity 100 gives the factor 1 at any sensitivity, 127 gives 1 + 0.6129 s,
// 0 at full sensitivity silences; the message's gain and the volume multiply.
TEST(DrumSynthVoice, AmplitudeFollowsVelocitySensitivityGainAndVolume)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    e.setParameter(DrumSynth::rowVolume, 0.6f);
    struct Case
    {
        float sensitivity;
        int velocity;
        float gain;
        double factor;
    };
    // The factors follow 1 - s + s * (velocity / 100)^2. Velocity 127 gives 1.27^2 = 1.6129, and
    // velocity 40 at sensitivity 0.25 gives 0.75 + 0.25 * 0.16 = 0.79.
    const Case cases[] = {
        {0.0f, 100, 1.0f, 1.0},
        {0.5f, 100, 1.0f, 1.0},
        {1.0f, 100, 0.5f, 1.0},
        {1.0f, 127, 1.0f, 1.0 + 0.6129},
        {0.5f, 127, 1.0f, 1.0 + 0.30645},
        {1.0f, 0, 1.0f, 0.0},
        {0.0f, 0, 2.0f, 1.0},
        {0.25f, 40, 1.0f, 0.75 + 0.04},
    };
    for (const Case& c : cases)
    {
        e.setParameter(DrumSynth::rowVelocity, c.sensitivity);
        // The voice is started directly, without the pool or any rendering, so velocity 0 and the
        // gain reach the amplitude calculation as written.
        Voice v;
        TarnMidiEvent m;
        m.kind = TarnMidiEvent::noteOn;
        m.key = 36;
        m.value = uint8_t(c.velocity);
        m.gain = c.gain;
        Voice::start(v, v.fields, m, &e, Voice::play, 0, 1.0f);
        // A volume of 0.6 enters as 0.9 * 0.6^2 = 0.324, so the third case, with gain 0.5, expects
        // 0.162.
        const double expected = 0.9 * 0.36 * c.gain * c.factor;
        // The absolute 1e-7 is for the silent case, where a relative tolerance would be zero.
        EXPECT_NEAR(v.fields.amplitude, expected, 1e-4 * expected + 1e-7)
            << c.sensitivity << " " << c.velocity << " " << c.gain;
    }
}

// "MK9Hold" at the top with one-shot off holds the Kick 9 until the note-off; one-shot on ignores
// the note-off but clears the held flag.
TEST(DrumSynthVoice, SustainedKick9HoldsUntilTheNoteOff)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    e.setParameter(DrumSynth::rowChromatic, 0.0f); // no legato line
    rig.only({DrumSynth::kick9});
    e.setParameter(257, 1.0f);
    e.setParameter(DrumSynth::rowOneShot, 0.0f);
    rig.noteOn(36);
    rig.render(48000);
    ASSERT_NE(rig.newest(), nullptr);
    // The exact comparison shows that no decay factor was applied during the whole second.
    EXPECT_EQ(rig.newestState().level[DrumSynth::kick9], 1.0f) << "held a second after the hit";
    rig.noteOff(36);
    EXPECT_EQ(rig.newest()->state, 1) << "released";
    EXPECT_FALSE(rig.newestState().held);
    EXPECT_GE(rig.renderUntilSilent(), 0);

    // The hold parameter is still at its top, so one-shot is the only difference from the first
    // half.
    e.setParameter(DrumSynth::rowOneShot, 1.0f);
    rig.noteOn(36);
    rig.render(block);
    EXPECT_LT(rig.newestState().hold[DrumSynth::kick9], 1.0f) << "one-shot: the usual hold";
    rig.noteOff(36);
    EXPECT_EQ(rig.newest()->state, 4) << "one-shot note-offs release nothing";
    EXPECT_FALSE(rig.newestState().held);
}

// A "24db LIN-DEC" layer loses its level linearly after the hold, on top of its exponential decay:
// with the slowest decay it is gone just within 1 / (v + 0.01) seconds.
TEST(DrumSynthVoice, LinearLayerDecayEndsTheLayerWithinItsTime)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::layer2});
    const int row = 192 + DrumSynth::layerOffset;
    e.setParameter(row, DrumSynthPlayRig::option(row, 3));
    e.setParameter(183 + DrumSynth::layerOffset, 1.0f);
    // The linear decay starts only when both hold and fade-in are over, so both are set to zero to
    // count the time from the hit.
    e.setParameter(182 + DrumSynth::layerOffset, 0.0f); // no hold
    e.setParameter(179 + DrumSynth::layerOffset, 0.0f); // no fade-in
    const auto& s = e.getSettings();
    ASSERT_TRUE(s.layerLinearDecay[1]);
    EXPECT_NEAR(s.layerLinearStep[1], 1.0 / (1.01 * 48000.0), 1e-9);
    rig.noteOn(36);
    const int64_t blocks = rig.renderUntilSilent();
    // The linear step alone would need 48480 frames; the exponential decay on top has to bring the
    // end within 47524 + 512 = 48036, which is 93 blocks. The extra block is there because silence
    // is only found at a block's end.
    EXPECT_LE(blocks * block, int64_t(48000.0 / 1.01) + block);
    EXPECT_GT(blocks * block, 48000 / 2) << "the exponential decay alone would last seconds";
}

// Once a component has fallen below its floor threshold its decay becomes the engine's fast
// floor decay, checked at each block's end.
TEST(DrumSynthVoice, TheFloorDecayTakesOverBelowTheFloorThreshold)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1});
    rig.noteOn(36);
    bool floored = false;
    // Rendering one block per pass shows the state after each check. The limit of 2000 blocks is
    // about 21 seconds, so a decay that never gets there fails the test and does not hang it.
    for (int b = 0; b < 2000 && !floored; ++b)
    {
        rig.render(block);
        ASSERT_NE(rig.newest(), nullptr);
        const auto& v = rig.newestState();
        if (v.floorApplied[DrumSynth::modal1])
        {
            floored = true;
            // The switch changes the decay only and leaves the level where it was, just under the
            // threshold.
            EXPECT_LT(v.level[DrumSynth::modal1], 0.002f);
            EXPECT_EQ(v.decay[DrumSynth::modal1], e.getFloorDecay());
        }
        else
        {
            // Any block that ends below the threshold must already have switched, so an unswitched
            // voice is still at or above it.
            EXPECT_GE(v.level[DrumSynth::modal1], 0.002f);
            EXPECT_EQ(v.decay[DrumSynth::modal1], e.getSettings().modalDecay[0]);
        }
    }
    EXPECT_TRUE(floored);
    // Four blocks are 2048 frames, in which the floor decay must take the level from just under
    // 0.002 to below 0.00005, a factor of 40.
    EXPECT_LE(rig.renderUntilSilent(), 4) << "then it fades within a few blocks";
}
