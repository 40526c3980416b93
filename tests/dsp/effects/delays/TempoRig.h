#pragma once

#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// What the tests of the transport-locked effects (trance gate, beat cutter, DJ platter) share: an
// effect on its own stream under a parent that answers "grve", driven block by block with the song
// position moving on as a host moves it.
namespace TempoRigs
{
struct Stereo
{
    std::vector<float> left, right;
};

/** The normalised value of option i of a list of n options. */
inline float option(int i, int n)
{
    return n <= 1 ? 0.0f : float(i) / float(n - 1);
}

template <class Effect> class TempoRig
{
public:
    explicit TempoRig(float sampleRate = 48000.0f, int32_t blockSize = 512, double tempo = 120.0)
        : stream(sampleRate, blockSize, tempo), effect(&parent, stream.get())
    {
    }
    void prepare() { effect.prepare(stream.get()); }
    void set(int64_t index, float x) { effect.setParameter(index, x); }
    /** Processes in place in blocks of at most block frames (the stream's block size for 0), moving the
        song position on after each block; after calls back with the frame reached. */
    template <class After>
    void run(std::vector<float>& left, std::vector<float>& right, int32_t block, After after,
             int64_t flags = 0)
    {
        const size_t total = std::min(left.size(), right.size());
        const size_t step = size_t(block > 0 ? block : stream.info.blockSize);
        for (size_t start = 0; start < total; start += step)
        {
            const int64_t frames = int64_t(std::min(total - start, step));
            int64_t word = flags;
            float* channels[2] = {left.data(), right.data()};
            effect.process(channels, channels, frames, &word, int64_t(start));
            stream.info.advancePosition(int32_t(frames));
            after(start + size_t(frames));
        }
    }
    void run(std::vector<float>& left, std::vector<float>& right, int64_t flags = 0)
    {
        run(
            left, right, 0, [](size_t) {}, flags);
    }
    Stereo render(std::vector<float> left, std::vector<float> right)
    {
        run(left, right);
        return {std::move(left), std::move(right)};
    }
    Stereo noise(size_t frames, uint32_t seed = 1, float amplitude = 0.5f)
    {
        return render(TestSupport::Dsp::noise(frames, seed, amplitude),
                      TestSupport::Dsp::noise(frames, seed + 100, amplitude));
    }
    Stereo constant(size_t frames, float left, float right)
    {
        return render(std::vector<float>(frames, left), std::vector<float>(frames, right));
    }

    TestSupport::Dsp::GrooveParent parent;
    TestSupport::Dsp::StreamDescription stream;
    Effect effect;
};
} // namespace TempoRigs
