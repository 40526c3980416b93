#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A tube-style saturator with pre-emphasis: each channel's highs are lifted fourfold above a
    corner set by Saturation, driven with a fixed bias into a clamped fifth-order polynomial,
    freed of the DC the bias makes, and taken back down by a matching partial low-pass. Drive
    and Headroom set the drive gain and an output gain that compensates it. */
class TubeDrive : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        drive,
        headroom,
        saturation,
        output,
    };
    static constexpr int64_t parameterCount = 4;

    /** The saturator's output for a silent input: the DC blocker starts there, so nothing thumps. */
    static constexpr float restValue = -0.21891f;

    TubeDrive(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TubeDrive() override;

    bool prepare(vqStreamInfo* info) override;
    /** Stores only a changed value (no notice for an unchanged one); recomputes in any case. */
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The clamped bias polynomial: a − 0.1025 a³ + 0.002914 a⁵ with |a| held to at most 2. */
    static float shape(float a)
    {
        if (!(std::fabs(a) < 2.0f)) a = std::copysign(2.0f, a);
        const float a2 = a * a;
        return a * (1.0f + a2 * (-0.1025f + 0.002914f * a2));
    }

    float getDriveGainTarget() const { return driveGain.target; }
    float getOutputGainTarget() const { return outputGain.target; }
    float getDcState(int32_t channel) const { return channels[channel & 1].dcState; }
    /** The output compensation of a drive curve value c: 0.15 / c below 0.1, 0.5 − log10 c above. */
    static float compensation(float c);

    static const vqParameterDescriptor* parameterTable();

private:
    struct Smoothed
    {
        float target = 0.0f;
        float value = 0.0f;
    };
    struct Channel
    {
        float emphasisState = 0.0f;
        float dcState = restValue;
        float deEmphasisState = 0.0f;
    };

    void settle();

    float headroomGain = 0.0f;
    float headroomInverse = 0.0f;
    Smoothed driveGain;
    Smoothed outputGain;
    Smoothed emphasisCoefficient;
    Smoothed deEmphasisCoefficient;
    float dcRate = 0.0f;
    Channel channels[2];
};
} // namespace Duzar::Ruzave
