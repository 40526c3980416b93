#include "dsp/effects/drive/SoftClipper.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp driveType("%", "%.1f", 1.0f, 10000.0f);
const vqParameterTypeString curveType("Tanh|Sine|Parabolic", -1);
const vqParameterTypedB postGainType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypePercent mixType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypedB outLevelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeSquared releaseTimeType("%.1f", "ms", 0.1f, 100.0f);

const vqParameterDescriptor table[SoftClipper::parameterCount] = {
    {"Drive", "Drive", &driveType, nullptr, 0, 0, 0.5f, 0},
    {"Curve", "Shape", &curveType, nullptr, 1, 0, 0.0f, 0},
    {"PostGain", "Post Level", &postGainType, nullptr, 2, 0, 1.0f, 0},
    {"Mix", "Mix", &mixType, nullptr, 3, 0, 1.0f, 0},
    {"OutLevel", "Out Level", &outLevelType, nullptr, 4, 0, 0.5f, 0},
    {"ADAA", "Anti-Aliasing", &onOffType, nullptr, 5, 0, 0.0f, 0},
    {"StereoLink", "Stereo Link", &onOffType, nullptr, 6, 0, 0.0f, 0},
    {"ReleaseMode", "Release Mode", &onOffType, nullptr, 7, 0, 0.0f, 0},
    {"ReleaseTime", "Release Time", &releaseTimeType, nullptr, 8, 0, 0.35f, 0},
    {"TruePeakLim", "True Peak Lim", &onOffType, nullptr, 9, 0, 0.0f, 0},
};

constexpr float halfPi = 1.5707964f;
constexpr float logTwo = 0.6931472f;
constexpr float curveScales[3] = {0.5f, 0.6366197f, 1.0f};

/** tanh within two float roundings, at a third of the C library's cost (whose expm1 is most of a
    clipper's time): the Taylor series below 0.3125, 1 − 2/(e^2x + 1) above. */
inline float curveTanh(float x)
{
    const float a = std::fabs(x);
    if (a < 0.3125f)
    {
        const float s = x * x;
        return x +
               x * s *
                   (-0.33333334f +
                    s * (0.13333334f + s * (-0.053968254f +
                                            s * (0.021869488f + s * (-0.0088632358f + s * 0.0035921280f)))));
    }
    const float e = std::exp(2.0f * a);
    return std::copysign(1.0f - 2.0f / (e + 1.0f), x);
}

/** ln cosh v for |v| up to 85 (beyond, cosh overflows a float). */
inline float lnCosh(float v)
{
    const float e = std::exp(std::fabs(v));
    return std::log(0.5f * (e + 1.0f / e));
}

/** g(d) = f(d)/d without anti-aliasing. */
inline float plainGain(int32_t curveIndex, float d)
{
    if (d == 0.0f) return 1.0f / SoftClipper::scaleOf(curveIndex);
    const float a = std::fabs(d);
    switch (curveIndex)
    {
    case SoftClipper::tanhCurve:
        return curveTanh(2.0f * a) / a;
    case SoftClipper::sineCurve:
        return a <= 1.0f ? std::sin(halfPi * d) / d : 1.0f / a;
    default:
        if (a > 1.0f) return 1.0f / a;
        return d > 0.0f ? (2.0f * d - d * d) / d : (2.0f * d + d * d) / d;
    }
}

/** The sine curve, flat at ±1 beyond |v| = 1. */
float sineShape(float v)
{
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return std::sin(halfPi * v);
}

/** The sine curve's antiderivative, in units of 2/π. */
float sineIntegral(float v)
{
    const float a = std::fabs(v);
    return a <= 1.0f ? 1.0f - std::cos(halfPi * v) : (a - 1.0f) * halfPi + 1.0f;
}

/** The parabolic curve's antiderivative. */
float parabolicIntegral(float v)
{
    if (v > 1.0f) return v + (0.6666667f - 1.0f);
    if (v < -1.0f) return -v - 0.33333334f;
    const float square = v * v, cube = square * v;
    return v > 0.0f ? square - cube / 3.0f : square + cube / 3.0f;
}
} // namespace

