#pragma once

#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"

#include <cstdint>

namespace Duzar::Ruzave::FM6
{
/** A voice's two multimode filters as two lanes of one four-lane ladder: lane 0 filters the
    bus-1 send, lane 1 the bus-2 send, lanes 2 and 3 pass. Each lane is four bilinear one-pole
    stages with resonance feedback, an output that weighs the input and the four stages (23
    modes), and a drive path through a polynomial saturator. */
struct VoiceFilter
{
    /** Modes 0 … 22 are filter types 1 … 23 ("LP4" … "HP1+AP3"). */
    static constexpr int32_t modeCount = 23;

    /** Note start: every state and coefficient at rest, the fixed one-poles for the rate. */
    void reset(float sampleRate);
    /** The lane's five output weights for a mode; a mode outside 0 … 22 leaves them all 0. */
    void setMode(int32_t lane, int32_t mode);
    /** The control update: raw cutoff (Hz / sample rate), resonance and drive per filter lane,
        for the filters that are on (at least one). */
    void update(const float rawCutoff[2], const float resonance[2], const float drive[2], bool on1, bool on2);
    /** Filters lanes 0 and 1 of count four-lane frames (16-byte aligned) in place. */
    void process(Lanes* frames, int64_t count);

    Lanes cutoffTarget;
    Lanes drive;
    Lanes feedbackGain;
    Lanes shapedResonance;
    Lanes inputGainBase;
    Lanes inputGain;
    Lanes cleanGain;
    Lanes saturatorDrive;
    Lanes cutoff;
    Lanes weights[5];
    Lanes stages[4];
    Lanes lastStage;
    Lanes feedback;
    Lanes mix;
    Lanes lowPass;
    Lanes saturated;
    Lanes highPass;
    Lanes enable;
    /** Feedback high-pass (10 Hz), saturator high-pass (120 Hz), output low-pass (8 kHz). */
    float feedbackHpGain = 0.0f, feedbackHpPole = 0.0f;
    float saturatorHpGain = 0.0f, saturatorHpPole = 0.0f;
    float outputLpGain = 0.0f, outputLpPole = 0.0f;
};
} // namespace Duzar::Ruzave::FM6
