#pragma once

#include "dsp/synthengines/voiceuser/TarnSynth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The head of a voice of a DetuneShapeSubSynth: the generic voice state, then the detune the
    voice took at its last refresh and the cell the "Detune" route writes. */
struct DetuneVoiceHead
{
    TarnSynthVoice common;
    float detuneBase;
    /** Reset to the base before every control step; every custom route code writes it. */
    float detuneCell;
};

/** A generic part with three rows of its own before the generic ones – "Detune", "Shape" and
    "Sub" – one hidden row after them, and a "Detune" matrix destination (code 19). The engines
    that share this frame put a DetuneVoiceHead at the start of their voice state. */
class DetuneShapeSubSynth : public TarnSynth
{
public:
    static constexpr int32_t visible = 3;
    static constexpr int32_t total = 196;
    /** The one hidden row, after the generic part's own. */
    static constexpr int32_t hiddenIndex = 195;

    /** hiddenRow: the descriptor of the hidden row (its index is set here). */
    DetuneShapeSubSynth(vqDSP_Parent* parent, vqStreamInfo* info, const vqParameterDescriptor& hiddenRow);

    void setParameter(int64_t index, float value) override;
    /** The generic part's prepare, then every visible row applied again. */
    bool prepare(vqStreamInfo* info) override;
    const vqParameterType* getModParameterType(int32_t a) const override;
    float* getCustomModDestination(TarnSynthVoice* voice, int32_t code) override;

    float getDetune() const { return detune; }
    float getShape() const { return shape; }
    /** The square of "Sub". */
    float getSubLevel() const { return subLevel; }
    static DetuneVoiceHead* detuneHead(TarnVoice* voice) { return voice->engineState<DetuneVoiceHead>(); }

protected:
    /** One voice's block as the generic part runs it: its start delay (false, nothing rendered,
        while the delay outlasts the block; a delay that ends inside it starts the voice there),
        its refresh, and its control steps, each followed by afterTick(); run(begin, end)
        renders the samples from one step up to the next. */
    template <class AfterTick, class Run>
    bool runControlSteps(TarnVoice* voice, int32_t frames, AfterTick&& afterTick, Run&& run)
    {
        DetuneVoiceHead* v = detuneHead(voice);
        TarnSynthVoice* s = &v->common;
        int32_t start = 0;
        if (s->delaySamples > 0)
        {
            if (s->delaySamples >= frames)
            {
                s->delaySamples -= frames;
                return false;
            }
            start = s->delaySamples;
            s->delaySamples = 0;
        }
        if (s->versionSeen != getVersion())
        {
            refreshVoice(s);
            v->detuneBase = detune;
        }
        for (int32_t i = start; i < frames;)
        {
            if (--s->controlCountdown <= 0)
            {
                s->controlCountdown = s->controlPeriod;
                v->detuneCell = v->detuneBase;
                controlTick(s);
                afterTick();
            }
            const int32_t count = std::max(std::min(s->controlCountdown, frames - i), 1);
            s->controlCountdown -= count - 1;
            run(i, i + count);
            i += count;
        }
        return true;
    }

    float detune = 0.5f, shape = 0.0f, subLevel = 0.0f;
};
} // namespace Duzar::Ruzave
