#include "dsp/foundation/TarnEffect.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
TarnEffect::TarnEffect(vqDSP_Parent* parentSide, vqStreamInfo* info) : vqDSP(parentSide, info)
{
    if (info != nullptr) computeRateCaches(*info);
    tailCountdown = 0;
    vqDSP::prepare(info);
}

TarnEffect::~TarnEffect() = default;

void TarnEffect::computeRateCaches(const vqStreamInfo& info)
{
    // A rate of 0 (or one that is no rate at all) would divide by zero: keep what was there.
    if (!(info.sampleRate > 0.0f) || !std::isfinite(info.sampleRate)) return;
    sampleRate = info.sampleRate;
    inverseSampleRate = 1.0f / sampleRate;
    rampStep = 32.0f * inverseSampleRate;
    if (rampStep * float(info.blockSize) > 1.0f) rampStep = 1.0f / float(info.blockSize);
    tailLength = int32_t(std::min(double(sampleRate * 0.2f), 2147483647.0));
}

bool TarnEffect::prepare(vqStreamInfo* info)
{
    if (info != nullptr) computeRateCaches(*info);
    tailCountdown = 0;
    return vqDSP::prepare(info);
}

bool TarnEffect::isSilent(float* const* buffers, int64_t frames, int64_t offset, int32_t channels)
{
    if (frames <= 0) return true;
    if (buffers == nullptr) return true;
    const int32_t count = std::max(channels, 1);
    for (int32_t c = 0; c < count; ++c)
    {
        const float* samples = buffers[c];
        if (samples == nullptr) continue;
        for (int64_t i = offset; i < offset + frames; ++i)
            if (std::fabs(samples[i]) > silenceThreshold) return false;
    }
    return true;
}

float onePoleCoefficient(float x)
{
    // The polynomial fits the exact coefficient up to half the rate and passes 1 soon after, where
    // the pole leaves the unit circle: a cutoff above half the rate (20 kHz at a rate below 40 kHz)
    // is held there instead of running the filter off to infinity.
    if (x > 0.5f) x = 0.5f;
    return ((x * x - x) * 17.7f + 6.2831855f) * x;
}
} // namespace Duzar::Ruzave
