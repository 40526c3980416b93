#pragma once

#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// What the tests of the stereo delays share: an effect prepared on its own stream description
// and processed in place, block by block, with helpers to find echoes in what comes out.
namespace DelayTest
{
/** Two channels of output. */
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

template <class Effect> class Rig
{
public:
    explicit Rig(float sampleRate = 44100.0f, int32_t blockSize = 512, double tempo = 120.0)
        : stream(sampleRate, blockSize, tempo), effect(&parent, nullptr)
    {
    }

    /** Prepare first; set parameters after it (they apply through a crossfade) or before the
        next prepare() (they are in force at once). */
    void prepare() { effect.prepare(stream.get()); }
    void set(int64_t index, float x) { effect.setParameter(index, x); }
    /** A new tempo, told to the effect the way the host tells it. */
    void setTempo(double bpm)
    {
        stream.info.setTempo(bpm);
        effect.tempoChanged(0x20, 0.0f);
    }

    /** Processes both channels in place, block by block; returns the last flags word. */
    int64_t run(std::vector<float>& left, std::vector<float>& right, int64_t flags = 0)
    {
        const size_t total = std::min(left.size(), right.size());
        int64_t word = flags;
        for (size_t start = 0; start < total; start += size_t(stream.info.blockSize))
        {
            const int64_t frames = int64_t(std::min(total - start, size_t(stream.info.blockSize)));
            word = flags;
            float* channels[2] = {left.data(), right.data()};
            effect.process(channels, channels, frames, &word, int64_t(start));
        }
        return word;
    }

    Stereo render(std::vector<float> left, std::vector<float> right, int64_t flags = 0)
    {
        run(left, right, flags);
        return {std::move(left), std::move(right)};
    }

    /** The response to one frame of (left, right) followed by silence. */
    Stereo impulse(size_t length, float left = 1.0f, float right = 1.0f)
    {
        std::vector<float> l(length, 0.0f), r(length, 0.0f);
        l[0] = left;
        r[0] = right;
        return render(std::move(l), std::move(r));
    }

    /** Silence long enough for the input fade after prepare (and any crossfade) to finish. */
    void settle(size_t frames = 44100)
    {
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        run(l, r);
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    Effect effect;
};

/** The first index at or after from whose magnitude exceeds threshold; -1 when none. */
inline long firstAbove(const std::vector<float>& samples, float threshold, size_t from = 0)
{
    for (size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold) return long(i);
    return -1;
}

/** The largest magnitude in [from, to); infinity when a sample is not finite. */
inline double peak(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
{
    double m = 0.0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
    {
        if (!std::isfinite(samples[i])) return INFINITY;
        m = std::max(m, double(std::fabs(samples[i])));
    }
    return m;
}

/** The normalised value that selects option index of a list of count options. */
inline float option(int index, int count)
{
    return float(index) / float(count - 1);
}
} // namespace DelayTest
