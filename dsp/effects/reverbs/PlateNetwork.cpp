#include "dsp/effects/reverbs/PlateNetwork.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqDSP.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t lineSizes[PlateNetwork::lineCount] = {142,  107,  379, 277,  672,  1800,
                                                        4453, 3720, 908, 2656, 4217, 3163};
constexpr int32_t tapSizes[14] = {266, 2974, 1913, 1996, 1990, 187, 1066,
                                  353, 3627, 1228, 2673, 2111, 335, 121};
} // namespace

void PlateLine::resize(int32_t n)
{
    n = std::max(n, 1);
    uint32_t size = leastStorage;
    while (size < uint32_t(n) + uint32_t(room))
        size <<= 1;
    if (buffer.size() != size) buffer.allocate(size);
    mask = size - 1;
    length = n;
    write &= mask;
}

void PlateLine::clear()
{
    buffer.clear();
}

PlateNetwork::PlateNetwork() = default;

void PlateNetwork::prepare(float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    inverseSampleRate = 1.0f / sampleRate;
    preLine.resize(int32_t(0.25f * sampleRate));
    for (int32_t k = 0; k < lineCount; ++k)
        lines[k].resize(scaledLength(lineSizes[k], sampleRate));
    for (int32_t k = 0; k < 14; ++k)
        taps[k] = std::max(scaledLength(tapSizes[k], sampleRate), 1);
    preLine.clear();
    for (auto& line : lines)
        line.clear();
    inHigh = inLow = leftHigh = leftLow = rightHigh = rightLow = 0.0f;
    quietSpan = preLine.length;
    for (const auto& line : lines)
        quietSpan += line.length;
    quietSamples = 0;
    flushed = true;
    const int32_t shortestDelay = std::min({lines[leftDelay1].length, lines[leftDelay2].length,
                                            lines[rightDelay1].length, lines[rightDelay2].length});
    stretchLimit = std::clamp(shortestDelay - 1, 1, maxStretch);
    diffuserReach = std::min({lines[inputDiffuser1].length, lines[inputDiffuser2].length,
                              lines[inputDiffuser3].length, lines[inputDiffuser4].length});
    const int32_t shortestAllpass = std::min({lines[leftAllpass1].length, lines[leftAllpass2].length,
                                              lines[rightAllpass1].length, lines[rightAllpass2].length});
    stillReach = shortestAllpass - 1;
}

void PlateNetwork::flushQuietLines()
{
    preLine.clear();
    for (auto& line : lines)
        line.clear();
    inHigh = inLow = leftHigh = leftLow = rightHigh = rightLow = 0.0f;
    flushed = true;
}

void PlateNetwork::setPreDelay(float x)
{
    const int32_t n = preLine.length;
    preDelay = std::clamp(int32_t(float(n - 1) * x + 1.0f), 1, std::max(n, 1));
}

void PlateNetwork::setPreLowCut(float x)
{
    cInLow = onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x) * inverseSampleRate);
}

void PlateNetwork::setPreHighCut(float x)
{
    cInHigh =
        onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) * inverseSampleRate);
}

void PlateNetwork::setDiffusion(float x)
{
    g1 = 0.76f + 0.2f * (x - 0.5f);
    g2 = 0.666f + 0.2f * (x - 0.5f);
    g3 = 0.707f + 0.1f * (x - 0.5f);
    g4 = 0.571f + 0.1f * (x - 0.5f);
}

void PlateNetwork::setDampingLowCut(float x)
{
    cDampLow =
        onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x) * inverseSampleRate);
}

void PlateNetwork::setDampingHighCut(float x)
{
    cDampHigh =
        onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) * inverseSampleRate);
}

void PlateNetwork::setModulationSpeed(float x)
{
    const float r = 0.01f + 9.99f * x * x;
    const float ratios[4] = {1.0f, 1.13f, 1.11f, 1.17f};
    for (int32_t k = 0; k < 4; ++k)
        lfoIncrement[k] = 0.5f * ratios[k] * r / sampleRate;
}

void PlateNetwork::setModulationAmount(float x)
{
    depth.target = 0.5f * x;
    rampPending = true;
}

void PlateNetwork::setMix(float x)
{
    mix.target = x;
    rampPending = true;
}

void PlateNetwork::settleRamps()
{
    rampPending = false;
    mix.jumpToTarget();
    depth.jumpToTarget();
}

bool PlateNetwork::startRamps(float rampStep)
{
    if (!rampPending) return false;
    rampPending = false;
    const bool mixMoves = mix.startBlock(rampStep);
    const bool depthMoves = depth.startBlock(rampStep * 0.5f);
    rampPending = mixMoves || depthMoves;
    return rampPending;
}

bool plateTailGate(int64_t& flags, int64_t& countdown, int64_t tailLength, int64_t frames, bool rampPending)
{
    if ((flags & vqDSP::flagInputSilent) != 0)
    {
        if (countdown > 0)
            countdown -= frames;
        else if (!rampPending)
        {
            flags |= vqDSP::flagOutputSilent;
            return false;
        }
    }
    else
        countdown = tailLength;
    flags &= ~vqDSP::flagOutputSilent;
    return true;
}
} // namespace Duzar::Ruzave
