#pragma once

// What the equalisers' tests share: an effect prepared the way the adapter prepares it, block
// rendering through process() and gain measurements with a sine.
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace EqualiserTest
{
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

/** An effect of type T with its own host side and stream description, prepared once. */
template <typename T> struct Rig
{
    explicit Rig(float sampleRate = 48000.0f, int32_t blockSize = 512)
        : stream(sampleRate, blockSize), effect(std::make_unique<T>(&parent, stream.get()))
    {
        effect->prepare(stream.get());
    }

    /** One process() call on the whole input; answers the output and leaves the flags word. */
    Stereo processBlock(const Stereo& input, int64_t& flags)
    {
        Stereo out{std::vector<float>(input.left.size(), 0.0f), std::vector<float>(input.right.size(), 0.0f)};
        const float* in[2] = {input.left.data(), input.right.data()};
        float* outs[2] = {out.left.data(), out.right.data()};
        effect->process(in, outs, int64_t(input.left.size()), &flags, 0);
        return out;
    }

    /** The input in blocks of the stream's block size, flags word 0. */
    Stereo render(const Stereo& input)
    {
        Stereo out{std::vector<float>(input.left.size(), 0.0f), std::vector<float>(input.right.size(), 0.0f)};
        const size_t block = size_t(stream.info.blockSize);
        for (size_t at = 0; at < input.left.size(); at += block)
        {
            const int64_t frames = int64_t(std::min(block, input.left.size() - at));
            const float* in[2] = {input.left.data() + at, input.right.data() + at};
            float* outs[2] = {out.left.data() + at, out.right.data() + at};
            int64_t flags = 0;
            effect->process(in, outs, frames, &flags, 0);
        }
        return out;
    }

    /** The same signal on both channels. */
    Stereo render(const std::vector<float>& mono) { return render(Stereo{mono, mono}); }

    /** Gain in dB of a sine through the effect, measured on the left channel over the second
        half of one second (after any ramp has ended). */
    double gainDb(double frequency)
    {
        const double rate = stream.info.sampleRate;
        const auto input = sine(size_t(rate), frequency, rate, 0.25f);
        const auto out = render(input);
        const size_t half = input.size() / 2;
        return 20.0 * std::log10(goertzelMagnitude(out.left.data() + half, half, frequency, rate) /
                                 goertzelMagnitude(input.data() + half, half, frequency, rate));
    }

    /** Sets a parameter by the physical value its type shows. */
    void setNormalised(int64_t index, float x) { effect->setParameter(index, x); }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<T> effect;
};

/** The largest magnitude in both channels; infinity when any sample is not finite. */
inline double largestMagnitude(const Stereo& s)
{
    double largest = 0.0;
    for (const auto* channel : {&s.left, &s.right})
        for (float v : *channel)
        {
            if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
            largest = std::max(largest, double(std::fabs(v)));
        }
    return largest;
}

/** A drum-like test signal: decaying noise bursts over a low sine. */
inline Stereo drumLoop(size_t length, float rate)
{
    Stereo s{noise(length, 21, 0.6f), noise(length, 22, 0.6f)};
    const auto low = sine(length, 55.0, rate, 0.3f);
    const size_t beat = size_t(rate / 4);
    for (size_t i = 0; i < length; ++i)
    {
        const float envelope = std::exp(-float(i % beat) / (0.03f * rate));
        s.left[i] = s.left[i] * envelope + low[i];
        s.right[i] = s.right[i] * envelope * 0.7f + low[i] * 0.8f;
    }
    return s;
}
} // namespace EqualiserTest
