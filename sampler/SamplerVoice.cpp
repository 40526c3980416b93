#include "sampler/SamplerVoice.h"

#include "framework/shell/OutputGuard.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleStreamerThread.h"

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
constexpr std::uint64_t one = std::uint64_t(1) << 32;
constexpr float fractionScale = 1.0f / 4294967296.0f;
// Slower than this a sample would take days; faster, it would be over within a frame or two.
constexpr double minRate = 1.0 / 65536.0;
constexpr double maxRate = 1024.0;

float fractionOf(std::uint64_t position)
{
    return static_cast<float>(static_cast<std::uint32_t>(position)) * fractionScale;
}
} // namespace

SamplerVoice::SamplerVoice() = default;

SamplerVoice::~SamplerVoice()
{
    detachStream();
}

void SamplerVoice::attachStream(SampleStreamerThread* newStreamer, int ringBits)
{
    detachStream();
    if (newStreamer == nullptr) return;
    ring = std::make_unique<SampleStreamRing>(ringBits);
    streamer = newStreamer;
    ringIndex = streamer->attach(ring.get());
}

void SamplerVoice::detachStream()
{
    if (streamer != nullptr) streamer->detach(ringIndex);
    streamer = nullptr;
    ring.reset();
    streaming = false;
}

void SamplerVoice::start(const KitSample& sample)
{
    stop();
    if (sample.data == nullptr || sample.numChannels <= 0) return;
    stereo = sample.numChannels > 1;
    channel0 = sample.data->getChannelData(0);
    channel1 = stereo ? sample.data->getChannelData(1) : channel0;
    headFrames = sample.getHeadFrames();
    numFrames = sample.numFrames;
    position = 0;
    looping = sample.hasLoop;
    loopStart = sample.loopStart;
    loopEnd = sample.loopEnd;
    if (sample.isStreamed())
    {
        if (ring != nullptr)
        {
            ringGeneration = ring->restart();
            ring->setConsumed(ringGeneration, 0);
            streaming = true;
            // A refused request is counted by the streamer; the frames it would have brought
            // play as silence.
            streamer->requestStream(ringIndex, ringGeneration, sample.stream.get(), headFrames);
        }
        else
            numFrames = headFrames; // no ring to stream through: the head is all there is
    }
    playing = channel0 != nullptr && channel1 != nullptr && numFrames > 0;
}

void SamplerVoice::stop()
{
    if (streaming && ring != nullptr) ring->stop();
    streaming = false;
    playing = false;
}

bool SamplerVoice::play(float* left, float* right, std::int32_t frames, double rate, float gainLeft,
                        float gainRight, const float* gains, bool* foundFinite)
{
    if (foundFinite != nullptr) *foundFinite = false;
    if (!playing) return false;
    if (!(rate >= minRate)) rate = minRate; // also a NaN
    const std::uint64_t step = static_cast<std::uint64_t>(std::min(rate, maxRate) * 4294967296.0);
    if (step == one && playsAtOwnRate() && gains == nullptr && frames > 0)
        return playAtOwnRate(left, right, frames, gainLeft, gainRight, foundFinite);
    std::int32_t done = 0;
    bool checked = true;
    while (done < frames)
    {
        const auto frame = static_cast<std::int64_t>(position >> 32);
        const std::int64_t limit = looping ? loopEnd : numFrames;
        if (frame >= limit)
        {
            if (!looping) break;
            position -= static_cast<std::uint64_t>(loopEnd - loopStart) << 32;
            continue;
        }
        const std::uint64_t end = static_cast<std::uint64_t>(limit) << 32;
        // At the sample's own rate the frames left need no division.
        const std::uint64_t ahead = end - position + step - 1;
        const auto room = static_cast<std::int64_t>(step == one ? ahead >> 32 : ahead / step);
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames - done, room));
        const auto last =
            static_cast<std::int64_t>((position + step * static_cast<std::uint64_t>(n - 1)) >> 32);
        const float* pieceGains = gains != nullptr ? gains + done : nullptr;
        if (!streaming || last + 1 < headFrames)
            checked = renderFromMemory(left + done, right + done, n, step, gainLeft, gainRight, pieceGains,
                                       foundFinite != nullptr) &&
                      checked;
        else
        {
            renderFromStream(left + done, right + done, n, step, gainLeft, gainRight, pieceGains);
            checked = false;
        }
        done += n;
    }
    if (foundFinite != nullptr) *foundFinite = checked && done == frames;
    if (streaming)
    {
        const std::int64_t passed = static_cast<std::int64_t>(position >> 32) - headFrames;
        ring->setConsumed(ringGeneration, std::max<std::int64_t>(0, passed));
        streamer->noteConsumption();
    }
    if (!looping && static_cast<std::int64_t>(position >> 32) >= numFrames)
    {
        stop();
        return false;
    }
    return true;
}

