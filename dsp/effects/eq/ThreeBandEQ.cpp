/*
 * Filters one or two channels through a peaking mid section and a pair of one-pole shelves, then
 * applies the output level. Setting a control only computes target coefficients and marks a glide
 * as pending; the next processed block moves the coefficients in use towards them sample by
 * sample. Preparing skips that glide by copying the targets straight across. The editor's curve is
 * a separate sketch made from the stored control positions, not a response computed from the
 * filters.
 */
#include "dsp/effects/eq/ThreeBandEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// The span in dB to either side of flat. It must match the limits of bandGainType, or the
// displayed gain and the sound would part.
constexpr float gainRange = 15.0f;

const vqParameterTypeCutBoost bandGainType("%+.1f", "dB", -15.0f, 15.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp midFrequencyType("Hz", nullptr, 40.0f, 16000.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 2000.0f, 20000.0f);
const vqParameterTypeQ midQType;
const vqParameterTypeOnOff onOffType;

// Rows follow the Parameter enum, because values are looked up by its names. MonoMode has to stay
// last: the visible count ends just before it.
const vqParameterDescriptor table[ThreeBandEQ::parameterCount] = {
    {"LowGain", "Low Gain", &bandGainType, nullptr, 0, 0, 0.5f, 0},
    {"LowFreq", "Low Freq", &lowFrequencyType, nullptr, 1, 0, 0.5f, 0},
    {"MidGain", "Mid Gain", &bandGainType, nullptr, 2, 0, 0.5f, 0},
    {"MidFreq", "Mid Freq", &midFrequencyType, nullptr, 3, 0, 0.5f, 0},
    {"MidQ", "Mid Q", &midQType, nullptr, 4, 0, 0.5f, 0},
    {"HighGain", "High Gain", &bandGainType, nullptr, 5, 0, 0.5f, 0},
    {"HighFreq", "High Freq", &highFrequencyType, nullptr, 6, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 7, 0, 0.5f, 0},
    {"MonoMode", "MonoMode", &onOffType, nullptr, 8, 0, 0.0f, 0},
};

constexpr float twoPi = 6.2831855f;
} // namespace

const vqParameterDescriptor* ThreeBandEQ::parameterTable()
{
    return table;
}

ThreeBandEQ::ThreeBandEQ(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

ThreeBandEQ::~ThreeBandEQ() = default;

bool ThreeBandEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Fills every target and the mono switch from the stored values. This also marks a glide as
    // pending, so the flag is cleared after the loop and not before it.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    glidePending = false;
    channels[0] = channels[1] = Channel();
    // With the coefficients already at their targets, the first block starts at the current
    // settings instead of gliding up from zero.
    std::copy(target, target + controlCount, inUse);
    return true;
}

void ThreeBandEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    // Stored before anything is computed, because the cases below read the value back through x,
    // together with the other controls of its band.
    vqDSP::setParameter(index, Equalisers::unitRange(value));
    const float* x = values.get();
    const float sr = rateOrDefault(sampleRate);
    switch (index)
    {
    case lowGain:
    case lowFreq:
    {
        // d is the square root of the shelf's linear gain.
        const float d = std::exp(0.115f * gainRange * (x[lowGain] - 0.5f));
        // The one-pole stays stable (below 2) even at sample rates far under any host's.
        target[lowCoefficient] =
            std::min(13.0f * lowFrequencyType.normalisedToValue(x[lowFreq]) / (sr * d), 1.9f);
        // Halved because the shelf is fed the sum of two successive samples, which for a steady
        // input y is 2y. The shelf then settles at (d * d - 1) * y, and adding y gives the full
        // gain. At the top of the control d * d is about 5.61, or 15 dB, and this value about
        // 2.31.
        target[lowShelfGain] = (d * d - 1.0f) * 0.5f;
        break;
    }
    case midGain:
    case midFreq:
    case midQ:
    {
        target[midGainControl] = (std::exp(0.23f * gainRange * (x[midGain] - 0.5f)) - 1.0f) * 0.5f;
        // Q runs backwards into damping: positions 0, 0.5 and 1 give 1.75, 0.9 and 0.05. A cut
        // doubles it, so a gain change that crosses flat alters the damping and, through it, the
        // coefficient below.
        target[midDamping] = (1.75f - 1.7f * x[midQ]) * (target[midGainControl] < 0.0f ? 2.0f : 1.0f);
        const float w = twoPi * midFrequencyType.normalisedToValue(x[midFreq]) / sr;
        const float c = 1.0f - std::cos(w);
        const float h = c * target[midDamping] * 0.5f;
        // The positive root of m * m + 2 * h * m = 2 * c. Without damping it is 2 * sin(w / 2);
        // damping pulls it lower. For 1000 Hz at 48000 with a damping of 0.9 it is about 0.127,
        // against 0.131 undamped.
        target[midCoefficient] = std::sqrt(h * h + 2.0f * c) - h;
        break;
    }
    case highGain:
    case highFreq:
    {
        const float d = std::exp(0.115f * gainRange * (x[highGain] - 0.5f));
        // Past Nyquist the fit p turns negative and the one-pole unstable.
        const float phi = NyquistBound::held(highFrequencyType.normalisedToValue(x[highFreq]), sr) / sr;
        // At 10 kHz and a rate of 48000, phi is 0.208 and p about 0.567. With a flat gain d is 1
        // and the coefficient is p itself.
        const float p = 3.14f * phi - 2.0f * phi * phi;
        target[highCoefficient] = std::min(1.0f, ((1.0f - d) * 0.7f * p + d) * p);
        target[highShelfGain] = (d * d - 1.0f) * 0.5f;
        break;
    }
    case output:
        // Positions 0, 0.5 and 1 give gains of 0.1, 1 and 10, which are -20, 0 and 20 dB.
        target[outputLevel] = std::exp(4.6052f * x[output] - 2.3026f);
        break;
    case monoMode:
        mono = x[monoMode] >= 0.5f;
        // Leaves without marking a glide, as no coefficient has changed.
        return;
    default:
        break;
    }
    glidePending = true;
}

// The three switches are fixed at compile time, so the sample loop carries no tests for them.
// Coefficients and states are worked on in local copies and stored again at the end.
template <bool glide, bool runMid, bool stereo>
void ThreeBandEQ::run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                      const float* increments)
{
    float m = inUse[midCoefficient], t = inUse[midGainControl], k = inUse[midDamping];
    float cl = inUse[lowCoefficient], gl = inUse[lowShelfGain];
    float ch = inUse[highCoefficient], gh = inUse[highShelfGain], g = inUse[outputLevel];
    Channel left = channels[0], right = channels[1];
    const auto step = [&](Channel& s, float x, float damping)
    {
        float y = x;
        if constexpr (runMid)
        {
            // The tiny constant keeps u off zero in silence, so the low state settles near 1e-8
            // times the damping instead of fading into slow denormal numbers.
            const float u = (s.previousInput + x) * t + 1e-8f;
            // The band state is updated first and the low state then uses its new value; swapping
            // the two lines would make a different filter.
            s.band += m * ((u - s.band) * damping - s.low);
            s.low += m * s.band;
            s.previousInput = x;
            y = x + s.band;
        }
        const float sum = s.previousMid + y;
        s.lowShelf += cl * (gl * sum - s.lowShelf);
        s.highShelf += ch * (sum - s.highShelf);
        s.previousMid = y;
        // For slow signals highShelf settles at 2 * y and the high term vanishes. For signals near
        // Nyquist successive samples cancel in the sum, both shelf states stay near zero, and y *
        // (1 + 2 * gh) remains, which is the full high gain.
        return (s.lowShelf + y + (2.0f * y - s.highShelf) * gh) * g;
    };
    for (int64_t i = 0; i < frames; ++i)
    {
        float damping = k;
        if constexpr (glide)
        {
            // While the coefficient moves, the damping may not fall below what keeps the
            // section stable at the coefficient of this sample.
            const float l = 1.98f - m;
            // The minimum caps the damping from above. At m = 0.127 the cap is about 7, beyond the
            // largest damping of 3.5; at m = 1.9 it is about 0.08.
            damping = std::min(k, l + l * l * l * (0.3f + 0.15f * l * l));
        }
        // Both inputs are read before either output is written, since mono mode passes the left
        // output buffer as the input.
        const float xl = inL[i];
        const float xr = stereo ? inR[i] : 0.0f;
        const float yl = step(left, xl, damping);
        outL[i] = yl;
        if constexpr (stereo)
            outR[i] = step(right, xr, damping);
        else
            outR[i] = yl;
        // Stepped after use, so the first sample still runs on the values the previous block ended
        // with.
        if constexpr (glide)
        {
            cl += increments[lowCoefficient];
            gl += increments[lowShelfGain];
            m += increments[midCoefficient];
            t += increments[midGainControl];
            k += increments[midDamping];
            ch += increments[highCoefficient];
            gh += increments[highShelfGain];
            g += increments[outputLevel];
        }
    }
    channels[0] = left;
    channels[1] = right;
    if constexpr (glide)
    {
        inUse[lowCoefficient] = cl;
        inUse[lowShelfGain] = gl;
        inUse[midCoefficient] = m;
        inUse[midGainControl] = t;
        inUse[midDamping] = k;
        inUse[highCoefficient] = ch;
        inUse[highShelfGain] = gh;
        inUse[outputLevel] = g;
    }
}

