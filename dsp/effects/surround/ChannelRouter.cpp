/*
 * Feeds each of six outputs from one chosen input channel or with silence, without mixing or gain.
 * setParameter turns a normalised choice into a source number, which process uses both to copy the
 * audio and to work out which output channels carry signal. prepare replays the stored values, so
 * the source numbers match them before processing starts.
 */
#include "dsp/effects/surround/ChannelRouter.h"

#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
// The order is binding: an entry's index less one is the input channel that process reads, and the
// cases in its flag logic use the same numbers. The defaults below route each output from the
// channel of its own name.
const vqParameterTypeString sourceType("Off|Left|Right|Ls|Rs|Center|LFE", -1);

const vqParameterDescriptor table[ChannelRouter::parameterCount] = {
    {"OutL", "Left", &sourceType, nullptr, 0, 0, 1.0f / 6.0f, 0},
    {"OutR", "Right", &sourceType, nullptr, 1, 0, 2.0f / 6.0f, 0},
    {"OutLs", "Left Surround", &sourceType, nullptr, 2, 0, 0.5f, 0},
    {"OutRs", "Right Surround", &sourceType, nullptr, 3, 0, 4.0f / 6.0f, 0},
    {"OutC", "Center", &sourceType, nullptr, 4, 0, 5.0f / 6.0f, 0},
    {"OutLFE", "LFE", &sourceType, nullptr, 5, 0, 1.0f, 0},
};

constexpr int64_t bitSurroundPair = 0x100000;
constexpr int64_t bitCentre = 0x200000;
constexpr int64_t bitLfe = 0x400000;
// Wider than the three bits above: clearing it also drops 0x800000, which is not set again here.
constexpr int64_t layoutBits = 0xF00000;

/** A block is copied through scratch in stretches of this many frames, so that every source of
    a stretch is read before any output of it is written. */
constexpr int64_t stretchFrames = 128;
} // namespace

const vqParameterDescriptor* ChannelRouter::parameterTable()
{
    return table;
}

ChannelRouter::ChannelRouter(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

ChannelRouter::~ChannelRouter() = default;

bool ChannelRouter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

// The base class stores the value even when the index is not one of the six; sources changes only
// for a valid index. It holds 0 for Off, otherwise the input channel plus one: 0.5 gives 3, which
// is Ls on input 2.
void ChannelRouter::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    // An unchecked stored value must not pick a channel that does not exist.
    const float x = unitRange(value);
    sources[index] = std::clamp(sourceType.normalisedToIndex(x), 0, 6);
}

int64_t ChannelRouter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    // Stands in for a missing flag word, so the code below needs no null checks.
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    // Returns without touching the output buffers; the flag alone tells the caller that they are
    // silent.
    if ((word & flagInputSilent) != 0)
    {
        word |= flagOutputSilent;
        return 0;
    }
    word &= ~flagOutputSilent;
    frames = std::max<int64_t>(frames, 0);

    if (outputs != nullptr)
    {
        float scratch[6][stretchFrames];
        for (int64_t start = 0; start < frames; start += stretchFrames)
        {
            // The last stretch may be shorter: 300 frames run as 128, 128 and 44.
            const int64_t length = std::min(stretchFrames, frames - start);
            const size_t bytes = size_t(length) * sizeof(float);
            bool silent[6];
            // All six sources are gathered before the second loop writes. With Left and Right
            // exchanged on shared buffers, copying directly would overwrite Left before the right
            // output had read it.
            for (int k = 0; k < 6; ++k)
            {
                const int32_t source = sources[k] - 1;
                const float* from = source >= 0 && inputs != nullptr ? inputs[source] : nullptr;
                silent[k] = from == nullptr;
                if (!silent[k]) std::memcpy(scratch[k], from + offset + start, bytes);
            }
            for (int k = 0; k < 6; ++k)
            {
                if (outputs[k] == nullptr) continue;
                float* to = outputs[k] + offset + start;
                // "Off" and a missing input write zeros straight away: no buffer of a prepared
                // length to run past.
                if (silent[k])
                    std::fill(to, to + length, 0.0f);
                else
                    std::memcpy(to, scratch[k], bytes);
            }
        }
    }

    // Which input channels carry signal: the front pair always, the rest by their bits.
    const int64_t in = word;
    // Works on the copy of the word taken before the layout bits are cleared; reading the live
    // word would find them all gone. Ls and Rs share one bit, and Off carries nothing.
    const auto carries = [in](int32_t source)
    {
        switch (source)
        {
        case 1:
        case 2:
            return true;
        case 3:
        case 4:
            return (in & bitSurroundPair) != 0;
        case 5:
            return (in & bitCentre) != 0;
        case 6:
            return (in & bitLfe) != 0;
        default:
            return false;
        }
    };
    // Rebuilds the bits from the routing: a centre output fed from Left gains the centre bit even
    // if the input had none, and one set to Off loses it. Either surround output is enough to set
    // the pair's bit. The front pair has no bit, so its sources are not checked.
    word &= ~layoutBits;
    if (carries(sources[outLs]) || carries(sources[outRs])) word |= bitSurroundPair;
    if (carries(sources[outC])) word |= bitCentre;
    if (carries(sources[outLFE])) word |= bitLfe;
    return 0;
}
} // namespace Duzar::Ruzave
