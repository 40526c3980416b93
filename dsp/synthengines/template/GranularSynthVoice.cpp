#include "dsp/synthengines/template/GranularSynth.h"

namespace Duzar::Ruzave::Granular
{
void GranularSynth::Voice::start(const TarnNoteOn& n)
{
    gate = true;
    // The engine keeps a replaced sample until no voice that started with it sounds.
    sample = owner->currentSample();
    source(sourceNote) = float(n.key) / 127.0f;
    source(sourceVelocity) = float(n.velocity) / 127.0f;
    owner->lastNote = n.key;
    updateModulation(true);
    const float rate = owner->getSampleRate();
    for (int32_t i = 0; i < 3; ++i)
        envelopes[i].restart(owner->buildEnvelopeSettings(*this, i),
                             i == 0 ? rate : rate / float(controlPeriod));
    for (int32_t i = 0; i < 2; ++i)
        lfos[i].restart(owner->lfoStart(i));
}

void GranularSynth::Voice::release(const TarnNoteOn& off)
{
    gate = false;
    for (VoiceEnvelope& e : envelopes)
        e.noteOff();
}

void GranularSynth::Voice::fastRelease()
{
    gate = false;
    envelopes[0].fastRelease(int64_t(0.05f * owner->getSampleRate()));
}

void GranularSynth::Voice::updateModulation(bool noteStart)
{
    const GranularSynth& e = *owner;
    source(sourceModWheel) = e.modWheel;
    source(sourcePitchWheel) = (e.bendRaw + 1.0f) * 0.5f;
    source(sourceExpression) = e.expression;
    e.updateRandomSources(*this, noteStart);
    if (noteStart)
    {
        source(sourceEnv1) = source(sourceEnv2) = source(sourceEnv3) = 0.0f;
    }
    else
    {
        const float rate = e.getSampleRate();
        for (int32_t i = 0; i < 3; ++i)
            envelopes[i].applySettings(e.buildEnvelopeSettings(*this, i), i == 0 ? rate : rate / float(controlPeriod));
        source(sourceEnv2) = envelopes[1].tick();
        source(sourceEnv3) = envelopes[2].tick();
        // The amplitude envelope's linear position, not its shaped output.
        source(sourceEnv1) = envelopes[0].value;
    }
    source(sourceLfo1) = lfos[0].tick();
    source(sourceLfo2) = lfos[1].tick();
    for (int32_t n = 0; n < slotCount; ++n)
        amount(n) = modulated(pModulationAmountBase + n, e.valueOf(pModulationAmountBase + n));
    applyModulationMatrix(*this, e.modSlots);
}

bool GranularSynth::Voice::render(float* left, float* right, int64_t frames)
{
    return gate;
}
} // namespace Duzar::Ruzave::Granular
