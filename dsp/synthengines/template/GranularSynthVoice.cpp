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
    owner->updateRandomSources(*this, true);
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

bool GranularSynth::Voice::render(float* left, float* right, int64_t frames)
{
    return gate;
}
} // namespace Duzar::Ruzave::Granular
