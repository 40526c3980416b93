#include "sampler/SamplerVoice.h"

#include "framework/shell/FiniteLanes.h"
#include "framework/shell/OutputGuard.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleStreamerThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

/** What a group of players adds: each one's two channels from its piece's first frame, and
    its gains, in the group's order. */
template <int count> struct GroupSources
{
    const float* left[count];
    const float* right[count];
    float gainLeft[count];
    float gainRight[count];
};

using namespace Vuvazi::FiniteLanes;

// The bits of eight values, in place.
inline __attribute__((always_inline)) void takeBits(Words8& bits, const Floats8& values)
{
    std::memcpy(&bits, &values, sizeof bits);
}

// Lane 7 of the group that holds a piece's last frame.
constexpr Words8 allButLastLane = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0u};

/** One side of a group of players over the eight frames from at: the sums after each player's
    step in turn, each product and each sum rounded on its own, as renders in turn make them.
    With masked set, lane 7's products become -0, which adds nothing to any value. Each step's
    sums go to step(j, sums) as they are made. */
template <int count, bool masked, class Step>
inline __attribute__((always_inline)) void addSide(Floats8& sum, const float* out,
                                                   const float* const (&in)[count],
                                                   const float (&gains)[count], std::int32_t at, Step step)
{
    std::memcpy(&sum, out + at, sizeof sum);
#pragma GCC unroll 8
    for (int j = 0; j < count; ++j)
    {
        Floats8 product;
        std::memcpy(&product, in[j] + at, sizeof product);
        product *= gains[j];
        if constexpr (masked)
        {
            const Words8 negativeZero = {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x80000000u};
            Words8 bits;
            takeBits(bits, product);
            bits = (bits & allButLastLane) | negativeZero;
            std::memcpy(&product, &bits, sizeof bits);
        }
        sum += product;
        step(j, sum);
    }
}

/** A pass of a group of players over both sides: for every frame k but the last, each player's
    product added onto out[k] in turn, with flags[j] of the sums after player j's step that stay
    zero while they are finite. Both sides go in one loop; the group of eight that holds the last
    frame, when it is a whole group, adds nothing there and leaves it out of the flags, so that
    the pass needs no frame-by-frame tail. */
template <int count> struct GroupPass
{
    GroupPass(float* left, float* right, const GroupSources<count>& sources)
        : left(left), right(right), sources(sources)
    {
        // Cleared a vector at a time: as one block the clearing compiles to a string store,
        // whose start-up is a noticeable part of a short piece's pass.
#pragma GCC unroll 8
        for (int j = 0; j < count; ++j)
            flags[j] = Words8{};
    }

    /** The eight frames from at, every step looked at; the sums are stored. */
    template <bool masked>
    __attribute__((always_inline)) void checkedGroup(std::int32_t at, Words8 (&groupFlags)[count])
    {
        Floats8 sumLeft, sumRight;
        const auto note = [&](int j, const Floats8& sums) __attribute__((always_inline))
        {
            noteNonFinite(groupFlags[j], sums);
        };
        addSide<count, masked>(sumLeft, left, sources.left, sources.gainLeft, at, note);
        addSide<count, masked>(sumRight, right, sources.right, sources.gainRight, at, note);
        store(at, sumLeft, sumRight);
    }

    /** The final sums of the eight frames from at, not stored. */
    template <bool masked = false>
    __attribute__((always_inline)) void finalSums(std::int32_t at, Floats8& sumLeft, Floats8& sumRight)
    {
        const auto none = [](int, const Floats8&) __attribute__((always_inline)){};
        addSide<count, masked>(sumLeft, left, sources.left, sources.gainLeft, at, none);
        addSide<count, masked>(sumRight, right, sources.right, sources.gainRight, at, none);
    }

    __attribute__((always_inline)) void store(std::int32_t at, const Floats8& sumLeft,
                                              const Floats8& sumRight)
    {
        std::memcpy(left + at, &sumLeft, sizeof sumLeft);
        std::memcpy(right + at, &sumRight, sizeof sumRight);
    }

    /** The frames from k on, after the whole groups before the last frame. */
    __attribute__((always_inline)) void finish(std::int32_t k, std::int32_t frames, bool (&finite)[count])
    {
        if (k + 8 == frames)
        {
            Words8 groupFlags[count] = {};
            checkedGroup<true>(k, groupFlags);
            // The last frame's sums are not this pass's.
#pragma GCC unroll 8
            for (int j = 0; j < count; ++j)
                flags[j] |= groupFlags[j] & allButLastLane;
            k = frames;
        }
        std::uint32_t any[count];
#pragma GCC unroll 8
        for (int j = 0; j < count; ++j)
            any[j] = anyBits(flags[j]) != 0 ? 1u : 0u;
        for (; k + 1 < frames; ++k)
        {
            float sumLeft = left[k], sumRight = right[k];
#pragma GCC unroll 8
            for (int j = 0; j < count; ++j)
            {
                sumLeft += sources.left[j][k] * sources.gainLeft[j];
                sumRight += sources.right[j][k] * sources.gainRight[j];
                any[j] |= nonFiniteBits(sumLeft) | nonFiniteBits(sumRight);
            }
            left[k] = sumLeft;
            right[k] = sumRight;
        }
#pragma GCC unroll 8
        for (int j = 0; j < count; ++j)
            finite[j] = any[j] == 0;
    }

    float* __restrict left;
    float* __restrict right;
    const GroupSources<count> sources;
    Words8 flags[count];
};

/** The pass with every group's every step looked at. */
template <int count>
void addGroupButLastPlain(float* left, float* right, const GroupSources<count>& sources, std::int32_t frames,
                          bool (&finite)[count])
{
    GroupPass<count> pass(left, right, sources);
    std::int32_t k = 0;
    for (; k + 8 < frames; k += 8)
        pass.template checkedGroup<false>(k, pass.flags);
    pass.finish(k, frames, finite);
}