bool SamplerVoice::playAtOwnRate(float* left, float* right, std::int32_t frames, float gainLeft, float gainRight,
                                 bool* foundFinite)
{
    // The loop of play in one piece: what is left of the sample, at most frames, added as the
    // unit-rate copy of renderFromMemory adds it.
    const auto frame = static_cast<std::int64_t>(position >> 32);
    const std::int64_t remaining = numFrames - frame;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames, std::max<std::int64_t>(remaining, 0)));
    bool checked = true;
    if (n > 0)
    {
        const auto first = static_cast<std::size_t>(frame);
        checked = Vuvazi::OutputGuard::addScaledPairAllFinite(left, channel0 + first, gainLeft, right,
                                                              channel1 + first, gainRight, n);
        position += static_cast<std::uint64_t>(n) << 32;
    }
    if (foundFinite != nullptr) *foundFinite = checked && n == frames;
    if (static_cast<std::int64_t>(position >> 32) >= numFrames)
    {
        stop();
        return false;
    }
    return true;
}

void SamplerVoice::renderPair(SamplerVoice& a, PairPiece& pieceA, SamplerVoice& b, PairPiece& pieceB, float* left,
                              float* right, std::int32_t frames)
{
    const std::int32_t last = frames - 1;
    const auto firstA = static_cast<std::size_t>(a.position >> 32);
    const auto firstB = static_cast<std::size_t>(b.position >> 32);
    bool leftA = true, leftB = true, rightA = true, rightB = true;
    Vuvazi::OutputGuard::addScaledTwoAllFinite(left, a.channel0 + firstA, pieceA.gainLeft, b.channel0 + firstB,
                                               pieceB.gainLeft, last, leftA, leftB);
    Vuvazi::OutputGuard::addScaledTwoAllFinite(right, a.channel1 + firstA, pieceA.gainRight, b.channel1 + firstB,
                                               pieceB.gainRight, last, rightA, rightB);
    // The last frame of each goes onto a zero, as a voice that keeps its own last frame renders it.
    const auto lastA = firstA + static_cast<std::size_t>(last);
    const auto lastB = firstB + static_cast<std::size_t>(last);
    const float zero = 0.0f;
    pieceA.lastLeft = zero + a.channel0[lastA] * pieceA.gainLeft;
    pieceA.lastRight = zero + a.channel1[lastA] * pieceA.gainRight;
    pieceB.lastLeft = zero + b.channel0[lastB] * pieceB.gainLeft;
    pieceB.lastRight = zero + b.channel1[lastB] * pieceB.gainRight;
    pieceA.finite = leftA && rightA && std::isfinite(pieceA.lastLeft) && std::isfinite(pieceA.lastRight);
    pieceB.finite = leftB && rightB && std::isfinite(pieceB.lastLeft) && std::isfinite(pieceB.lastRight);
    a.position += static_cast<std::uint64_t>(frames) << 32;
    b.position += static_cast<std::uint64_t>(frames) << 32;
}

