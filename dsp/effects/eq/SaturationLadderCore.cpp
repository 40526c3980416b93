/*
 * Turns control values into the targets, gains and coefficients that the per-sample ticks read.
 * Cutoff, resonance and drive pass through setters, while character and response wait as requests
 * until applyPendingSettings. Call that before updateModeParameters, which computes gains for the
 * applied character.
 */
#include "dsp/effects/eq/SaturationLadderCore.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
constexpr float baseInputGain = 0.25f;
}

bool SaturationLadderCore::setSampleRate(float inverseRate)
{
    inverseSampleRate = inverseRate;
    lowCutoffThreshold = 2.0f * (100.0f * inverseRate);
    dcBlocker.designGuardedHighPass(2.0f * 40.0f * inverseRate);
    // Forces the next applyPendingSettings to design the character filters again at the new rate.
    appliedCharacter = -1;
    character.lowPass.clear();
    character.highPass.clear();
    return true;
}

void SaturationLadderCore::setCutoff(float x)
{
    cutoffTarget = std::clamp(1.95f * std::pow(x, 0.33f), 4e-6f, 0.99f);
}

void SaturationLadderCore::setResonance(float r)
{
    const float u = 0.8f * std::clamp(r, 0.0f, 1.0f);
    // Expanded form of 1 − (1 − u)³: r = 1 gives u = 0.8, shape 0.992 and resonance 1.034, while r
    // = 0 still leaves 0.042.
    resonanceShape = ((u - 3.0f) * u + 3.0f) * u;
    resonance = resonanceShape + 0.042f;
}

void SaturationLadderCore::setDrive(float d)
{
    drive = std::clamp(d, 0.0f, 1.0f);
}

void SaturationLadderCore::updateModeParameters()
{
    character.updateGains(appliedCharacter, drive, baseInputGain, inverseSampleRate);
    // Alternating the sign keeps the offset from building a DC level in the recursive states.
    denormalOffset = denormalOffset > 0.0f ? -1e-15f : 1e-15f;
}

void SaturationLadderCore::applyPendingSettings()
{
    if (requestedCharacter != appliedCharacter)
    {
        appliedCharacter = requestedCharacter;
        character.applyCharacter(appliedCharacter, inverseSampleRate, true);
    }
    if (requestedResponse != appliedResponse)
    {
        appliedResponse = requestedResponse;
        SaturationResponse::mixOf(appliedResponse, mix);
    }
    y1 = SaturationCharacter::flushed(y1);
    y2 = SaturationCharacter::flushed(y2);
    y3 = SaturationCharacter::flushed(y3);
    y4 = SaturationCharacter::flushed(y4);
    s1 = SaturationCharacter::flushed(s1);
    s2 = SaturationCharacter::flushed(s2);
    dcBlocker.state = SaturationCharacter::flushed(dcBlocker.state);
    character.lowPass.state = SaturationCharacter::flushed(character.lowPass.state);
    character.highPass.state = SaturationCharacter::flushed(character.highPass.state);
}

void SaturationLadderCore::computeCoefficients()
{
    updateModeParameters();
    smoothedCutoff = cutoffTarget;
    // In silence the ladder's energy settles at this term, and the loop subtracts 0.04 of it from
    // the resonance. Below 100 Hz the loop gain therefore drops by about 0.04.
    lossTerm = lowCutoffThreshold > cutoffTarget ? 1.0f : 0.001f;
    computeLadderCoefficients(cutoffTarget);
}
} // namespace Duzar::Ruzave
