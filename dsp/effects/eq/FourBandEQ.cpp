#include "dsp/effects/eq/FourBandEQ.h"

#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeCutBoost bandGainType("%+.1f", "dB", -15.0f, 15.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp midFrequencyType("Hz", nullptr, 40.0f, 16000.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 2000.0f, 20000.0f);
const vqParameterTypeExp lowCutType("Hz", nullptr, 10.0f, 1000.0f);
const vqParameterTypeExp highCutType("Hz", nullptr, 200.0f, 20000.0f);
const vqParameterTypeQ qType;

const vqParameterDescriptor table[FourBandEQ::parameterCount] = {
    {"LowGain", "Low Gain", &bandGainType, nullptr, 0, 0, 0.5f, 0},
    {"LowFreq", "Low Freq", &lowFrequencyType, nullptr, 1, 0, 0.5f, 0},
    {"MidGain", "Mid Gain", &bandGainType, nullptr, 2, 0, 0.5f, 0},
    {"MidFreq", "Mid Freq", &midFrequencyType, nullptr, 3, 0, 0.5f, 0},
    {"MidQ", "Mid Q", &qType, nullptr, 4, 0, 0.5f, 0},
    {"HiMidGain", "High Mid Gain", &bandGainType, nullptr, 5, 0, 0.5f, 0},
    {"HiMidFreq", "High Mid Freq", &midFrequencyType, nullptr, 6, 0, 0.5f, 0},
    {"HiMidQ", "High Mid Q", &qType, nullptr, 7, 0, 0.5f, 0},
    {"HighGain", "High Gain", &bandGainType, nullptr, 8, 0, 0.5f, 0},
    {"HighFreq", "High Freq", &highFrequencyType, nullptr, 9, 0, 0.5f, 0},
    {"LowCut", "Low Cut", &lowCutType, nullptr, 10, 0, 0.5f, 0},
    // Spelled so: hosts and stored automation show this name.
    {"HighCut", "Hig hCut", &highCutType, nullptr, 11, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 12, 0, 0.5f, 0},
};

constexpr float twoPi = 6.2831855f;
constexpr float denormalGuard = 1e-8f;
constexpr float curveRange = 15.0f;

/** One peaking band's targets from its gain, frequency and bandwidth values: coefficient, gain term
    and bandwidth factor. A cut widens the band to twice the bandwidth of the boost. */
void peakingBand(float gainValue, float frequency, float qValue, float inverseRate, float& coefficient,
                 float& gainTerm, float& bandwidth)
{
    gainTerm = (std::exp((gainValue - 0.5f) * 15.0f * 0.23f) - 1.0f) * 0.5f;
    bandwidth = (1.75f - 1.7f * qValue) * (gainTerm < 0.0f ? 2.0f : 1.0f);
    const float alpha = 1.0f - std::cos(twoPi * frequency * inverseRate);
    const float beta = 0.5f * alpha * bandwidth;
    coefficient = std::sqrt(beta * beta + 2.0f * alpha) - beta;
}

/** A cut's frequency over the sample rate, held at the Nyquist limit: the one-pole coefficient's
    approximation passes 2 (an unstable section) a little above it, where a 20 kHz cut lands at
    rates below 28 kHz. */
inline float cutRatio(float x)
{
    return x < 0.5f ? x : 0.5f;
}

/** The low shelf's one-pole section y += k·(x − y) over the sum of two frames is the bilinear
    low-pass k = 2T / (1 + T), T = tan(π·corner / rate): its corner reaches Nyquist as k reaches 2,
    where the section turns unstable. The shelf's coefficient grows with Low Freq over the rate and
    with the cut, and passes 2 at the lowest rates: it is held where the corner is 0.45 of the rate,
    as the library holds its other designs below Nyquist. Every coefficient at 22.05 kHz and above
    lies under the limit. */
constexpr float lowShelfLimit = 1.7265425f; // 2T / (1 + T), T = tan(0.45·π)

/** One frame of a peaking band: the state-variable resonator's band-pass output added to x. */
inline float peakingStep(float x, float& a, float& b, float& previous, float coefficient, float gainTerm,
                         float bandwidth)
{
    a += coefficient * (bandwidth * (gainTerm * (x + previous) + denormalGuard - a) - b);
    b += coefficient * a;
    previous = x;
    return x + a;
}
} // namespace

const vqParameterDescriptor* FourBandEQ::parameterTable()
{
    return table;
}

