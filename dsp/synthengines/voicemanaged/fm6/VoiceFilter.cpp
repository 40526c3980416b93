/*
 * Computes the coefficients of two ladder filters kept side by side in lanes, and runs them over a
 * block. reset comes first, as it clears the whole struct, the mode weights included. setMode then
 * fills a lane's output weights, and update turns cutoff, resonance and drive into the gains that
 * Running::step reads. process steps a Running copy of that state and stores it back.
 */
#include "dsp/synthengines/voicemanaged/fm6/VoiceFilter.h"

#include "dsp/foundation/FourLanes.h"

#include <algorithm>
#include <xmmintrin.h>

namespace Duzar::Ruzave::FM6
{
namespace
{
using Vuvazi::Dsp::FourLanes;

// Weights of the input and stages 1 … 4 for modes 0 … 22.
constexpr float modeWeights[VoiceFilter::modeCount][5] = {
    {0, 0, 0, 0, 1},   {0, 0, 0, 1, 0},   {0, 0, 1, 0, 0},    {0, 1, 0, 0, 0},        {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},  {0, 1, -2, 1, 0},  {0, 1, -3, 3, -1},  {1, -4, 6, -4, 1},      {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},  {1, -1, 0, 0, 0},  {1, -2, 2, 0, 0},   {1, -3, 5, -4, 2},      {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},  {1, -3, 4, -2, 0}, {0, 2, -6, 8, -4},  {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0}, {0, 1, -3, 6, -4}, {1, -4, 9, -10, 4},
};

/** The one-pole fit of the fixed filters. */
float pole(float x)
{
    return (0.83067f * x - 1.8323f) * x + 1.0f;
}

/** The warped frequency of the 120 Hz and 8 kHz one-poles. */
float warped(float x)
{
    if (x < 2e-4f) x = 2e-4f;
    return x > 0.999f ? 1.5692255f : x * 1.5707964f;
}

} // namespace

void VoiceFilter::reset(float sampleRate)
{
    *this = VoiceFilter{};
    for (int k = 0; k < 4; ++k)
    {
        cutoffTarget.v[k] = 0.01f;
        cutoff.v[k] = 0.01f;
        inputGainBase.v[k] = 0.0625f;
    }
    // A rate that is not positive leaves the fixed filters at their slowest setting.
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    float x = 20.0f / sr;
    x = x < 2e-4f ? 0.00031415926f : x * 1.5707964f;
    const float d = pole(x);
    // Unity gain at half the sample rate: g(1 − 1/z) / (1 − p/z) at z = −1 is 2g / (1 + p), so g
    // is (1 + p) / 2.
    feedbackHpGain = (d + 1.0f) * 0.5f;
    feedbackHpPole = d;
    const float f = pole(warped(240.0f / sr));
    saturatorHpGain = (f + 1.0f) * 0.5f;
    saturatorHpPole = f;
    const float hl = pole(warped(16000.0f / sr));
    // The low-pass counterpart, with unity gain at 0 Hz, hence (1 − p) / 2.
    outputLpGain = (1.0f - hl) * 0.5f;
    outputLpPole = hl;
}

void VoiceFilter::setMode(int32_t lane, int32_t mode)
{
    if (lane < 0 || lane > 1) return;
    for (Lanes& w : weights)
        w.v[lane] = 0.0f;
    if (mode < 0 || mode >= modeCount) return;
    for (int j = 0; j < 5; ++j)
        weights[j].v[lane] = modeWeights[mode][j];
}

void VoiceFilter::update(const float rawCutoff[2], const float resonance[2], const float driveIn[2], bool on1,
                         bool on2)
{
    // With both filters off, the coefficients, the enable lanes and the states stay as they were.
    if (!on1 && !on2) return;
    const bool on[2] = {on1, on2};
    for (int k = 0; k < 4; ++k)
    {
        const bool laneOn = k < 2 && on[k];
        const float raw = laneOn ? rawCutoff[k] : 0.0f;
        const float r = laneOn ? resonance[k] : 0.0f;
        const float dr = laneOn ? driveIn[k] : 0.0f;
        enable.v[k] = laneOn ? 1.0f : 0.0f;
        // Sets just the target: Running::step moves the cutoff 5 % of the way there each sample.
        cutoffTarget.v[k] = std::min(0.99f, std::max(4e-6f, 1.95f * raw));
        // Resonance 0.5 gives 0.4, then 0.4 · 1.6 = 0.64; full resonance gives 0.96 and a feedback
        // gain of 1.056.
        float rho = 0.8f * std::min(1.0f, std::max(0.0f, r));
        rho = rho * (2.0f - rho);
        shapedResonance.v[k] = rho;
        feedbackGain.v[k] = 1.1f * rho;
        const float dv = std::min(1.0f, std::max(0.0f, dr));
        drive.v[k] = dv;
        // Tiny values of the states drop to 0 here, once per tick.
        for (Lanes& s : stages)
            s.v[k] = (s.v[k] + 1e-18f) - 1e-18f;
        lowPass.v[k] = (lowPass.v[k] + 1e-18f) - 1e-18f;
        highPass.v[k] = (highPass.v[k] + 1e-18f) - 1e-18f;
        cleanGain.v[k] = -3.5f * dv + 4.0f;
        // Half drive gives a clean gain of 2.25 and a saturator drive of 25.
        saturatorDrive.v[k] = dv * dv * 100.0f;
        inputGain.v[k] = (dv + 1.0f) * (rho * inputGainBase.v[k] + inputGainBase.v[k]);
    }
}

void VoiceFilter::process(Lanes* frames, int64_t count)
{
    Running run(*this);
    for (int64_t i = 0; i < count; ++i)
        run.step(FourLanes::load(frames[i].v)).store(frames[i].v);
    run.store(*this);
}
} // namespace Duzar::Ruzave::FM6
