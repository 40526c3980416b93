#pragma once

// What the tests of the stereo and chorus effects share: an effect prepared with its own stream
// description, and block-by-block rendering of stereo signals.

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ModulationEffectsTest
{
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo(size_t frames = 0, float l = 0.0f, float r = 0.0f) : left(frames, l), right(frames, r) {}
    Stereo(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}
    size_t size() const { return left.size(); }
};

/** An effect of class E, its host side and its stream description, prepared at a rate and block
    size. Parameters given before prepare() start on their targets; later ones glide. */
template <typename E> struct Prepared
{
    explicit Prepared(float sampleRate = 44100.0f, int32_t blockSize = 128,
                      const std::vector<std::pair<int64_t, float>>& settings = {})
        : stream(sampleRate, blockSize), block(blockSize)
    {
        effect = std::make_unique<E>(&parent, nullptr);
        for (const auto& [index, value] : settings)
            effect->setParameter(index, value);
        effect->prepare(stream.get());
    }

    /** Renders the signal in blocks (the last one may be shorter); flags is the word each block
        starts with. Returns the outputs; separate output arrays unless inPlace. */
    Stereo render(const Stereo& input, int64_t flags = 0, bool inPlace = false)
    {
        Stereo output = inPlace ? input : Stereo(input.size());
        Stereo source = input;
        for (size_t start = 0; start < input.size(); start += size_t(block))
        {
            const int64_t frames = int64_t(std::min(input.size() - start, size_t(block)));
            const float* in[2] = {inPlace ? output.left.data() : source.left.data(),
                                  inPlace ? output.right.data() : source.right.data()};
            float* out[2] = {output.left.data(), output.right.data()};
            lastFlags = flags;
            effect->process(in, out, frames, &lastFlags, int64_t(start));
        }
        return output;
    }

    /** Renders one block of frames from the start of the given buffers; returns the flag word. */
    int64_t processBlock(Stereo& buffers, int64_t flags)
    {
        const float* in[2] = {buffers.left.data(), buffers.right.data()};
        float* out[2] = {buffers.left.data(), buffers.right.data()};
        effect->process(in, out, int64_t(buffers.size()), &flags, 0);
        return flags;
    }

    std::string text(int64_t index, float value)
    {
        char buffer[64];
        effect->getParameterDescriptor(index)->type->valueToText(buffer, sizeof buffer, value);
        return buffer;
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    int32_t block;
    std::unique_ptr<E> effect;
    int64_t lastFlags = 0;
};

inline Stereo noiseStereo(size_t frames, uint32_t seed, float amplitude = 0.5f)
{
    return Stereo(TestSupport::Dsp::noise(frames, seed, amplitude),
                  TestSupport::Dsp::noise(frames, seed + 1, amplitude));
}

inline float peak(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        m = std::max(m, std::fabs(samples[i]));
    return m;
}

inline std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t count)
{
    return std::vector<float>(samples.begin() + long(from), samples.begin() + long(from + count));
}
} // namespace ModulationEffectsTest