int64_t ThreeBandEQ::process(const float* const* inputs, float* const* outputs, int64_t frames,
                             int64_t* flags, int64_t offset)
{
    if (!Equalisers::outputBlockRuns(outputs, flags, frames, tailCountdown, tailLength,
                                     [this] { return glidePending; }))
        return 0;

    const bool glide = glidePending;
    float increments[controlCount] = {};
    if (glide)
    {
        // Cleared before the loop, because glideIncrement is handed the flag and can raise it
        // again for a control that needs another block.
        glidePending = false;
        for (int c = 0; c < controlCount; ++c)
            increments[c] = Equalisers::glideIncrement(inUse[c], target[c], rampStep, glidePending);
    }
    // A control value of 0.01 is a gain of 1.02, under 0.2 dB, so the mid section is left out
    // below that. During a glide it runs regardless, as its gain may be moving away from flat.
    const bool midActive = glide || std::fabs(inUse[midGainControl]) > 0.01f;

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (mono)
    {
        // The owner has put the signal in the left output buffer.
        if (glide)
            run<true, true, false>(outL, nullptr, outL, outR, frames, increments);
        else if (midActive)
            run<false, true, false>(outL, nullptr, outL, outR, frames, increments);
        else
            run<false, false, false>(outL, nullptr, outL, outR, frames, increments);
    }
    else
    {
        if (inputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr) return 0;
        const float* inL = inputs[0] + offset;
        const float* inR = inputs[1] + offset;
        if (glide)
            run<true, true, true>(inL, inR, outL, outR, frames, increments);
        else if (midActive)
            run<false, true, true>(inL, inR, outL, outR, frames, increments);
        else
            run<false, false, true>(inL, inR, outL, outR, frames, increments);
    }

    for (Channel& c : channels)
    {
        // The states were not updated while the section was left out; cleared, they cannot bring
        // back old sound when it returns.
        if (!midActive) c.band = c.low = c.previousInput = 0.0f;
        // A one-pole fed silence decays without quite reaching zero and would drift into denormal
        // numbers.
        if (std::fabs(c.lowShelf) < 1e-8f) c.lowShelf = 0.0f;
        if (std::fabs(c.highShelf) < 1e-8f) c.highShelf = 0.0f;
        // A NaN or an infinity from the input would stay in the sections for good.
        const float states[6] = {c.band, c.low, c.previousInput, c.lowShelf, c.highShelf, c.previousMid};
        if (!Equalisers::allFinite(states, 6)) c = Channel();
    }
    return 0;
}

bool ThreeBandEQ::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != codeCurvePointCount || data == nullptr) return false;
    const int32_t count = *static_cast<const int32_t*>(data);
    // The curve holds 512 points: a larger count would draw past its end.
    if (count < 1 || count > maxCurvePoints) return false;
    curvePointCount = count;
    return true;
}

