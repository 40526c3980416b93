#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBSynth.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
using Voice = OBSynth::Voice;

void Voice::start(const TarnNoteOn& n)
{
    key = n.key;
    velocity = float(n.velocity) / 127.0f;
    aftertouch = 0.0f;
    owner->lastNote = n.key;
    refreshKeyPan();
    refreshVelocityAndKeyFactors();

    // The pan starts where the previous note's ended and moves to this note's spread place.
    panNow = panTarget = owner->lastPanPosition;
    panSpread = owner->nextPanSpreadPosition();
    panCount = 0;
    retargetPan(owner->getParameter(OBSynth::pPanSpread));
    if (owner->panRampSamples > 0)
    {
        panCount = owner->panRampSamples;
        panStep = (panTarget - panNow) / float(panCount);
    }
    owner->lastPanPosition = panTarget;

    for (bool& changed : envelopeChanged)
        changed = false;
    ended = false;
}

void Voice::retrigger(const TarnNoteOn& n)
{
    key = n.key;
    velocity = float(n.velocity) / 127.0f;
    owner->lastNote = n.key;
    refreshKeyPan();
    refreshVelocityAndKeyFactors();
    ended = false;
}

void Voice::release(const TarnNoteOn& off)
{
    ended = true;
}

void Voice::fastRelease()
{
    ended = true;
}

bool Voice::render(float* left, float* right, int64_t frames)
{
    lastLeft = 0.0f;
    lastRight = 0.0f;
    return !ended;
}

void Voice::refreshVelocityAndKeyFactors()
{
    const float k = 2.0f * (float(key) / 127.0f) - 1.0f;
    auto value = [this](int32_t index) { return owner->getParameter(index); };
    for (int32_t j = 0; j < 4; ++j)
    {
        const float t = k * (2.0f * value(OBSynth::pKeyTrackOsc1Level + j) - 1.0f);
        const float g = 0.25f * t * t + 0.75f * t + 1.0f;
        const float a = 2.0f * value(OBSynth::pVelocityOsc1Level + j) - 1.0f;
        levelFactors[j] = g * g * g * velocityFactor(velocity, a);
    }
    filterFactors[0] = velocityFactor(velocity, 2.0f * value(OBSynth::pVelocityCutoff) - 1.0f);
    filterFactors[1] = velocityFactor(velocity, 2.0f * value(OBSynth::pVelocityResonance) - 1.0f);
    filterFactors[2] = filterFactors[3] = 1.0f;
    keyResonance[0] = keyResonance[2] = keyResonance[3] = 0.0f;
    keyResonance[1] = k * (2.0f * value(OBSynth::pKeyTrackResonance) - 1.0f);
}

void Voice::refreshKeyPan()
{
    keyPan = float(key - 64) * (2.0f * owner->getParameter(OBSynth::pKeyTrackPan) - 1.0f) / 127.0f +
             OBCalibration::offset(OBCalibration::pan, slot) * owner->panCalibrationSpread;
}

void Voice::retargetPan(float spread)
{
    panTarget = (panSpread * spread + 1.0f) * 0.5f;
    if (panCount > 0)
        panStep = (panTarget - panNow) / float(panCount);
    else
    {
        panNow = panTarget;
        panStep = 0.0f;
    }
}

void Voice::setLfoRate(float hertz)
{
    const float c = OBCalibration::offset(OBCalibration::lfoRate, slot);
    const float r =
        (1.0f + c * owner->lfoCalibrationSpread) * hertz / (owner->getSampleRate() * owner->oversampling);
    lfo.step = 2.0f * std::min(0.5f, r);
}
} // namespace Duzar::Ruzave