const vqParameterDescriptor* SoftClipper::parameterTable()
{
    return table;
}

SoftClipper::SoftClipper(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SoftClipper::~SoftClipper() = default;

float SoftClipper::scaleOf(int32_t curveIndex)
{
    return curveIndex >= 0 && curveIndex < 3 ? curveScales[curveIndex] : 1.0f;
}

float SoftClipper::gainOf(int32_t curveIndex, float d)
{
    return plainGain(curveIndex, d);
}

float SoftClipper::antiAliasedGain(int32_t channel, float d)
{
    float& memory = previousDriven[channel];
    if (curve == tanhCurve)
    {
        const float u = 2.0f * d, up = memory;
        memory = u;
        // ln cosh of the previous value is normally this channel's new one of a sample ago (not
        // after a change of curve, which leaves a value of the other curve in the memory).
        const float lup =
            lnCoshArgument[channel] == up || std::fabs(up) > 85.0f ? previousLnCosh[channel] : lnCosh(up);
        const float lu = std::fabs(u) > 85.0f ? 0.0f : lnCosh(u);
        previousLnCosh[channel] = lu;
        lnCoshArgument[channel] = u;
        const float m = (u + up) * 0.25f;
        if (m == 0.0f) return 1.0f / curveScale;
        if (std::fabs(u - up) < 1e-4f || std::fabs(m) < 0.01f) return curveTanh(2.0f * m) / m;
        // ln cosh v overflows in float beyond 85; |v| − ln 2 is its asymptote.
        if (std::fabs(u) > 85.0f || std::fabs(up) > 85.0f)
            return ((std::fabs(u) - logTwo) - (std::fabs(up) - logTwo)) / (u - up) / m;
        return (lu - lup) / (u - up) / m;
    }
    const float dp = memory;
    memory = d;
    const float m = (d + dp) * 0.5f;
    if (m == 0.0f) return 1.0f / curveScale;
    if (curve == sineCurve)
    {
        if (std::fabs(d - dp) < 1e-4f) return sineShape(m) / m;
        return (sineIntegral(d) - sineIntegral(dp)) / (d - dp) * 0.63661975f / m;
    }
    if (std::fabs(d - dp) < 1e-4f) return plainGain(curve, m);
    return (parabolicIntegral(d) - parabolicIntegral(dp)) / (d - dp) / m;
}

void SoftClipper::channelGains(float d0, float d1)
{
    const float n0 = adaa ? antiAliasedGain(0, d0) : plainGain(curve, d0);
    const float n1 = adaa ? antiAliasedGain(1, d1) : plainGain(curve, d1);
    if (!releaseMode)
    {
        gain0 = n0;
        gain1 = n1;
        return;
    }
    if (!adaa)
    {
        gain0 = gain0 > n0 ? n0 : gain0 + (n0 - gain0) * releaseCoefficient;
        gain1 = gain1 > n1 ? n1 : gain1 + (n1 - gain1) * releaseCoefficient;
        return;
    }
    const float n[2] = {n0, n1};
    const float d[2] = {d0, d1};
    float g[2] = {gain0, gain1};
    float e[2] = {envelope0, envelope1};
    for (int c = 0; c < 2; ++c)
    {
        // The envelope follows the plain curve so that a reduction shows as one at once, while
        // the anti-aliased gain alone would lag it by half a sample.
        const float staticGain = plainGain(curve, (drive * previousInput[c] + d[c]) * 0.5f);
        if (e[c] > staticGain)
        {
            e[c] = staticGain;
            g[c] = n[c];
        }
        else
        {
            e[c] += (staticGain - e[c]) * releaseCoefficient;
            g[c] += (n[c] - g[c]) * releaseCoefficient;
        }
    }
    gain0 = g[0];
    gain1 = g[1];
    envelope0 = e[0];
    envelope1 = e[1];
}

void SoftClipper::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = value;
    switch (index)
    {
    case driveParameter:
        driveTarget = driveType.normalisedToValue(x) * 0.01f;
        break;
    case curveParameter:
        curve = curveType.normalisedToIndex(Dynamics::unitRange(x));
        curveScale = scaleOf(curve);
        setParameter(driveParameter, values[driveParameter]);
        break;
    case postGainParameter:
        postGainTarget = x * x;
        break;
    case outLevelParameter:
        outLevelTarget = 4.0f * x * x;
        break;
    case mixParameter:
        if (x > 0.5f)
        {
            wetTarget = 1.0f;
            dryTarget = 1.0f - 2.0f * (x - 0.5f);
        }
        else
        {
            dryTarget = 1.0f;
            wetTarget = 2.0f * x;
        }
        break;
    case adaaParameter:
    {
        const bool on = x > 0.5f;
        if (on && !adaa) resetRequest = true;
        adaa = on;
        break;
    }
    case stereoLinkParameter:
        stereoLink = x > 0.5f;
        break;
    case releaseModeParameter:
        releaseMode = x > 0.5f;
        break;
    case releaseTimeParameter:
    {
        const float ms = releaseTimeType.normalisedToValue(x);
        releaseCoefficient = onePoleCoefficient(0.25f / (0.001f * ms) * inverseSampleRate);
        break;
    }
    case truePeakParameter:
        truePeak = x > 0.5f;
        break;
    default:
        break;
    }
}