FourBandEQ::FourBandEQ(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

FourBandEQ::~FourBandEQ() = default;

float FourBandEQ::valueOf(int64_t index) const
{
    return table[index].type->normalisedToValue(values[index]);
}

void FourBandEQ::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    const float* v = values.get();
    const float t = inverseSampleRate;
    switch (index)
    {
    case lowGain:
    case lowFreq:
    {
        const float g = std::exp((v[lowGain] - 0.5f) * 15.0f * 0.115f);
        target[lowShelfCoefficient] = std::min(13.0f * valueOf(lowFreq) * t / g, lowShelfLimit);
        target[lowShelfGain] = (g * g - 1.0f) * 0.5f;
        break;
    }
    case midGain:
    case midFreq:
    case midQ:
        peakingBand(v[midGain], valueOf(midFreq), v[midQ], t, target[midCoefficient], target[midGainTerm],
                    target[midBandwidth]);
        break;
    case hiMidGain:
    case hiMidFreq:
    case hiMidQ:
        peakingBand(v[hiMidGain], valueOf(hiMidFreq), v[hiMidQ], t, target[hiMidCoefficient],
                    target[hiMidGainTerm], target[hiMidBandwidth]);
        break;
    case highGain:
    case highFreq:
    {
        const float g = std::exp((v[highGain] - 0.5f) * 15.0f * 0.115f);
        // The fit ξ = 3.14·w − 2·w² of the shelf's one-pole coefficient turns negative (an unstable
        // section) past w = 1.57, where 20 kHz lands at the lowest rates: the corner is held under
        // Nyquist, where ξ stays near 1.
        const float w = NyquistBound::held(valueOf(highFreq), sampleRate) * t;
        const float xi = 3.14f * w - 2.0f * w * w;
        target[highShelfCoefficient] = std::min(1.0f, xi * (g + 0.7f * xi * (1.0f - g)));
        target[highShelfGain] = (g * g - 1.0f) * 0.5f;
        break;
    }
    case lowCut:
        lowCutHz = valueOf(lowCut);
        target[lowCutCoefficient] = onePoleCoefficient(cutRatio(lowCutHz * t));
        break;
    case highCut:
        highCutHz = valueOf(highCut);
        target[highCutCoefficient] = onePoleCoefficient(cutRatio(highCutHz * t));
        break;
    case output:
        target[outputGain] = std::exp(4.6052f * v[output] - 2.3026f);
        break;
    default:
        return;
    }
    settingsChanged = true;
}

bool FourBandEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    settingsChanged = false;
    channels[0] = channels[1] = Channel();
    std::copy(target, target + controlCount, current);
    std::fill(step, step + controlCount, 0.0f);
    midBandwidthInUse = current[midBandwidth];
    hiMidBandwidthInUse = current[hiMidBandwidth];
    return true;
}

