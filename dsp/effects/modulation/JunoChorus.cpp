/*
 * Runs the two-button chorus around a JunoChorusCore, which does the actual delay work.
 * setParameter turns the buttons into one mode number and a noise level and passes mode and mix to
 * the core. prepare sets up the core and sizes the noise buffer, and an empty noise buffer is how
 * process recognises that prepare has not run. process cuts each call into pieces no longer than
 * that buffer, sums the input into the left output and lets the core write the stereo pair from
 * there.
 */
#include "dsp/effects/modulation/JunoChorus.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[JunoChorus::parameterCount] = {
    {"Mode1Param", "Chorus I", &onOffType, nullptr, 0, 0, 0.0f, 0},
    {"Mode2Param", "Chorus II", &onOffType, nullptr, 1, 0, 0.0f, 0},
    {"NoiseOnOffParam", "Chorus Noise", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"DryWetMixParam", "Chorus Dry/Wet Mix", &percentType, nullptr, 3, 0, 0.5f, 0},
};

constexpr int32_t blockWithoutDescription = 512;

} // namespace

const vqParameterDescriptor* JunoChorus::parameterTable()
{
    return table;
}

JunoChorus::JunoChorus(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

JunoChorus::~JunoChorus() = default;

bool JunoChorus::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    // Written as a negated comparison so that a NaN rate also lands here.
    if (stream == nullptr || !(sampleRate > 0.0f))
    {
        // No description ever: the library's standard stream, so the tail has a length too.
        const vqStreamInfo standard;
        computeRateCaches(standard);
    }
    const float rate = stream != nullptr && stream->sampleRate > 0.0f ? stream->sampleRate : 44100.0f;
    core.prepare(rate, 1.0f / rate);
    const int32_t block =
        stream != nullptr && stream->blockSize > 0 ? stream->blockSize : blockWithoutDescription;
    noiseBuffer.assign(size_t(block), 0.0f);
    // Comes after core.prepare, so that mode and mix reach a core that already knows its rate.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void JunoChorus::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    if (!isParameterIndex(index)) return;
    switch (index)
    {
    case chorusOne:
    case chorusTwo:
    {
        const int32_t mode = (values[chorusOne] > 0.5f ? 1 : 0) + (values[chorusTwo] > 0.5f ? 2 : 0);
        core.setMode(mode);
        noiseLevel = mode != 0 && values[chorusNoise] > 0.5f ? noiseAmplitude : 0.0f;
        break;
    }
    case chorusNoise:
        noiseLevel = core.getMode() != 0 && x > 0.5f ? noiseAmplitude : 0.0f;
        break;
    case dryWetMix:
        core.mixTarget = x;
        break;
    default:
        break;
    }
}

int64_t JunoChorus::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    const bool inputSilent = (flagWord & flagInputSilent) != 0;
    if (tailRunOut(flagWord, frames)) return 0;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const bool bypassed = core.getMode() == 0;
    if (!inputSilent && (bypassed || noiseBuffer.empty()))
    {
        // In place this is nothing; out of place the outputs must hold the input as well.
        if (outL != inL) std::memmove(outL, inL, size_t(frames) * sizeof(float));
        if (outR != inR) std::memmove(outR, inR, size_t(frames) * sizeof(float));
    }
    if (noiseBuffer.empty()) return 0; // never prepared: no line to run

    // The noise block holds one block of the description; a longer call runs in pieces of it.
    const int64_t piece = int64_t(noiseBuffer.size());
    // With a noise buffer of 512, a call of 1200 frames runs as 512, 512 and 176, each with fresh
    // noise while the noise is on.
    for (int64_t start = 0; start < frames; start += piece)
    {
        const int32_t n = int32_t(std::min(piece, frames - start));
        float* left = outL + start;
        float* right = outR + start;
        if (noiseLevel != 0.0f) fillRandomBipolar(noiseBuffer.data(), n);
        if (inputSilent)
        {
            if (noiseLevel != 0.0f)
                core.processNoiseOnly(left, right, n, noiseBuffer.data(), noiseLevel);
            else
                core.writeSilence(n);
            continue;
        }
        if (!bypassed)
        {
            const float* l = inL + start;
            const float* r = inR + start;
            // Both inputs are read before the left output is written, so this also works in place.
            // Halving keeps two full-scale channels within full scale.
            for (int32_t i = 0; i < n; ++i)
                left[i] = (l[i] + r[i]) * 0.5f;
        }
        // The chorus is mono in, stereo out: its input is the left output, the mono sum (or,
        // with both buttons off while the wet part fades out, the left channel).
        if (noiseLevel != 0.0f)
            core.processWithNoise(left, left, right, n, noiseBuffer.data(), noiseLevel);
        else
            core.process(left, left, right, n);
    }

    // Restarts the tail countdown while the chorus still sounds after the input has gone silent.
    // Noise is left out, because otherwise it could count as sound and renew the tail in every
    // block.
    if (inputSilent && noiseLevel == 0.0f && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