bool SoftClipper::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    gain1 = 1.0f;
    wet = wetTarget;
    dry = dryTarget;
    drive = driveTarget;
    outLevel = outLevelTarget;
    postGain = postGainTarget;
    resetRequest = false;
    previousDriven[0] = previousDriven[1] = 0.0f;
    previousLnCosh[0] = previousLnCosh[1] = 0.0f;
    lnCoshArgument[0] = lnCoshArgument[1] = 0.0f;
    previousInput[0] = previousInput[1] = 0.0f;
    limiterGain = 1.0f;
    history[0][0] = history[0][1] = history[1][0] = history[1][1] = 0.0f;
    reduction = 1.0f;
    truePeakFactor = 0.00104976f;
    gain0 = 1.0f;
    // 18 kHz lies above the Nyquist frequency below 36 kHz, where the shelf's design has a pole
    // outside the unit circle; there the shelf sits just below Nyquist instead.
    const float shelfFrequency = std::min(18000.0f, 0.45f * sampleRate);
    preEmphasis.setHighShelf(true, shelfFrequency, std::pow(10.0f, 0.41f), 0.5f, 1.0f, sampleRate);
    limiterRelease = onePoleCoefficient(1.25f * inverseSampleRate);
    return true;
}

int64_t SoftClipper::process(const float* const* inputs, float* const* outputs, int64_t frames,
                             int64_t* flags, int64_t offset)
{
    if (resetRequest)
    {
        resetRequest = false;
        previousDriven[0] = previousDriven[1] = 0.0f;
        previousLnCosh[0] = previousLnCosh[1] = 0.0f;
        lnCoshArgument[0] = lnCoshArgument[1] = 0.0f;
        previousInput[0] = previousInput[1] = 0.0f;
        limiterGain = 1.0f;
        preEmphasis.setSampleRate(sampleRate);
    }
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        wet = wetTarget;
        dry = dryTarget;
        drive = driveTarget;
        outLevel = outLevelTarget;
        postGain = postGainTarget;
        return 0;
    }
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;

    BlockRamp wetRamp{wet, wetTarget}, dryRamp{dry, dryTarget}, driveRamp{drive, driveTarget},
        outRamp{outLevel, outLevelTarget}, postRamp{postGain, postGainTarget};
    for (BlockRamp* ramp : {&wetRamp, &dryRamp, &driveRamp, &outRamp, &postRamp})
        ramp->startBlock(rampStep);

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    const float scale = curveScale;
    // Once the shelf has reached its design the plain path gives the same samples.
    const bool shelfArrived = preEmphasis.glideArrived();
    for (int64_t i = 0; i < frames; ++i)
    {
        for (BlockRamp* ramp : {&wetRamp, &dryRamp, &driveRamp, &outRamp, &postRamp})
            ramp->advance();
        drive = driveRamp.current;
        const float normalisation = drive > scale ? drive / scale : 1.0f;
        const float left = inLeft[i], right = inRight[i];
        inputPeak[0] = std::max(inputPeak[0], std::fabs(left));
        inputPeak[1] = std::max(inputPeak[1], std::fabs(right));

        float shapedLeft = left, shapedRight = right;
        if (adaa)
        {
            if (shelfArrived)
                preEmphasis.processStereo(left, right, &shapedLeft, &shapedRight);
            else
                preEmphasis.processStereoSmoothed(left, right, &shapedLeft, &shapedRight);
        }
        channelGains(shapedLeft * drive, shapedRight * drive);
        if (stereoLink) gain0 = gain1 = std::min(gain0, gain1);
        reduction = std::min(gain0, gain1) * scale;

        const float k = scale * normalisation;
        float y0, y1;
        if (adaa)
        {
            y0 = (shapedLeft + previousInput[0]) * 0.5f * gain0 * k;
            y1 = (shapedRight + previousInput[1]) * 0.5f * gain1 * k;
            previousInput[0] = shapedLeft;
            previousInput[1] = shapedRight;
        }
        else
        {
            y0 = shapedLeft * gain0 * k;
            y1 = shapedRight * gain1 * k;
        }

        float peak;
        if (truePeak)
        {
            float channelPeak[2];
            const float y[2] = {y0, y1};
            for (int c = 0; c < 2; ++c)
            {
                const float toLast = y[c] - history[c][0], toSecond = y[c] - history[c][1];
                const float delta = std::fabs(toLast) > std::fabs(toSecond) ? toLast : toSecond;
                const float estimate = y[c] + delta * truePeakFactor;
                channelPeak[c] = std::max(std::fabs(estimate), std::fabs(y[c]));
            }
            peak = std::max(channelPeak[0], channelPeak[1]);
        }
        else
            peak = std::max(std::fabs(y0), std::fabs(y1));
        history[0][1] = history[0][0];
        history[0][0] = y0;
        history[1][1] = history[1][0];
        history[1][0] = y1;

        if (peak > 1.0f)
        {
            const float ceilingGain = 1.0f / peak;
            if (limiterGain > ceilingGain)
                limiterGain = ceilingGain;
            else
                limiterGain += (1.0f - limiterGain) * limiterRelease;
        }
        limiterGain += (1.0f - limiterGain) * limiterRelease;

        const float wetGain = limiterGain * postRamp.current * wetRamp.current;
        const float outL = (left * dryRamp.current + y0 * wetGain) * outRamp.current;
        const float outR = (right * dryRamp.current + y1 * wetGain) * outRamp.current;
        outLeft[i] = outL;
        outRight[i] = outR;
        outputPeak[0] = std::max(outputPeak[0], std::fabs(outL));
        outputPeak[1] = std::max(outputPeak[1], std::fabs(outR));
    }
    wet = wetRamp.current;
    dry = dryRamp.current;
    drive = driveRamp.current;
    outLevel = outRamp.current;
    postGain = postRamp.current;
    return 0;
}

const void* SoftClipper::getProperty(uint32_t code, size_t* size)
{
    float* held = nullptr;
    switch (code)
    {
    case fourCharCode("imtl"):
        held = &inputPeak[0];
        break;
    case fourCharCode("imtr"):
        held = &inputPeak[1];
        break;
    case fourCharCode("omtl"):
        held = &outputPeak[0];
        break;
    case fourCharCode("omtr"):
        held = &outputPeak[1];
        break;
    case fourCharCode("rmet"):
    {
        const float v = reduction;
        reduction = (v - 1.0f) * 0.5f + 1.0f;
        answer = Dynamics::reductionMeterValue(std::min(v, 1.0f));
        if (size != nullptr) *size = sizeof(answer);
        return &answer;
    }
    default:
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    answer = Dynamics::levelMeterValue(*held);
    *held *= 0.5f;
    if (size != nullptr) *size = sizeof(answer);
    return &answer;
}
} // namespace Duzar::Ruzave