const void* FourBandEQ::getProperty(uint32_t code, size_t* size)
{
    if (code == codeCurvePointCount)
    {
        if (size != nullptr) *size = sizeof(int32_t);
        return &pointCount;
    }
    if (code == codeCurve || code == fourCharCode("eqcv"))
    {
        buildCurve();
        if (size != nullptr) *size = size_t(pointCount - 1) * sizeof(float);
        return curve;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

int64_t FourBandEQ::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& f = flags != nullptr ? *flags : localFlags;
    // A pending glide is always carried out, even when the tail has run out.
    if (Equalisers::tailSpent(f, tailCountdown, tailLength, frames) && !settingsChanged)
    {
        f |= flagOutputSilent;
        return 0;
    }
    f &= ~flagOutputSilent;
    if (frames <= 0) return 0;

    bool gliding = false;
    if (settingsChanged)
    {
        settingsChanged = false;
        for (int c = 0; c < controlCount; ++c)
            step[c] = Equalisers::glideIncrement(current[c], target[c], rampStep, settingsChanged);
        gliding = settingsChanged;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (gliding)
        render<true>(inL, inR, outL, outR, frames);
    else
        render<false>(inL, inR, outL, outR, frames);

    for (Channel& ch : channels)
    {
        if (std::fabs(ch.lowShelf) < 1e-8f) ch.lowShelf = 0.0f;
        if (std::fabs(ch.highShelf) < 1e-8f) ch.highShelf = 0.0f;
    }
    return 0;
}

template <bool Gliding>
void FourBandEQ::render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    float k[controlCount];
    std::copy(current, current + controlCount, k);
    float midFactor = k[midBandwidth], hiMidFactor = k[hiMidBandwidth];
    Channel l = channels[0], r = channels[1];
    for (int64_t i = 0; i < frames; ++i)
    {
        if constexpr (Gliding)
        {
            midFactor = guardedBandwidth(k[midBandwidth], k[midCoefficient]);
            hiMidFactor = guardedBandwidth(k[hiMidBandwidth], k[hiMidCoefficient]);
        }
        const float x[2] = {inL[i], inR[i]};
        float y[2];
        Channel* chs[2] = {&l, &r};
        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = *chs[c];
            const float m = peakingStep(x[c], ch.midA, ch.midB, ch.midPrevious, k[midCoefficient],
                                        k[midGainTerm], midFactor);
            const float z = peakingStep(m, ch.hiMidA, ch.hiMidB, ch.hiMidPrevious, k[hiMidCoefficient],
                                        k[hiMidGainTerm], hiMidFactor);
            const float u = z + ch.shelfPrevious;
            ch.lowShelf += k[lowShelfCoefficient] * (k[lowShelfGain] * u - ch.lowShelf);
            ch.highShelf += k[highShelfCoefficient] * (u - ch.highShelf);
            ch.shelfPrevious = z;
            const float v = z + ch.lowShelf + k[highShelfGain] * (2.0f * z - ch.highShelf);
            ch.highCutState += k[highCutCoefficient] * (v - ch.highCutState);
            ch.lowCutState += k[lowCutCoefficient] * (ch.highCutState - ch.lowCutState);
            y[c] = (ch.highCutState - ch.lowCutState) * k[outputGain];
        }
        outL[i] = y[0];
        outR[i] = y[1];
        if constexpr (Gliding)
            for (int c = 0; c < controlCount; ++c)
                k[c] += step[c];
    }
    channels[0] = l;
    channels[1] = r;
    std::copy(k, k + controlCount, current);
    midBandwidthInUse = midFactor;
    hiMidBandwidthInUse = hiMidFactor;
}

void FourBandEQ::buildCurve()
{
    const int32_t n = pointCount;
    const float last = float(n - 1);
    const float* v = values.get();
    std::fill(curve, curve + n + 1, 0.0f);

    auto bump = [&](float gainTerm, float gainValue, float frequencyValue, float qValue)
    {
        if (std::fabs(gainTerm) <= 0.01f) return;
        const float height = curveRange * (2.0f * gainValue - 1.0f);
        const float centre = (0.867f * frequencyValue + 0.1f) * last;
        const float sharpness = std::exp(6.0f * qValue - 9.0f);
        for (int32_t i = 0; i < n; ++i)
        {
            const float e = float(i) - centre;
            curve[i] += height / (sharpness * e * e + 1.0f);
        }
    };
    bump(target[midGainTerm], v[midGain], v[midFreq], v[midQ]);
    bump(target[hiMidGainTerm], v[hiMidGain], v[hiMidFreq], v[hiMidQ]);

    // The shelf corners become array indices: a stored value outside 0 … 1 must not move them off
    // the curve.
    const int32_t iL = int32_t((0.5663f * Equalisers::unitRange(v[lowFreq]) + 0.1f) * last);
    const int32_t iH = int32_t((0.3333f * Equalisers::unitRange(v[highFreq]) + 0.5667f) * last);
    const float fL = (v[lowGain] - 0.5f) * curveRange;
    const float fH = (v[highGain] - 0.5f) * curveRange;
    curve[iL] += fL;
    curve[iH] += fH;
    const float sigma = 3.0f / last;
    float o = 1.0f - sigma;
    int32_t k = 0;
    while (o > 0.0f)
    {
        const float t = o * o;
        curve[iL + 1 + k] += fL * t;
        if (iL - k > 0) curve[iL - 1 - k] += (2.0f - t) * fL;
        curve[iH - 1 - k] += fH * t;
        if (iH + k < n - 1) curve[iH + 1 + k] += (2.0f - t) * fH;
        o -= sigma;
        ++k;
    }
    for (int32_t i = 0; i < iL - k; ++i)
        curve[i] += 2.0f * fL;
    for (int32_t i = iH + k + 1; i <= n; ++i)
        curve[i] += 2.0f * fH;

    for (int32_t i = 0; i < n; ++i)
    {
        const double f = 20.0 * std::pow(1000.0, double(i) / double(last));
        const double h = f / double(highCutHz);
        const double l = f / double(lowCutHz);
        curve[i] +=
            float(-10.0 * std::log10(h * h + 1.0) + 20.0 * std::log10(1.0 - std::sqrt(1.0 / (l * l + 1.0))));
    }
}
} // namespace Duzar::Ruzave
