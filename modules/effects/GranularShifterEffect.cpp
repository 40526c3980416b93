/*
 * Raises the input by an octave with a circular delay. Each input frame is written once into a
 * loop at the front of the ring while every tap advances two frames, so a tap gains on the writer
 * and laps it; its gain falls to 0 there, hiding the jump between new and old sound. setParameter
 * changes the loop length and, if something has been played, saves the old taps so that render can
 * fade them out. Positions must stay below loopLength, and loopLength at least one below the
 * ring's size, so the ring is sized before parameters are applied.
 */
#include "modules/effects/GranularShifterEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/ValueFormatters.h"
#include "modules/effects/NativeEffectSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Reru
{
// The loop is a single frame long until "Delay Size" is set.
GranularShifterEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    sizeRing();
    resetPositions();
}

bool GranularShifterEffect::Voice::sizeRing()
{
    const float fs = static_cast<GranularShifterEffect*>(module)->sizingRate();
    // At least two frames, so that the longest loop, one less than the ring, is still one frame. A
    // rate of 48000 allows loops of up to 47999 frames.
    const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(fs), 2);
    if (ring.size() == length) return false;
    ring.resize(length);
    // A shorter ring must not leave the loop reaching past it.
    loopLength = std::min(loopLength, static_cast<std::int32_t>(length) - 1);
    return true;
}

// Needs a loop of at least one frame, since the unsigned length - 1 would wrap at 0. A loop of
// 1000 puts the writer at 999 and the taps at 0, 250, 500 and 750; the first frame goes to 999 and
// the writer then wraps to 0.
void GranularShifterEffect::Voice::resetPositions()
{
    const auto length = static_cast<std::uint64_t>(loopLength);
    write = length - 1;
    taps[0] = 0;
    taps[1] = length / 4;
    taps[2] = length / 2;
    taps[3] = 3 * length / 4;
}

void GranularShifterEffect::Voice::reloadParameters()
{
    try
    {
        if (sizeRing())
        {
            resetPositions();
            // The old positions mean nothing in a resized ring, so both the running fade and the
            // chance of starting one are dropped before the base pushes "Delay Size" again.
            rendered = false;
            outgoing.remaining = 0;
        }
    }
    catch (const std::bad_alloc&)
    {
        // A failed resize leaves the ring and the loop length as they were, still matching each
        // other, so the parameters can be pushed all the same.
        static_cast<GranularShifterEffect*>(module)->bufferResizeFailed();
    }
    ReruVoice::reloadParameters();
}

void GranularShifterEffect::Voice::prepare()
{
    std::fill(ring.begin(), ring.end(), Frame());
    // A silent ring has nothing to fade out.
    outgoing.remaining = 0;
    rendered = false;
}

void GranularShifterEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == fadeRangeParameter)
    {
        // The share of the loop over which a tap fades, 0.01 to 0.509. At the top the ramp is
        // longer than half the loop, so even the farthest tap stays slightly below full gain.
        fade = value * 0.499f + 0.01f;
    }
    else if (index == delaySizeParameter)
    {
        // The value 0.5 asks for 0.505 s, which is about 24240 frames at a rate of 48000.
        const float frames = delaySeconds(value) * static_cast<GranularShifterEffect*>(module)->sizingRate();
        // At least one frame, so that the write index starts inside the loop.
        const std::int64_t n = frames >= 1.0f ? static_cast<std::int64_t>(frames) : 1;
        const auto length =
            static_cast<std::int32_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(ring.size()) - 1));
        // The copy has to be taken before loopLength and the positions are overwritten below. The
        // span is stored as well, so a later "Fade Range" change does not alter the taps that are
        // fading out.
        if (length != loopLength && rendered)
        {
            outgoing.write = write;
            std::copy(std::begin(taps), std::end(taps), std::begin(outgoing.taps));
            outgoing.length = loopLength;
            outgoing.span = static_cast<std::int32_t>(static_cast<float>(loopLength) * fade);
            outgoing.remaining = crossfadeFrames;
        }
        loopLength = length;
        resetPositions();
    }
}

