#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A band-limited triangle/saw/pulse blend in a loop of two delay lines: a period line one cycle
    of the played frequency long, and a comb line between a fixed delay and a frequency-following
    one, low-passed and fed back. Delay changes crossfade over 32 samples. */
class FeedbackOscillator
{
public:
    static constexpr int32_t lineLength = 4000;

    void prepare(float sampleRate, float initialPhase);
    /** P1 triangle → saw → pulse, P2 pulse width, P3 comb delay (100 … 2000 Hz), P4 feedback,
        P5 loop low-pass, P6 fixed (0) or frequency-following (1) comb, all 0 … 1. Each call
        moves the delays to the frequency of the next sample. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6);
    /** One sample at F (Hz). */
    float render(float frequency);

    /** The delays (samples) the last hand-over set, and the crossfade toward them (0 … 1). */
    float combDelay() const { return lastCombDelay; }
    float periodDelay() const { return lastPeriodDelay; }
    float crossfade() const { return fade; }

private:
    struct Line
    {
        float samples[lineLength + 1] = {};
        int32_t write = 0;
        int32_t oldIndex = 100, newIndex = 100;
        float oldFraction = 0.0f, newFraction = 0.0f;

        float read(int32_t index, float fraction) const
        {
            return samples[index] + fraction * (samples[index + 1] - samples[index]);
        }
        void setDelay(float delay);
        void push(float x);
    };

    BandLimitedTriangle triangle;
    float sawPhase = 0.0f, sawStored = 0.0f;
    float pulsePhase = 0.0f, pulseStored = 0.0f;
    bool pulseHigh = false;
    float triangleWeight = 1.0f, sawWeight = 0.0f, pulseWeight = 0.0f;
    float width = 0.5f;
    float blend = 0.0f;
    float p3 = 0.0f;
    float fixedDelay = 100.0f;
    float feedbackTarget = 0.0f, feedback = 0.0f;
    float loopCoefficient = 1.0f, loopState = 0.0f;
    float dcCoefficient = 0.0f, dcState = 0.0f;
    float feedbackSmoothing = 0.0f;
    float sampleRate = 48000.0f;
    Line comb;
    Line period;
    float fade = 1.0f, fadeStep = 0.0f;
    bool delayUpdate = true;
    bool first = true;
    float lastCombDelay = 100.0f, lastPeriodDelay = 100.0f;
};
} // namespace Duzar::Ruzave
