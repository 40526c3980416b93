#pragma once

// What the tests of the 5.1 tools share: six channels of audio, an effect prepared on a six-channel
// stream, block rendering through process() with a flags word, and the speaker gains of the
// panning law worked out independently (by circular distance rather than by segments).
#include "dsp/foundation/TarnEffect.h"

#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace SurroundTest
{
/** Channel order of the bus. */
enum Channel : int
{
    L,
    R,
    Ls,
    Rs,
    C,
    LFE,
};

/** Six channels of equal length. */
struct Six
{
    explicit Six(size_t frames = 0, float value = 0.0f)
    {
        for (auto& c : ch)
            c.assign(frames, value);
    }
    size_t frames() const { return ch[0].size(); }
    std::array<std::vector<float>, 6> ch;
};

/** Six channels of independent noise. */
inline Six noiseSix(size_t frames, uint32_t seed, float amplitude = 0.5f)
{
    Six s;
    for (int c = 0; c < 6; ++c)
        s.ch[size_t(c)] = TestSupport::Dsp::noise(frames, seed + uint32_t(c) * 101u, amplitude);
    return s;
}

/** A unit value on one channel for a number of frames, silence elsewhere. */
inline Six unitOn(int channel, size_t frames)
{
    Six s(frames);
    s.ch[size_t(channel)].assign(frames, 1.0f);
    return s;
}

/** An effect of type T with its own host side and a 5.1 stream, optionally set before prepare. */
template <typename T> struct Rig
{
    explicit Rig(float sampleRate = 48000.0f, int32_t blockSize = 512,
                 const std::vector<std::pair<int64_t, float>>& settings = {})
        : stream(sampleRate, blockSize)
    {
        stream.info.inputs = stream.info.outputs = 6;
        effect = std::make_unique<T>(&parent, stream.get());
        for (const auto& [index, value] : settings)
            effect->setParameter(index, value);
        effect->prepare(stream.get());
    }

    /** One process() call on the whole input; leaves the flags word. */
    Six process(const Six& input, int64_t& flags)
    {
        Six out(input.frames());
        const float* in[6];
        float* outs[6];
        for (int c = 0; c < 6; ++c)
        {
            in[c] = input.ch[size_t(c)].data();
            outs[c] = out.ch[size_t(c)].data();
        }
        effect->process(in, outs, int64_t(input.frames()), &flags, 0);
        return out;
    }

    Six process(const Six& input)
    {
        int64_t flags = 0;
        return process(input, flags);
    }

    /** Silent-flagged blocks until the tail has surely run out (the output-silent bit is set). */
    void runOutTail()
    {
        const Six quiet(size_t(stream.info.sampleRate * 0.25f));
        for (int i = 0; i < 3; ++i)
        {
            int64_t flags = Duzar::Ruzave::vqDSP::flagInputSilent;
            process(quiet, flags);
        }
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<T> effect;
};

/** The speaker gain law: 1 − 1.225 t² + 0.225 t⁴ inside one speaker spacing, in double. */
inline double lawWeight(double t)
{
    return t * t < 1.0 ? 1.0 - 1.225 * t * t + 0.225 * t * t * t * t : 0.0;
}

/** Circle positions of the speakers by output channel (L 0, C 0.2, R 0.4, Rs 0.6, Ls 0.8). */
inline double speakerPosition(int channel)
{
    switch (channel)
    {
    case L:
        return 0.0;
    case C:
        return 0.2;
    case R:
        return 0.4;
    case Rs:
        return 0.6;
    case Ls:
        return 0.8;
    default:
        return -1.0;
    }
}

/** What a source of gain g at circle position pos gives the speaker of a channel: the law of its
    circular distance in speaker spacings. */
inline double speakerGain(double pos, double g, int channel)
{
    double d = std::fabs(pos - speakerPosition(channel));
    d -= std::floor(d);
    d = std::min(d, 1.0 - d);
    return g * lawWeight(5.0 * d);
}
} // namespace SurroundTest
