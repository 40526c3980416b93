#pragma once

#include "dsp/effects/reverbs/DJReverb.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// What the DJ reverb's tests share: the effect on its own stream, driven block by block with the
// song position moving on as a host moves it.
namespace DJReverbTest
{
using Duzar::Ruzave::DJReverb;

struct Stereo
{
    std::vector<float> left, right;
};

/** The normalised value of option i of a list of n options. */
inline float option(int i, int n)
{
    return n <= 1 ? 0.0f : float(i) / float(n - 1);
}

class Rig
{
public:
    explicit Rig(float sampleRate = 48000.0f, int32_t blockSize = 512, double tempo = 120.0)
        : stream(sampleRate, blockSize, tempo), effect(&parent, stream.get())
    {
    }
    void prepare() { effect.prepare(stream.get()); }
    void set(int64_t index, float x) { effect.setParameter(index, x); }
    void setMode(int mode) { set(DJReverb::modeParameter, option(mode, DJReverb::modeCount)); }
    /** Processes in place, block by block, moving the song position on after each block. */
    void run(std::vector<float>& left, std::vector<float>& right, int64_t flags = 0)
    {
        const size_t total = std::min(left.size(), right.size());
        for (size_t start = 0; start < total; start += size_t(stream.info.blockSize))
        {
            const int64_t frames = int64_t(std::min(total - start, size_t(stream.info.blockSize)));
            int64_t word = flags;
            float* channels[2] = {left.data(), right.data()};
            effect.process(channels, channels, frames, &word, int64_t(start));
            stream.info.advancePosition(int32_t(frames));
        }
    }
    Stereo render(std::vector<float> left, std::vector<float> right)
    {
        run(left, right);
        return {std::move(left), std::move(right)};
    }
    Stereo silence(size_t frames) { return render(std::vector<float>(frames), std::vector<float>(frames)); }
    Stereo noise(size_t frames, uint32_t seed = 1, float amplitude = 0.5f)
    {
        return render(TestSupport::Dsp::noise(frames, seed, amplitude),
                      TestSupport::Dsp::noise(frames, seed + 100, amplitude));
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    DJReverb effect;
};
} // namespace DJReverbTest
