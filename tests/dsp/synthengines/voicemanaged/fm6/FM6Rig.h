#pragma once

#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <cmath>
#include <vector>

namespace FM6Testing
{
using namespace Duzar::Ruzave;
using Duzar::Ruzave::FM6::FM6Voice;
using Engine = Duzar::Ruzave::FM6::FM6;
namespace Row = Duzar::Ruzave::FM6::Row;

/** The normalised value of option k of a list of n + 1 options. */
inline float option(int k, int n)
{
    return float(k) / float(n);
}

inline int operatorRow(int n, int j)
{
    return Row::firstOperator + Row::operatorStride * (n - 1) + j;
}
inline int envelopeRow(int e, int j)
{
    return Row::firstEnvelope + Row::envelopeStride * (e - 1) + j;
}

/** The FM engine inside a patch with a 64-voice pool, at a rate and block size. */
struct FM6Rig
{
    explicit FM6Rig(float rate = 48000.0f, int32_t block = 512)
        : harness((registerVoiceManagedSynthEngines(), "FM6"),
                  TestSupport::Dsp::SynthEngineHarness::InPatch{Engine::voiceSize}, rate, block)
    {
    }
    Engine& fm() { return *dynamic_cast<Engine*>(harness.engine()); }
    void set(int row, float v) { harness.setParameter(row, v); }
    std::vector<TarnVoice*> voices()
    {
        std::vector<TarnVoice*> all;
        for (TarnVoice* v = fm().getFirstVoice(); v != nullptr; v = v->nextInUser)
            all.push_back(v);
        return all;
    }
    FM6Voice& first() { return FM6Voice::of(fm().getFirstVoice()); }
    float rate() { return harness.stream().sampleRate; }
    int kindCount(int32_t kind)
    {
        int n = 0;
        for (const auto& note : harness.observerLog().notifications)
            n += note.kind == kind;
        return n;
    }

    /** Envelopes e that rise to 1 within a few samples and hold 1: time scale 0.1, break and
        sustain levels 1, every time at its shortest. */
    void flatEnvelope(int e)
    {
        set(envelopeRow(e, 11), 0.0f);
        set(envelopeRow(e, 3), 1.0f);
        set(envelopeRow(e, 5), 1.0f);
        set(envelopeRow(e, 4), 0.0f);
        set(envelopeRow(e, 6), 0.0f);
    }
    /** The level of a flat envelope n samples after its start. */
    double flatLevel(int64_t n)
    {
        const int64_t attack = int64_t(0.5 * double(rate()) * 0.001 * 0.1);
        return attack == 0 ? 1.0 : std::min(1.0, double(n) / double(attack));
    }

    TestSupport::Dsp::SynthEngineHarness harness;
};

/** An operator's phase as the voice accumulates it: in floats, one increment a sample, wrapped
    at each 64-sample control tick. Rounding in that sum drifts by about 1e-4 cycles over a few
    thousand samples, far above what a model in doubles would show, so the models below follow
    it; everything after the phase they compute in doubles. */
struct FloatPhase
{
    explicit FloatPhase(double increment) : increment(float(increment)) {}
    /** The phase after the next sample's step. */
    float next()
    {
        if (count == 64)
        {
            phase -= std::trunc(phase);
            count = 0;
        }
        ++count;
        phase += increment;
        return phase;
    }
    float increment;
    float phase = 0.0f;
    int count = 0;
};

/** The waveform's phase from the modulation input and the accumulated phase, rounded as the
    voice adds them. */
inline double wavePhase(double input, float phase)
{
    const float x = float(input) + (16.0f + phase);
    return double(x) - std::floor(double(x));
}

/** t(1 − t²) scaled to a peak of 1, of a phase with formant r and pulse-width factor w. */
inline double operatorWave(double q, double r, double w)
{
    const double u = (r >= 1.0 ? (r * q - std::floor(r * q)) : q) * w;
    const double t = 2.0 * u - 1.0;
    const double s = u < 1.0 ? t * (1.0 - t * t) : 0.0;
    const double window = 1.0 - (r >= 1.0 ? q * q : r * q * q);
    return window * s * 2.598076;
}
} // namespace FM6Testing
