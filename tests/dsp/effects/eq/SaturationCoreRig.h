#pragma once
// The saturation filter cores set up and run the way their owners do, for the cores' tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SaturationCoreRig
{
/** A core prepared the way its owners prepare it: the cutoff in Hz mapped to the cube of its
    ratio to the sample rate, then the settings applied. */
template <class Core>
Core preparedCore(float sampleRate, int32_t response, int32_t character, float drive, float resonance,
                  float cutoffHz)
{
    Core core;
    core.setSampleRate(1.0f / sampleRate);
    const float ratio = cutoffHz / sampleRate;
    core.setCutoff(ratio * ratio * ratio);
    core.setResonance(resonance);
    core.setDrive(drive);
    core.requestedResponse = response;
    core.requestedCharacter = character;
    core.applyPendingSettings();
    core.updateModeParameters();
    return core;
}

/** The core's output for each input sample in turn. */
template <class Core> std::vector<float> ticked(Core& core, const std::vector<float>& input)
{
    std::vector<float> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        out[i] = core.tick(input[i]);
    return out;
}
} // namespace SaturationCoreRig
