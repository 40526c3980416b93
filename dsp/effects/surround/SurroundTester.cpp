#include "dsp/effects/surround/SurroundTester.h"

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
namespace
{
constexpr int64_t bitsAllChannels = 0xF00000;
} // namespace

SurroundTester::SurroundTester(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info) {}

SurroundTester::~SurroundTester() = default;

bool SurroundTester::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    step = 0;
    phase = 0.0f;
    accumulated = 0;
    // At least one sample, so that a step always ends.
    period = std::max(int32_t(std::min(sampleRate, 1.0e9f)), 1);
    return true;
}

int64_t SurroundTester::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                                int64_t offset)
{
    if (flags != nullptr)
    {
        *flags &= ~flagOutputSilent;
        *flags |= bitsAllChannels;
    }
    if (frames <= 0) return 0;

    // A block longer than a step still moves on by one step only; the rest carries over (held
    // within the counter's range).
    accumulated = int32_t(std::min<int64_t>(int64_t(accumulated) + frames, INT32_MAX));
    if (accumulated > period)
    {
        step = step >= stepCount - 1 ? 0 : step + 1;
        accumulated -= period;
    }
    const int32_t channel = step % channelCount;
    increment = float(step * 500 + 500) * inverseSampleRate;
    if (step == stepCount - 1)
    {
        phase = 0.0f;
        increment = 0.0f;
    }
    if (outputs == nullptr || outputs[channel] == nullptr) return 0;

    float* out = outputs[channel] + offset;
    float x = phase;
    for (int64_t i = 0; i < frames; ++i)
    {
        x += increment;
        if (x > 1.0f) x -= 2.0f;
        out[i] += level * (x - x * x * x);
    }
    phase = x;
    return 0;
}
} // namespace Duzar::Ruzave
