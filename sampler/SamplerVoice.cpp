#include "sampler/SamplerVoice.h"

#include "framework/dsp/Avx2Clones.h"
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

/** What a pair of players adds: each one's two channels from its piece's first frame, and the
    gains of a's left and right, then b's. */
struct PairSources
{
    const float* a0;
    const float* a1;
    const float* b0;
    const float* b1;
    float gains[4];
};

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));

// The bits of eight values, in place.
inline __attribute__((always_inline)) void takeBits(Words8& bits, const Floats8& values)
{
    std::memcpy(&bits, &values, sizeof bits);
}

// x - x is +0 for every finite x and a NaN for NaN and the infinities: the bits of the
// differences or-ed into flags stay zero exactly while every value was finite.
inline __attribute__((always_inline)) void noteNonFinite(Words8& flags, const Floats8& values)
{
    const Floats8 difference = values - values;
    Words8 bits;
    takeBits(bits, difference);
    flags |= bits;
}

inline __attribute__((always_inline)) bool anySet(const Words8& flags)
{
    std::uint32_t any = 0;
    for (int j = 0; j < 8; ++j)
        any |= flags[j];
    return any != 0;
}

inline std::uint32_t nonFiniteBits(float value)
{
    const float difference = value - value;
    std::uint32_t bits;
    std::memcpy(&bits, &difference, sizeof bits);
    return bits;
}

/** Adds the products of a's and then b's eight frames from at onto the sums, each product and
    each sum rounded on its own: step holds the sums after a's. keep clears the lanes whose
    products are to add nothing (they become -0, which adds nothing to any value). */
template <bool masked>
inline __attribute__((always_inline)) void addGroup(Floats8& step, Floats8& sum, const float* out, const float* a,
                                                    float gainA, const float* b, float gainB, std::int32_t at)
{
    Floats8 value, productA, productB;
    std::memcpy(&value, out + at, sizeof value);
    std::memcpy(&productA, a + at, sizeof productA);
    std::memcpy(&productB, b + at, sizeof productB);
    productA *= gainA;
    productB *= gainB;
    if constexpr (masked)
    {
        // Lane 7 is the last frame.
        const Words8 keep = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0u};
        const Words8 negativeZero = {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x80000000u};
        Words8 bits;
        takeBits(bits, productA);
        bits = (bits & keep) | negativeZero;
        std::memcpy(&productA, &bits, sizeof bits);
        takeBits(bits, productB);
        bits = (bits & keep) | negativeZero;
        std::memcpy(&productB, &bits, sizeof bits);
    }
    step = value + productA;
    sum = step + productB;
}

/** One pass of a pair of players over both sides: for every frame k but the last,
    out[k] = (out[k] + a[k] * gainA) + b[k] * gainB, each product and each sum rounded on its own,
    as two adds in turn make them, with flags of the sums after a's step (flagsA) and after b's
    (flagsB) that stay zero while they are finite. Both sides go in one loop; the group of eight
    that holds the last frame, when it is a whole group, adds nothing there and leaves it out of
    the flags, so that the pass needs no frame-by-frame tail. */
struct PairPass
{
    PairPass(float* left, float* right, const PairSources& sources)
        : left(left), right(right), a0(sources.a0), a1(sources.a1), b0(sources.b0), b1(sources.b1),
          gainAL(sources.gains[0]), gainAR(sources.gains[1]), gainBL(sources.gains[2]), gainBR(sources.gains[3])
    {
    }

    /** The group of eight frames from at, its sums stored: step holds the sums after a's. */
    template <bool masked>
    __attribute__((always_inline)) void group(std::int32_t at, Floats8 (&step)[2], Floats8 (&sum)[2])
    {
        addGroup<masked>(step[0], sum[0], left, a0, gainAL, b0, gainBL, at);
        addGroup<masked>(step[1], sum[1], right, a1, gainAR, b1, gainBR, at);
        std::memcpy(left + at, &sum[0], sizeof sum[0]);
        std::memcpy(right + at, &sum[1], sizeof sum[1]);
    }

    /** The group with both steps looked at. */
    template <bool masked>
    __attribute__((always_inline)) void checkedGroup(std::int32_t at, Words8& groupA, Words8& groupB)
    {
        Floats8 step[2], sum[2];
        group<masked>(at, step, sum);
        noteNonFinite(groupA, step[0]);
        noteNonFinite(groupA, step[1]);
        noteNonFinite(groupB, sum[0]);
        noteNonFinite(groupB, sum[1]);
    }

