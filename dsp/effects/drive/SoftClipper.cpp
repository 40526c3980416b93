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

/** One channel of the anti-aliased limiter: its envelope e drops at once to the static gain and
    recovers towards it by the release rate, and its gain g jumps to or glides towards n with it. */
inline void followStaticGain(float& e, float& g, float staticGain, float n, float releaseRate)
{
    if (e > staticGain)
    {
        e = staticGain;
        g = n;
    }
    else
    {
        e += (staticGain - e) * releaseRate;
        g += (n - g) * releaseRate;
    }
}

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
/** What one channel's anti-aliased gain remembers from the sample before. */
struct AntiAliasMemory
{
    float driven;
    /** ln cosh of driven (tanh curve), kept so that each value's is computed once. */
    float lnCosh;
    float lnCoshArgument;
};

/** The anti-aliased gain of one channel's driven value d; updates that channel's memory. Always
    inline: the memory then stays in registers across the block. */
[[gnu::always_inline]] inline float antiAliasedGain(int32_t curveIndex, float curveScale, float d,
                                                    AntiAliasMemory& memory)
{
    if (curveIndex == SoftClipper::tanhCurve)
    {
        const float u = 2.0f * d, up = memory.driven;
        memory.driven = u;
        // ln cosh of the previous value is normally this channel's new one of a sample ago (not
        // after a change of curve, which leaves a value of the other curve in the memory).
        const float lup = memory.lnCoshArgument == up || std::fabs(up) > 85.0f ? memory.lnCosh : lnCosh(up);
        const float lu = std::fabs(u) > 85.0f ? 0.0f : lnCosh(u);
        memory.lnCosh = lu;
        memory.lnCoshArgument = u;
        const float m = (u + up) * 0.25f;
        if (m == 0.0f) return 1.0f / curveScale;
        if (std::fabs(u - up) < 1e-4f || std::fabs(m) < 0.01f) return curveTanh(2.0f * m) / m;
        // ln cosh v overflows in float beyond 85; |v| − ln 2 is its asymptote.
        if (std::fabs(u) > 85.0f || std::fabs(up) > 85.0f)
            return ((std::fabs(u) - logTwo) - (std::fabs(up) - logTwo)) / (u - up) / m;
        return (lu - lup) / (u - up) / m;
    }
    const float dp = memory.driven;
    memory.driven = d;
    const float m = (d + dp) * 0.5f;
    if (m == 0.0f) return 1.0f / curveScale;
    if (curveIndex == SoftClipper::sineCurve)
    {
        if (std::fabs(d - dp) < 1e-4f) return sineShape(m) / m;
        return (sineIntegral(d) - sineIntegral(dp)) / (d - dp) * 0.63661975f / m;
    }
    if (std::fabs(d - dp) < 1e-4f) return plainGain(curveIndex, m);
    return (parabolicIntegral(d) - parabolicIntegral(dp)) / (d - dp) / m;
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

void SoftClipper::clearShaperState()
{
    resetRequest = false;
    previousDriven[0] = previousDriven[1] = 0.0f;
    previousLnCosh[0] = previousLnCosh[1] = 0.0f;
    lnCoshArgument[0] = lnCoshArgument[1] = 0.0f;
    previousInput[0] = previousInput[1] = 0.0f;
    limiterGain = 1.0f;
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
    clearShaperState();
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
        clearShaperState();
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
    // The settings and the state in locals for the block, written back after it: the output
    // stores could alias any member, which would make every sample reload and store them all.
    const int32_t curveIndex = curve;
    const bool antiAliased = adaa, release = releaseMode, link = stereoLink, peakEstimate = truePeak;
    const float releaseRate = releaseCoefficient, limiterRate = limiterRelease,
                estimateFactor = truePeakFactor;
    float g0 = gain0, g1 = gain1, e0 = envelope0, e1 = envelope1;
    AntiAliasMemory memory[2] = {{previousDriven[0], previousLnCosh[0], lnCoshArgument[0]},
                                 {previousDriven[1], previousLnCosh[1], lnCoshArgument[1]}};
    float before0 = previousInput[0], before1 = previousInput[1];
    float limiter = limiterGain;
    float last0 = history[0][0], second0 = history[0][1], last1 = history[1][0], second1 = history[1][1];
    float inPeak0 = inputPeak[0], inPeak1 = inputPeak[1], outPeak0 = outputPeak[0], outPeak1 = outputPeak[1];
    float reductionNow = reduction;
    const bool releaseFollowsCurve = release && antiAliased;

    // Three passes per chunk: the input side, then each channel's curve gains on their own,
    // then the release, limiter and mix. Each loop is short enough for several samples to be
    // in flight at once, where one long loop would wait on each sample's curve in turn.
    constexpr int64_t chunk = 64;
    float drives[chunk], shaped[2][chunk], curveGains[2][chunk], staticGains[2][chunk];
    for (int64_t start = 0; start < frames; start += chunk)
    {
        const int64_t count = std::min(chunk, frames - start);
        for (int64_t k = 0; k < count; ++k)
        {
            driveRamp.advance();
            drives[k] = driveRamp.current;
            const float left = inLeft[start + k], right = inRight[start + k];
            inPeak0 = std::max(inPeak0, std::fabs(left));
            inPeak1 = std::max(inPeak1, std::fabs(right));
            float shapedLeft = left, shapedRight = right;
            if (antiAliased)
            {
                if (shelfArrived)
                    preEmphasis.processStereo(left, right, &shapedLeft, &shapedRight);
                else
                    preEmphasis.processStereoSmoothed(left, right, &shapedLeft, &shapedRight);
            }
            shaped[0][k] = shapedLeft;
            shaped[1][k] = shapedRight;
        }

        for (int c = 0; c < 2; ++c)
        {
            const float* const x = shaped[c];
            AntiAliasMemory& channelMemory = memory[c];
            float previous = c == 0 ? before0 : before1;
            for (int64_t k = 0; k < count; ++k)
            {
                const float driveNow = drives[k];
                const float d = x[k] * driveNow;
                curveGains[c][k] = antiAliased ? antiAliasedGain(curveIndex, scale, d, channelMemory)
                                               : plainGain(curveIndex, d);
                if (releaseFollowsCurve)
                {
                    // The envelope follows the plain curve so that a reduction shows as one at
                    // once, while the anti-aliased gain alone would lag it by half a sample.
                    staticGains[c][k] = plainGain(curveIndex, (driveNow * previous + d) * 0.5f);
                    previous = x[k];
                }
            }
        }

        for (int64_t k = 0; k < count; ++k)
        {
            const int64_t i = start + k;
            wetRamp.advance();
            dryRamp.advance();
            outRamp.advance();
            postRamp.advance();
            const float driveNow = drives[k];
            const float normalisation = driveNow > scale ? driveNow / scale : 1.0f;
            const float left = inLeft[i], right = inRight[i];
            const float shapedLeft = shaped[0][k], shapedRight = shaped[1][k];

            const float n0 = curveGains[0][k], n1 = curveGains[1][k];
            if (!release)
            {
                g0 = n0;
                g1 = n1;
            }
            else if (!antiAliased)
            {
                g0 = g0 > n0 ? n0 : g0 + (n0 - g0) * releaseRate;
                g1 = g1 > n1 ? n1 : g1 + (n1 - g1) * releaseRate;
            }
            else
            {
                followStaticGain(e0, g0, staticGains[0][k], n0, releaseRate);
                followStaticGain(e1, g1, staticGains[1][k], n1, releaseRate);
            }
            if (link) g0 = g1 = std::min(g0, g1);
            reductionNow = std::min(g0, g1) * scale;

            const float k0 = scale * normalisation;
            float y0, y1;
            if (antiAliased)
            {
                y0 = (shapedLeft + before0) * 0.5f * g0 * k0;
                y1 = (shapedRight + before1) * 0.5f * g1 * k0;
                before0 = shapedLeft;
                before1 = shapedRight;
            }
            else
            {
                y0 = shapedLeft * g0 * k0;
                y1 = shapedRight * g1 * k0;
            }

            float peak;
            if (peakEstimate)
            {
                const float toLast0 = y0 - last0, toSecond0 = y0 - second0;
                const float delta0 = std::fabs(toLast0) > std::fabs(toSecond0) ? toLast0 : toSecond0;
                const float estimate0 = y0 + delta0 * estimateFactor;
                const float channelPeak0 = std::max(std::fabs(estimate0), std::fabs(y0));
                const float toLast1 = y1 - last1, toSecond1 = y1 - second1;
                const float delta1 = std::fabs(toLast1) > std::fabs(toSecond1) ? toLast1 : toSecond1;
                const float estimate1 = y1 + delta1 * estimateFactor;
                const float channelPeak1 = std::max(std::fabs(estimate1), std::fabs(y1));
                peak = std::max(channelPeak0, channelPeak1);
            }
            else
                peak = std::max(std::fabs(y0), std::fabs(y1));
            second0 = last0;
            last0 = y0;
            second1 = last1;
            last1 = y1;

            if (peak > 1.0f)
            {
                const float ceilingGain = 1.0f / peak;
                if (limiter > ceilingGain)
                    limiter = ceilingGain;
                else
                    limiter += (1.0f - limiter) * limiterRate;
            }
            limiter += (1.0f - limiter) * limiterRate;

            const float wetGain = limiter * postRamp.current * wetRamp.current;
            const float outL = (left * dryRamp.current + y0 * wetGain) * outRamp.current;
            const float outR = (right * dryRamp.current + y1 * wetGain) * outRamp.current;
            outLeft[i] = outL;
            outRight[i] = outR;
            outPeak0 = std::max(outPeak0, std::fabs(outL));
            outPeak1 = std::max(outPeak1, std::fabs(outR));
        }
    }
    gain0 = g0;
    gain1 = g1;
    envelope0 = e0;
    envelope1 = e1;
    previousDriven[0] = memory[0].driven;
    previousDriven[1] = memory[1].driven;
    previousLnCosh[0] = memory[0].lnCosh;
    previousLnCosh[1] = memory[1].lnCosh;
    lnCoshArgument[0] = memory[0].lnCoshArgument;
    lnCoshArgument[1] = memory[1].lnCoshArgument;
    previousInput[0] = before0;
    previousInput[1] = before1;
    limiterGain = limiter;
    history[0][0] = last0;
    history[0][1] = second0;
    history[1][0] = last1;
    history[1][1] = second1;
    inputPeak[0] = inPeak0;
    inputPeak[1] = inPeak1;
    outputPeak[0] = outPeak0;
    outputPeak[1] = outPeak1;
    reduction = reductionNow;
    wet = wetRamp.current;
    dry = dryRamp.current;
    drive = driveRamp.current;
    outLevel = outRamp.current;
    postGain = postRamp.current;
    return 0;
}

const void* SoftClipper::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("rmet"))
        return meter.reduction(reduction, size, Dynamics::GainAboveUnity::readsAsUnity);
    return meter.stereoPeaks(code, inputPeak, outputPeak, size);
}
} // namespace Duzar::Ruzave