namespace
{
/** The taps of one block, in locals: the output stores cannot alias them. */
template <bool fourTaps> struct TapRun
{
    std::uint64_t length;
    std::int32_t half;
    std::int32_t span;

    std::uint64_t next(std::uint64_t i) const { return i + 1 >= length ? 0 : i + 1; }
    // Distance to the writer the shorter way round, as a ramp from 0 on the writer to 1 at span.
    // With a length of 1000 and a span of 250, a tap at 900 and a writer at 100 are 800 apart
    // directly but 200 round the end, giving 0.8. A span of 0 yields 1 without dividing.
    float gain(std::uint64_t tap, std::uint64_t write) const
    {
        std::int32_t distance = std::abs(static_cast<std::int32_t>(tap) - static_cast<std::int32_t>(write));
        if (distance >= half) distance = static_cast<std::int32_t>(length) - distance;
        return distance < span ? static_cast<float>(distance) / static_cast<float>(span) : 1.0f;
    }
    void run(GranularShifterEffect::Frame* ring, std::uint64_t& writeIndex, std::uint64_t* taps,
             const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames,
             float mix) const
    {
        std::uint64_t write = writeIndex;
        std::uint64_t t[4] = {taps[0], taps[1], taps[2], taps[3]};
        // One over the number of sounding taps. As each tap adds two frames, a steady input of 0.3
        // gives 0.6 at full gain with two taps as well as with four.
        constexpr float scale = fourTaps ? 0.25f : 0.5f;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            // Read before the outputs are written, as the dry share is still needed at the end and
            // a channel's input and output may be the same buffer.
            const float l = inL[i];
            const float r = inR[i];
            ring[write] = GranularShifterEffect::Frame{l, r};
            // The writer moves before the taps do, and each gain is taken after the tap's two
            // steps, so both positions are those the next frame starts from.
            write = next(write);
            float sumL = 0.0f;
            float sumR = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                // Two taps still move the silent ones, so that switching to four keeps them spread.
                if (!fourTaps && (k == 1 || k == 3))
                {
                    t[k] = next(next(t[k]));
                    continue;
                }
                const GranularShifterEffect::Frame s0 = ring[t[k]];
                t[k] = next(t[k]);
                // Adding both frames instead of skipping one damps the high frequencies that
                // doubled speed would otherwise fold back into the audible range.
                const GranularShifterEffect::Frame s1 = ring[t[k]];
                t[k] = next(t[k]);
                const float g = gain(t[k], write);
                sumL += g * (s0.left + s1.left);
                sumR += g * (s0.right + s1.right);
            }
            outL[i] = l + (sumL * scale - l) * mix;
            outR[i] = r + (sumR * scale - r) * mix;
        }
        writeIndex = write;
        for (int k = 0; k < 4; ++k)
            taps[k] = t[k];
    }
};
} // namespace

// Applies the same ramp as the audio; the template argument makes no difference to gain.
float GranularShifterEffect::Voice::tapGain(std::uint64_t tap) const
{
    const auto span = static_cast<std::int32_t>(static_cast<float>(loopLength) * fade);
    return TapRun<true>{static_cast<std::uint64_t>(loopLength), loopLength / 2, span}.gain(tap, write);
}

bool GranularShifterEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                          std::int32_t frames)
{
    const float mix = storedParameter(*this, dryWetParameter);
    // "4 Taps" has index 7, so it is read only when there are at least eight entries; otherwise
    // two taps play.
    const bool fourTaps = modulations.size() >= 8 && storedParameter(*this, fourTapsParameter) > 0.5f;
    const auto length = static_cast<std::uint64_t>(loopLength);
    const std::int32_t half = loopLength / 2;
    const auto span = static_cast<std::int32_t>(static_cast<float>(loopLength) * fade);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // From here on a new loop length has sound to fade out.
    if (frames > 0) rendered = true;
    if (outgoing.remaining > 0 && frames > 0)
    {
        // Splits the block where the fade ends: 512 frames with 256 remaining run 256 through the
        // crossfade and the rest through the plain path. The limit also keeps n within the
        // crossfade's fixed buffers.
        const std::int32_t n = std::min(frames, outgoing.remaining);
        renderCrossfade(inL, inR, outL, outR, n, mix, fourTaps);
        inL += n;
        inR += n;
        outL += n;
        outR += n;
        frames -= n;
    }
    if (fourTaps)
        TapRun<true>{length, half, span}.run(ring.data(), write, taps, inL, inR, outL, outR, frames, mix);
    else
        TapRun<false>{length, half, span}.run(ring.data(), write, taps, inL, inR, outL, outR, frames, mix);
    return true;
}

