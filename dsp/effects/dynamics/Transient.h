#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/effects/eq/ResonantFilter.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A level-independent transient shaper. A fast and a slow follower of a high-passed envelope
    find the attack phase of each note, a slow and a fast follower of a second envelope the
    sustain phase; the signal is raised or lowered in each phase by the Attack and Sustain
    amounts. An optional hard limit keeps the output within full scale. */
class Transient : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        attack,
        attackLength,
        sustain,
        output,
        limit,
        fastEnv,
        slowEnv,
        smooth,
        hpFilterCutoff,
        curve,
        sustainHPFilterCutoff,
    };
    static constexpr int64_t visibleParameterCount = 5;
    static constexpr int64_t parameterCount = 11;

    Transient(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Transient() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** "rmet", "lmet" (reduction holds) and "imtl", "imtr", "omtl", "omtr" (peaks), 4 bytes each. */
    const void* getProperty(uint32_t code, size_t* size) override;

    /** The sustain key's high-pass frequency as a fraction of the sample rate. */
    float getSustainFilterCutoff() const { return sustainFilterCutoff; }
    const ResonantFilter& getSustainFilter() const { return sustainFilter; }

    static const vqParameterDescriptor* parameterTable();

private:
    float timeCoefficient(float y) const;

    float attackAmount = 0.0f;
    float sustainValue = 0.5f;
    float smoothedSustain = 0.5f;
    float sustainFastCoefficient = 1.0f;
    float sustainSlowCoefficient = 1.0f;
    float envelopeRelease = 1.0f;
    float attackFastCoefficient = 1.0f;
    float attackSlowCoefficient = 1.0f;
    bool attackReduces = false;
    float sustainFast = 1e-8f;
    float sustainSlow = 1e-8f;
    float attackEnvelope = 1.0f;
    float sustainEnvelope = 1.0f;
    float outputGain = 1.0f;
    float smoothedOutputGain = 1.0f;
    float attackFast = 1e-8f;
    float attackSlow = 1e-8f;
    bool limitOn = true;
    ResonantFilter attackFilter;
    ResonantFilter sustainFilter;
    float attackFilterCutoff = 0.0f;
    float sustainFilterCutoff = 0.0f;
    float curveValue = 0.415f;
    float gainHold = 1.0f;
    float inputPeak[2] = {};
    float outputPeak[2] = {};
    Dynamics::MeterReadout meter;
    float limiterHold = 1.0f;
};
} // namespace Duzar::Ruzave
