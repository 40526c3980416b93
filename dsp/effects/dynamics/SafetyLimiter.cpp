/*
 * Limits in two passes over a piece of audio: a backward pass writes a decaying peak curve into
 * scratch, then a forward pass lets the envelope jump up to that curve or relax, and divides the
 * signal by it above 1. The envelope carries over from piece to piece, while the backward pass
 * starts afresh, so a peak is anticipated only inside its own piece. prepare has to run before
 * process, which returns at once without a scratch buffer.
 */
#include "dsp/effects/dynamics/SafetyLimiter.h"

#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp attackType("s", nullptr, 0.00001f, 1.0f);
const vqParameterTypeExp releaseType("s", nullptr, 0.001f, 10.0f);

const vqParameterDescriptor table[SafetyLimiter::parameterCount] = {
    {"Attack", "Attack", &attackType, nullptr, 0, 0, 0.5f, 0},
    {"Release", "Release", &releaseType, nullptr, 1, 0, 0.75f, 0},
};
} // namespace

const vqParameterDescriptor* SafetyLimiter::parameterTable()
{
    return table;
}

SafetyLimiter::SafetyLimiter(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SafetyLimiter::~SafetyLimiter() = default;

bool SafetyLimiter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    // At least 1, because a capacity of 0 would keep the loop in process from advancing.
    const int32_t blockSize = std::max(1, stream != nullptr ? stream->blockSize : 1);
    if (blockSize != scratchCapacity || !scratch)
    {
        scratch = std::make_unique<float[]>(size_t(blockSize));
        scratchCapacity = blockSize;
    }
    std::fill(scratch.get(), scratch.get() + scratchCapacity, 0.0f);
    envelope = 0.0f;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void SafetyLimiter::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    // The coefficient is the decay over one frame: 1 ms at 48 kHz gives exp(-1/48), about 0.979.
    if (index == attack)
        anticipation = x < 0.01f ? 0.0f : std::exp(-1.0f / (attackType.normalisedToValue(x) * sampleRate));
    else if (index == release)
        releaseCoefficient = 1.0f - std::exp(-1.0f / (releaseType.normalisedToValue(x) * sampleRate));
}

int64_t SafetyLimiter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0 || !scratch) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        // Sound that returns after the tail starts without leftover gain reduction.
        envelope = 0.0f;
        return 0;
    }
    // The scratch holds one prepared block: a longer call is taken in pieces rather than
    // written past it.
    for (int64_t done = 0; done < frames;)
    {
        // With a capacity of 512, a call of 1200 frames runs as 512, 512 and 176.
        const int32_t n = int32_t(std::min<int64_t>(frames - done, scratchCapacity));
        const int64_t at = offset + done;
        processPiece(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n);
        done += n;
    }
    return 0;
}

void SafetyLimiter::processPiece(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 int32_t n)
{
    // The left channel counts 0.01 louder, so it is held from 0.99.
    float b = 0.0f;
    for (int32_t i = n - 1; i >= 0; --i)
    {
        const float a = std::max(std::fabs(Dynamics::finiteOrZero(inRight[i])),
                                 std::fabs(Dynamics::finiteOrZero(inLeft[i])) + 0.01f);
        // With a decay of 0.98, a peak of 2.0 stays above 1 for 34 frames before it, so the gain
        // eases down ahead of the peak.
        b = std::max(a, b * anticipation);
        scratch[size_t(i)] = b;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const float left = Dynamics::finiteOrZero(inLeft[i]);
        const float right = Dynamics::finiteOrZero(inRight[i]);
        // The rise is immediate, since the curve already holds the slope. The release aims just
        // under 1 so that limiting ends: from 2.0 the envelope passes 1 after about 4.6 release
        // times.
        if (scratch[size_t(i)] > envelope)
            envelope = scratch[size_t(i)];
        else
            envelope += (0.99f - envelope) * releaseCoefficient;
        if (envelope > 1.0f)
        {
            // One gain for both channels keeps the stereo balance.
            const float g = 1.0f / envelope;
            outLeft[i] = left * g;
            outRight[i] = right * g;
        }
        else
        {
            outLeft[i] = left;
            outRight[i] = right;
        }
    }
}
} // namespace Duzar::Ruzave