    /** The frames from k on, after the whole groups before the last frame. */
    __attribute__((always_inline)) void finish(std::int32_t k, std::int32_t frames, bool& finiteA, bool& finiteB)
    {
        if (k + 8 == frames)
        {
            Words8 groupA = {}, groupB = {};
            checkedGroup<true>(k, groupA, groupB);
            // The last frame's sums are not this pass's.
            const Words8 keep = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0u};
            flagsA |= groupA & keep;
            flagsB |= groupB & keep;
            k = frames;
        }
        std::uint32_t anyA = anySet(flagsA) ? 1u : 0u, anyB = anySet(flagsB) ? 1u : 0u;
        for (; k + 1 < frames; ++k)
        {
            const float stepLeft = left[k] + a0[k] * gainAL;
            const float stepRight = right[k] + a1[k] * gainAR;
            const float sumLeft = stepLeft + b0[k] * gainBL;
            const float sumRight = stepRight + b1[k] * gainBR;
            left[k] = sumLeft;
            right[k] = sumRight;
            anyA |= nonFiniteBits(stepLeft) | nonFiniteBits(stepRight);
            anyB |= nonFiniteBits(sumLeft) | nonFiniteBits(sumRight);
        }
        finiteA = anyA == 0;
        finiteB = anyB == 0;
    }

    float* __restrict left;
    float* __restrict right;
    const float* __restrict a0;
    const float* __restrict a1;
    const float* __restrict b0;
    const float* __restrict b1;
    const float gainAL, gainAR, gainBL, gainBR;
    Words8 flagsA = {}, flagsB = {};
};

/** The pass with every group's both steps looked at. */
void addPairButLastPlain(float* left, float* right, const PairSources& sources, std::int32_t frames,
                         bool& finiteA, bool& finiteB)
{
    PairPass pass(left, right, sources);
    std::int32_t k = 0;
    for (; k + 8 < frames; k += 8)
        pass.checkedGroup<false>(k, pass.flagsA, pass.flagsB);
    pass.finish(k, frames, finiteA, finiteB);
}

#if defined(__x86_64__)
/** The pass looking at the final sums of a group alone unless one is not finite. A sum after b's
    step is finite only when the one after a's step was (an infinity or a NaN stays one whatever
    is added to it), so a group whose final sums are all finite says both steps were; a group
    with one that is not, the rare case, looks at a's sums, still at hand, apart. */
__attribute__((target("avx2"))) void addPairButLastAvx2(float* left, float* right, const PairSources& sources,
                                                        std::int32_t frames, bool& finiteA, bool& finiteB)
{
    PairPass pass(left, right, sources);
    std::int32_t k = 0;
    for (; k + 8 < frames; k += 8)
    {
        Floats8 step[2], sum[2];
        pass.group<false>(k, step, sum);
        const Floats8 differences = (sum[0] - sum[0]) + (sum[1] - sum[1]);
        __m256i found;
        std::memcpy(&found, &differences, sizeof found);
        if (__builtin_expect(!_mm256_testz_si256(found, found), 0))
        {
            noteNonFinite(pass.flagsA, step[0]);
            noteNonFinite(pass.flagsA, step[1]);
            noteNonFinite(pass.flagsB, differences);
        }
    }
    pass.finish(k, frames, finiteA, finiteB);
}

const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

/** PairPass over a pair of players' pieces: finiteA (finiteB) tells whether every sum after a's
    (b's) step was finite. Nothing is added to the last frame. */
void addPairButLast(float* left, float* right, const PairSources& sources, std::int32_t frames, bool& finiteA,
                    bool& finiteB)
{
#if defined(__x86_64__)
    if (hasAvx2) return addPairButLastAvx2(left, right, sources, frames, finiteA, finiteB);
#endif
    addPairButLastPlain(left, right, sources, frames, finiteA, finiteB);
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
    const auto firstA = static_cast<std::size_t>(a.position >> 32);
    const auto firstB = static_cast<std::size_t>(b.position >> 32);
    PairSources sources{a.channel0 + firstA, a.channel1 + firstA, b.channel0 + firstB, b.channel1 + firstB,
                        {pieceA.gainLeft, pieceA.gainRight, pieceB.gainLeft, pieceB.gainRight}};
    bool finiteA = true, finiteB = true;
    addPairButLast(left, right, sources, frames, finiteA, finiteB);
    // The last frame of each goes onto a zero, as a voice that keeps its own last frame renders it.
    const auto last = static_cast<std::size_t>(frames - 1);
    const float zero = 0.0f;
    pieceA.lastLeft = zero + sources.a0[last] * pieceA.gainLeft;
    pieceA.lastRight = zero + sources.a1[last] * pieceA.gainRight;
    pieceB.lastLeft = zero + sources.b0[last] * pieceB.gainLeft;
    pieceB.lastRight = zero + sources.b1[last] * pieceB.gainRight;
    pieceA.finite = finiteA && std::isfinite(pieceA.lastLeft) && std::isfinite(pieceA.lastRight);
    pieceB.finite = finiteB && std::isfinite(pieceB.lastLeft) && std::isfinite(pieceB.lastRight);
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