#if defined(__x86_64__)
/** Whether any of the eight sums is not finite. */
__attribute__((target("avx2"), always_inline)) inline bool anyNonFinite(const Floats8& sums,
                                                                        const Words8& lanes)
{
    Words8 bits;
    takeBits(bits, sums - sums);
    bits &= lanes;
    __m256i all;
    std::memcpy(&all, &bits, sizeof all);
    return !_mm256_testz_si256(all, all);
}

/** The pass looking at a group's final sums alone unless one is not finite, a side at a time
    (a side's sums do not depend on the other's, and the players' gains of one side stay in
    registers): false when a group of the side had a sum that was not finite, whose steps were
    then looked at into the pass's flags. */
template <int count>
__attribute__((target("avx2"), always_inline)) inline bool
addSideButLastAvx2(GroupPass<count>& pass, float* __restrict out, const float* const (&in)[count],
                   const float (&gains)[count], std::int32_t frames)
{
    const auto none = [](int, const Floats8&) __attribute__((always_inline)){};
    const Words8 everyLane = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    bool allFinite = true;
    for (std::int32_t k = 0; k + 8 < frames; k += 8)
    {
        // Only the final sums are looked at: a sum after a step is finite only when the one
        // before it was (an infinity or a NaN stays one whatever is added to it). A group with a
        // final sum that is not finite, the rare case, is made again with every step looked at.
        Floats8 sum;
        addSide<count, false>(sum, out, in, gains, k, none);
        if (__builtin_expect(anyNonFinite(sum, everyLane), 0))
        {
            Floats8 again;
            const auto note = [&](int j, const Floats8& sums) __attribute__((always_inline))
            {
                noteNonFinite(pass.flags[j], sums);
            };
            addSide<count, false>(again, out, in, gains, k, note);
            allFinite = false;
        }
        std::memcpy(out + k, &sum, sizeof sum);
    }
    return allFinite;
}

/** The pass of whole groups a side at a time; the group holding the last frame, when every sum
    so far was finite, as the others: its final sums but the last frame's finite say that every
    player's were. */
template <int count>
__attribute__((target("avx2"))) void addGroupButLastAvx2(float* left, float* right,
                                                         const GroupSources<count>& sources,
                                                         std::int32_t frames, bool (&finite)[count])
{
    GroupPass<count> pass(left, right, sources);
    const bool leftFinite = addSideButLastAvx2<count>(pass, left, sources.left, sources.gainLeft, frames);
    const bool rightFinite = addSideButLastAvx2<count>(pass, right, sources.right, sources.gainRight, frames);
    const std::int32_t k = frames > 8 ? (frames - 1) / 8 * 8 : 0;
    if (leftFinite && rightFinite && k + 8 == frames)
    {
        Floats8 sumLeft, sumRight;
        pass.template finalSums<true>(k, sumLeft, sumRight);
        if (__builtin_expect(
                !anyNonFinite(sumLeft, allButLastLane) && !anyNonFinite(sumRight, allButLastLane), 1))
        {
            pass.store(k, sumLeft, sumRight);
            for (int j = 0; j < count; ++j)
                finite[j] = true;
            return;
        }
    }
    pass.finish(k, frames, finite);
}

// Asked while the program starts, perhaps before the run-time's own look at the processor.
const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

/** GroupPass over a group of players' pieces: finite[j] tells whether every sum after player j's
    step was finite. Nothing is added to the last frame. */
template <int count>
void addGroupButLast(float* left, float* right, const GroupSources<count>& sources, std::int32_t frames,
                     bool (&finite)[count])
{
#if defined(__x86_64__)
    if (hasAvx2) return addGroupButLastAvx2<count>(left, right, sources, frames, finite);
#endif
    addGroupButLastPlain<count>(left, right, sources, frames, finite);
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

template <int count>
void SamplerVoice::renderGroupOf(SamplerVoice* const* players, GroupPiece* pieces, float* left, float* right,
                                 std::int32_t frames)
{
    GroupSources<count> sources;
    for (int j = 0; j < count; ++j)
    {
        const auto first = static_cast<std::size_t>(players[j]->position >> 32);
        sources.left[j] = players[j]->channel0 + first;
        sources.right[j] = players[j]->channel1 + first;
        sources.gainLeft[j] = pieces[j].gainLeft;
        sources.gainRight[j] = pieces[j].gainRight;
    }
    bool finite[count];
    addGroupButLast<count>(left, right, sources, frames, finite);
    // The last frame of each goes onto a zero, as a voice that keeps its own last frame renders it.
    const auto last = static_cast<std::size_t>(frames - 1);
    const float zero = 0.0f;
    for (int j = 0; j < count; ++j)
    {
        GroupPiece& piece = pieces[j];
        piece.lastLeft = zero + sources.left[j][last] * piece.gainLeft;
        piece.lastRight = zero + sources.right[j][last] * piece.gainRight;
        piece.finite = finite[j] && std::isfinite(piece.lastLeft) && std::isfinite(piece.lastRight);
        players[j]->position += static_cast<std::uint64_t>(frames) << 32;
    }
}

void SamplerVoice::renderGroup(SamplerVoice* const* players, GroupPiece* pieces, std::int32_t count,
                               float* left, float* right, std::int32_t frames)
{
    if (count == 8)
        renderGroupOf<8>(players, pieces, left, right, frames);
    else if (count == 4)
        renderGroupOf<4>(players, pieces, left, right, frames);
    else
        renderGroupOf<2>(players, pieces, left, right, frames);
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