void GranularShifterEffect::Voice::renderCrossfade(const float* inL, const float* inR, float* outL,
                                                   float* outR, std::int32_t n, float mix, bool fourTaps)
{
    // The incoming taps' wet signal first (the ring written as always), then the outgoing taps'
    // from their own loop, which nothing writes any more; the two cross linearly.
    float wetL[crossfadeFrames];
    // Separate buffers keep the input intact for the dry share added at the end, even when
    // processing in place.
    float wetR[crossfadeFrames];
    const auto length = static_cast<std::uint64_t>(loopLength);
    const std::int32_t half = loopLength / 2;
    const auto span = static_cast<std::int32_t>(static_cast<float>(loopLength) * fade);
    // A mix of 1 yields the wet signal alone; "Dry/Wet" is applied once, after the two wet signals
    // are blended.
    if (fourTaps)
        TapRun<true>{length, half, span}.run(ring.data(), write, taps, inL, inR, wetL, wetR, n, 1.0f);
    else
        TapRun<false>{length, half, span}.run(ring.data(), write, taps, inL, inR, wetL, wetR, n, 1.0f);

    Outgoing& o = outgoing;
    // Serves only for its next and gain, which do not depend on the tap count; the loop below
    // chooses the taps itself.
    const TapRun<true> old{static_cast<std::uint64_t>(o.length), o.length / 2, o.span};
    const float scale = fourTaps ? 0.25f : 0.5f;
    for (std::int32_t i = 0; i < n; ++i)
    {
        // Nothing is stored at this position, but it must keep moving so that the old taps still
        // fade at the point where they lap it.
        o.write = old.next(o.write);
        float sumL = 0.0f;
        float sumR = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            if (!fourTaps && (k == 1 || k == 3))
            {
                o.taps[k] = old.next(old.next(o.taps[k]));
                continue;
            }
            const Frame s0 = ring[o.taps[k]];
            o.taps[k] = old.next(o.taps[k]);
            const Frame s1 = ring[o.taps[k]];
            o.taps[k] = old.next(o.taps[k]);
            const float g = old.gain(o.taps[k], o.write);
            sumL += g * (s0.left + s1.left);
            sumR += g * (s0.right + s1.right);
        }
        // The old taps' share runs from 256/257 down to 1/257, so no frame of the fade is wholly
        // old or wholly new. It counts from remaining, so a fade cut by a block's end goes on
        // evenly in the next one.
        const float share = static_cast<float>(o.remaining - i) / static_cast<float>(crossfadeFrames + 1);
        const float l = inL[i];
        const float r = inR[i];
        const float blendL = wetL[i] + (sumL * scale - wetL[i]) * share;
        const float blendR = wetR[i] + (sumR * scale - wetR[i]) * share;
        outL[i] = l + (blendL - l) * mix;
        outR[i] = r + (blendR - r) * mix;
    }
    // Only after the loop, because share counts down from the value at the start of the call.
    o.remaining -= n;
}

GranularShifterEffect::GranularShifterEffect(ReruInstrument* owner, const std::string& uid)
    : DelayLineEffect(owner, uid)
{
}

std::string GranularShifterEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Fade Range", "Delay Size", "4 Taps"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float GranularShifterEffect::getParameterDefault(std::int32_t index)
{
    // Half of each range: a ramp over about 26% of the loop and a loop of 0.505 s.
    if (index == fadeRangeParameter || index == delaySizeParameter) return 0.5f;
    if (index == fourTapsParameter) return 1.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string GranularShifterEffect::getParameterDisplay(std::int32_t index, float value)
{
    // The same mapping as in the voice's setParameter, before the loop is cut to whole frames and
    // to the ring's size.
    if (index == delaySizeParameter) return Vuvazi::formatTime(delaySeconds(value));
    if (index == fourTapsParameter) return Vuvazi::formatOnOff(value);
    // "Fade Range" shows as the base's percentage.
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* GranularShifterEffect::createVoiceManager()
{
    return createBufferedVoiceManager<Voice>();
}

const ReruPluginInfo& GranularShifterEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@GranularShifter");
    return info;
}
} // namespace Reru