bool SamplerVoice::renderFromMemory(float* left, float* right, std::int32_t frames, std::uint64_t step,
                                    float gainLeft, float gainRight, const float* gains, bool check)
{
    const float* a = channel0;
    const float* b = channel1;
    std::uint64_t p = position;
    bool checked = false;
    if (step == one && static_cast<std::uint32_t>(p) == 0 && gains == nullptr)
    {
        // At the sample's own rate no interpolation is needed: four frames at a time, checked for
        // samples that are not finite on the way.
        const auto first = static_cast<std::size_t>(p >> 32);
        checked = Vuvazi::OutputGuard::addScaledPairAllFinite(left, a + first, gainLeft, right, b + first,
                                                              gainRight, frames);
    }
    else if (!stereo && gains == nullptr)
    {
        // A mono sample is interpolated once for both sides.
        for (std::int32_t k = 0; k < frames; ++k)
        {
            const auto i = static_cast<std::size_t>(p >> 32);
            const float f = fractionOf(p);
            const float s = a[i] + f * (a[i + 1] - a[i]);
            left[k] += s * gainLeft;
            right[k] += s * gainRight;
            p += step;
        }
        // The sums just written are still in the nearest cache: one vector pass over both sides
        // costs less than looking at every sum in the scalar loop.
        checked = check && Vuvazi::OutputGuard::allFinite(left, right, frames);
    }
    else if (gains == nullptr)
    {
        for (std::int32_t k = 0; k < frames; ++k)
        {
            const auto i = static_cast<std::size_t>(p >> 32);
            const float f = fractionOf(p);
            const float s0 = a[i] + f * (a[i + 1] - a[i]);
            const float s1 = b[i] + f * (b[i + 1] - b[i]);
            left[k] += s0 * gainLeft;
            right[k] += s1 * gainRight;
            p += step;
        }
        checked = check && Vuvazi::OutputGuard::allFinite(left, right, frames);
    }
    else
    {
        for (std::int32_t k = 0; k < frames; ++k)
        {
            const auto i = static_cast<std::size_t>(p >> 32);
            const float f = fractionOf(p);
            const float s0 = a[i] + f * (a[i + 1] - a[i]);
            const float s1 = b[i] + f * (b[i + 1] - b[i]);
            left[k] += s0 * gainLeft * gains[k];
            right[k] += s1 * gainRight * gains[k];
            p += step;
        }
    }
    position += step * static_cast<std::uint64_t>(frames);
    return checked;
}

float SamplerVoice::frameAt(int channel, std::int64_t frame, std::int64_t available,
                            std::uint64_t& missing) const
{
    if (frame < headFrames) return (channel == 0 ? channel0 : channel1)[frame];
    if (frame >= numFrames) return 0.0f;
    const std::int64_t offset = frame - headFrames;
    if (offset >= available)
    {
        ++missing;
        return 0.0f;
    }
    return ring->get(channel, offset);
}

std::int32_t SamplerVoice::renderFromStream(float* left, float* right, std::int32_t frames,
                                            std::uint64_t step, float gainLeft, float gainRight,
                                            const float* gains)
{
    const std::int64_t available = ring->getWritten(ringGeneration);
    const int second = stereo ? 1 : 0;
    std::uint64_t missing = 0;
    std::uint64_t p = position;
    for (std::int32_t k = 0; k < frames; ++k)
    {
        const auto i = static_cast<std::int64_t>(p >> 32);
        const float f = fractionOf(p);
        const float a0 = frameAt(0, i, available, missing);
        const float a1 = frameAt(0, i + 1, available, missing);
        const float b0 = frameAt(second, i, available, missing);
        const float b1 = frameAt(second, i + 1, available, missing);
        const float g = gains != nullptr ? gains[k] : 1.0f;
        left[k] += (a0 + f * (a1 - a0)) * gainLeft * g;
        right[k] += (b0 + f * (b1 - b0)) * gainRight * g;
        p += step;
    }
    position = p;
    if (missing != 0) ring->underruns.fetch_add(missing, std::memory_order_relaxed);
    return frames;
}
} // namespace Reru
