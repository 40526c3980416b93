/*
 * Holds the block-rate side of the core: setters store clamped values, and applyPendingSettings
 * and updateModeParameters turn them into what tick reads. applyPendingSettings has to run first,
 * because the gains are chosen by the applied character, not the requested one.
 */
#include "dsp/effects/eq/SaturationDcfCore.h"

#include <algorithm>

namespace Duzar::Ruzave
{
SaturationDcfCore::SaturationDcfCore(float sampleRate)
{
    setSampleRate(1.0f / sampleRate);
    // The character filters as a fresh core has them (Overdrive's), now for this rate.
    character.highPass.designBoundedHighPass(2.0f * 300.0f * inverseSampleRate);
    character.lowPass.designBoundedLowPass(2.0f * 700.0f * inverseSampleRate);
}

void SaturationDcfCore::redesignHighPasses()
{
    // The guard in this design takes over above 100 kHz: at 192 kHz, 10 Hz would be w = 0.000104,
    // so it is held at 0.0002, a corner of 19.2 Hz.
    feedback.designGuardedHighPass(2.0f * 10.0f * inverseSampleRate);
    spareHighPass.designGuardedHighPass(2.0f * 40.0f * inverseSampleRate);
}

bool SaturationDcfCore::setSampleRate(float inverseRate)
{
    inverseSampleRate = inverseRate;
    redesignHighPasses();
    // No request in 0 … 5 equals −1, so the next applyPendingSettings redesigns the character
    // filters for the new rate.
    appliedCharacter = -1;
    character.lowPass.clear();
    character.highPass.clear();
    character.bias1 = character.bias2 = 0.0f;
    z1 = z2 = z3 = z4 = 0.0f;
    feedback.clear();
    return true;
}

void SaturationDcfCore::setCutoff(float x)
{
    cutoffTarget = std::clamp(1.95f * std::cbrt(x), 4e-6f, 0.99f);
}

void SaturationDcfCore::setCutoffDirect(float x)
{
    cutoffTarget = std::clamp(1.95f * x, 4e-6f, 0.99f);
}

void SaturationDcfCore::setResonance(float r)
{
    const float u = 0.8f * std::clamp(r, 0.0f, 1.0f);
    // Rises quickly at first and flattens later: r = 0.5 gives a = 0.64, r = 1 gives 0.96.
    resonanceShape = (2.0f - u) * u;
    resonance = 1.1f * resonanceShape;
}

void SaturationDcfCore::setDrive(float d)
{
    drive = std::clamp(d, 0.0f, 1.0f);
}

void SaturationDcfCore::updateModeParameters()
{
    character.updateGains(appliedCharacter, drive, 0.0625f * (1.0f + resonanceShape), inverseSampleRate);
}

void SaturationDcfCore::applyPendingSettings()
{
    if (requestedCharacter != appliedCharacter)
    {
        appliedCharacter = requestedCharacter;
        character.applyCharacter(appliedCharacter, inverseSampleRate, false);
    }
    if (requestedResponse != appliedResponse)
    {
        appliedResponse = requestedResponse;
        SaturationResponse::mixOf(appliedResponse, mix);
    }
    // Decaying states are cut to zero before they reach the denormal range, where arithmetic can
    // become very slow.
    z1 = SaturationCharacter::flushed(z1);
    z2 = SaturationCharacter::flushed(z2);
    z3 = SaturationCharacter::flushed(z3);
    z4 = SaturationCharacter::flushed(z4);
    feedback.previousInput = SaturationCharacter::flushed(feedback.previousInput);
    feedback.state = SaturationCharacter::flushed(feedback.state);
    character.lowPass.state = SaturationCharacter::flushed(character.lowPass.state);
    character.highPass.state = SaturationCharacter::flushed(character.highPass.state);
}
} // namespace Duzar::Ruzave