void ThreeBandEQ::computeCurve()
{
    const float* x = values.get();
    const int32_t count = curvePointCount;
    const int32_t n = count - 1;
    std::fill(curve, curve + count, 0.0f);
    // The same threshold as in process, so the bump vanishes when the section is left out.
    if (std::fabs(target[midGainControl]) > 0.01f)
    {
        // The bump falls to half its height 1 / sqrt(a) points from the centre: about 90, 20 and
        // 4.5 points for Q positions 0, 0.5 and 1.
        const float a = std::exp(6.0f * x[midQ] - 9.0f);
        const float centre = (0.867f * x[midFreq] + 0.1f) * float(n);
        for (int32_t i = 0; i < count; ++i)
        {
            const float d = float(i) - centre;
            curve[i] = gainRange * (2.0f * x[midGain] - 1.0f) / (a * d * d + 1.0f);
        }
    }

    // Each shelf is a smooth step of its full gain, half-way at its marker.
    const float step = n > 0 ? 3.0f / float(n) : 2.0f;
    // Scale and offset add up to less than 1 for both shelves, so the indices stay within 0 to n.
    // With n = 511 and both controls centred they are 195 and 374.
    const int32_t iL = int32_t((0.5663f * x[lowFreq] + 0.1f) * float(n));
    const int32_t iH = int32_t((0.3333f * x[highFreq] + 0.5667f) * float(n));
    // Half of the shelf's full gain, which is why the plateaus below add it twice: position 1
    // gives 7.5 here and 15 dB there.
    const float gL = gainRange * (x[lowGain] - 0.5f);
    const float gH = gainRange * (x[highGain] - 0.5f);
    curve[iL] += gL;
    curve[iH] += gH;
    int32_t last = 0;
    // Walks outwards from both markers while r falls from 1 to 0 over a third of the curve. At r =
    // 0.5 the fading side gets a quarter of the half gain and the rising side 1.75 times it. With
    // a single point the step is 2 and the loop ends at once.
    for (int32_t j = 1;; ++j)
    {
        const float r = 1.0f - float(j) * step;
        if (!(r > 0.0f)) break;
        if (iL + j <= n) curve[iL + j] += gL * r * r;
        if (iL - j >= 0) curve[iL - j] += gL * (2.0f - r * r);
        if (iH - j >= 0) curve[iH - j] += gH * r * r;
        if (iH + j <= n) curve[iH + j] += gH * (2.0f - r * r);
        last = j;
    }
    // Starts where the walk stopped, so each point gets either the slope or the plateau, without a
    // gap or an overlap.
    for (int32_t i = 0; i < iL - last; ++i)
        curve[i] += 2.0f * gL;
    for (int32_t i = std::max(iH + last + 1, 0); i <= n; ++i)
        curve[i] += 2.0f * gH;
}

const void* ThreeBandEQ::getProperty(uint32_t code, size_t* size)
{
    size_t ignored = 0;
    size_t& bytes = size != nullptr ? *size : ignored;
    bytes = 0;
    switch (code)
    {
    case codeCurveMarkers:
    {
        const float last = float(curvePointCount - 1);
        // Adding 0.5 rounds to the nearest point. With 512 points the six indices are 0, 289, 51,
        // 494, 341 and 511.
        curveMarkers[0] = 0;
        curveMarkers[1] = int32_t(last * 0.5663f + 0.5f);
        curveMarkers[2] = int32_t(last * 0.1f + 0.5f);
        curveMarkers[3] = int32_t(last * 0.9677f + 0.5f);
        curveMarkers[4] = int32_t(last * 0.6667f + 0.5f);
        curveMarkers[5] = curvePointCount - 1;
        bytes = sizeof curveMarkers;
        return curveMarkers;
    }
    default:
        return Equalisers::curveProperty(code, codeCurvePointCount, codeCurve, curvePointCount, curve, bytes,
                                         [this] { computeCurve(); });
    }
}
} // namespace Duzar::Ruzave
