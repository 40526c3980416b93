/*
 * Puts rows of its own in front of the generic synth's parameters and keeps the values derived
 * from them. setParameter() passes the generic rows to TarnSynth and handles the rest itself,
 * advancing the version on each accepted change; runControlSteps() then refreshes the voice and
 * copies detune into its detuneBase. Matrix routes write detuneCell, which restarts from that base
 * at each control step.
 */
#include "dsp/synthengines/voiceuser/DetuneShapeSubSynth.h"

#include "dsp/synthengines/voiceuser/VoiceUserTypes.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
DetuneShapeSubSynth::DetuneShapeSubSynth(vqDSP_Parent* parent, vqStreamInfo* info,
                                         const vqParameterDescriptor& hiddenRow)
    : TarnSynth(parent, info)
{
    const vqParameterDescriptor rows[visible + 1] = {
        {"Detune", "Detune", &voiceUserTypes().percent, "Oscillator detune", 0, 0, 0.5f, 0},
        {"Shape", "Shape", &voiceUserTypes().percent, "Saw to Square wave", 1, 0, 0.0f, 0},
        {"Sub", "Sub", &voiceUserTypes().percent, "Sub-oscillator mix", 2, 0, 0.0f, 0},
        hiddenRow,
    };
    // The generic part copies the rows into this instance's table and numbers them there.
    setParameterTable(rows, visible, total);
}

void DetuneShapeSubSynth::setParameter(int64_t index, float value)
{
    if (index >= visible && index < visible + ownCount)
    {
        TarnSynth::setParameter(index, value);
        return;
    }
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    vqDSP::setParameter(index, value);
    if (index == 0) detune = value;
    if (index == 1) shape = value;
    // Squared, so a setting of 0.5 gives a level of 0.25.
    if (index == 2) subLevel = value * value;
    TarnSynth::setParameter(-1, 0.0f); // only advances the version, so every voice refreshes
}

bool DetuneShapeSubSynth::prepare(vqStreamInfo* info)
{
    TarnSynth::prepare(info);
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    return true;
}

const vqParameterType* DetuneShapeSubSynth::getModParameterType(int32_t a) const
{
    if (a % 5 == 3) return &voiceUserTypes().detuneDestinations;
    return TarnSynth::getModParameterType(a);
}

float* DetuneShapeSubSynth::getCustomModDestination(TarnSynthVoice* voice, int32_t)
{
    // The cast needs common to stay the first member of DetuneVoiceHead, and the voice state to
    // begin with that head.
    return &reinterpret_cast<DetuneVoiceHead*>(voice)->detuneCell;
}
} // namespace Duzar::Ruzave
