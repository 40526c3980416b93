#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// What the tests of the sweep effects (flangers, phasers, tremolo) share: an effect prepared on
// its own stream description and processed in blocks, with a transport whose song position and
// bar start each test sets or lets roll.
namespace SweepTest
{
template <class Effect> class Rig
{
public:
    /** extra: further constructor arguments after (parent, stream information). */
    template <class... Extra>
    explicit Rig(float sampleRate = 48000.0f, int32_t blockSize = 512, double tempo = 120.0, Extra&&... extra)
        : stream(sampleRate, blockSize, tempo), effect(&parent, nullptr, std::forward<Extra>(extra)...)
    {
        effect.prepare(stream.get());
    }

    void set(int64_t index, float x) { effect.setParameter(index, x); }
    /** Prepares again: the lines clear and every glide lands on its target. */
    void reprepare() { effect.prepare(stream.get()); }

    /** Puts the song at a position in beats, the bar start at the bar that holds it. */
    void locate(double beats)
    {
        stream.info.position = beats;
        stream.info.phaseOrigin = std::floor(beats / 4.0) * 4.0;
    }

    /** Processes the two channels in place, block by block. Rolling, the song moves on by each
        block at the tempo; otherwise it stands where it is. Returns the last flags word. */
    int64_t run(std::vector<float>& left, std::vector<float>& right, bool rolling = false, int64_t flags = 0)
    {
        const size_t total = std::min(left.size(), right.size());
        int64_t word = flags;
        for (size_t start = 0; start < total; start += size_t(stream.info.blockSize))
        {
            const int64_t frames = int64_t(std::min(total - start, size_t(stream.info.blockSize)));
            word = flags;
            float* channels[2] = {left.data(), right.data()};
            effect.process(channels, channels, frames, &word, int64_t(start));
            if (rolling) locate(stream.info.position + double(frames) * stream.info.beatsPerSample);
        }
        return word;
    }

    /** Processes a signal fed to both channels; returns the left output. */
    std::vector<float> runMono(const std::vector<float>& signal, bool rolling = false)
    {
        std::vector<float> left = signal;
        std::vector<float> right = signal;
        run(left, right, rolling);
        return left;
    }

    /** Processes silence for a number of samples. */
    void idle(size_t frames, bool rolling = false)
    {
        std::vector<float> left(frames, 0.0f);
        std::vector<float> right(frames, 0.0f);
        run(left, right, rolling);
    }

    double samplesPerBeat() const { return stream.info.samplesPerBeat; }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    Effect effect;
};

/** One block as a busy host gives it: a parameter write before it, walking block by block through
    every parameter (the hidden ones, selectors, Sync and Trigger too), and now and then the
    silent-input flag; the song rolling or standing as asked. */
template <class Effect>
void busyBlock(Rig<Effect>& rig, std::vector<float>& left, std::vector<float>& right, int block,
               bool rolling = false)
{
    const int64_t count = rig.effect.getParameterCount(1);
    rig.set(block % count, float((block * 7) % 11) / 10.0f);
    rig.run(left, right, rolling, (block / 13) % 3 == 2 ? Duzar::Ruzave::vqDSP::flagInputSilent : 0);
}

/** The root mean square of a range of samples. */
inline double rms(const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

/** A phase difference in half periods, brought into −1 … 1. */
inline double wrapHalfPeriods(double d)
{
    d = std::fmod(d + 1.0, 2.0);
    if (d < 0.0) d += 2.0;
    return d - 1.0;
}

/** The largest magnitude in a signal; infinity when a sample is not finite. */
inline double peak(const std::vector<float>& samples)
{
    double m = 0.0;
    for (float s : samples)
    {
        if (!std::isfinite(s)) return INFINITY;
        m = std::max(m, double(std::fabs(s)));
    }
    return m;
}
} // namespace SweepTest
