#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A state-variable filter block: one set of coefficients shared by eight independent stages. A
    plain value type held by its owner (no allocation, no virtual calls): the owner picks a mode,
    sets cutoff and resonance at block rate, and steps each stage it uses once per sample. */
class ResonantFilter
{
public:
    /** The modes the owners select; the coefficient law also tells bandLowPass apart. */
    enum Mode : int32_t
    {
        oversampledLowPass = 0,
        lowPass = 1,
        bandLowPass = 2,
        highPass = 6,
    };

    static constexpr int32_t stageCount = 8;

    /** One independent set of filter states. */
    struct Stage
    {
        float previousInput = 0.0f;
        float low = 0.0f;
        float band = 0.0f;
        float post = 0.0f;
        float smoothLow = 0.0f;
        float smoothBand = 0.0f;
    };

    /** The state of reset(); the coefficients are zero until setFrequencyAndResonance. */
    ResonantFilter();

    /** Low-pass mode, every stage state cleared and the limiter's energy at rest; the
        coefficients stay as they are. */
    void reset();

    /** Selects the state that the stages output; nothing when the mode is already set. */
    void setMode(int32_t newMode);

    /** cutoff: frequency divided by the sample rate; resonance: 0 (none) … 1, held to that range.
        Recomputes the coefficients and, at high resonance, follows the stage energy to keep the
        filter from running away. */
    void setFrequencyAndResonance(float cutoff, float resonance);

    /** One sample through a stage (0 … 7) in high-pass mode; returns the stage's output, twice
        the passband level (owners take half of it). */
    float processHighPass(int32_t stage, float x)
    {
        Stage& s = stages[stage & (stageCount - 1)];
        const float u = x + s.previousInput;
        const float hp = u - s.low - damping * s.band;
        integrate(s, u);
        s.post = postKeep * s.post + postFeed * hp;
        s.previousInput = x + 1e-8f;
        return outputOf(s);
    }

    /** One output sample of a stage in oversampled low-pass mode from the owner's two half-step
        inputs; returns the stage's output, twice the passband level. */
    float processLowPassOversampled(int32_t stage, float xa, float xb)
    {
        Stage& s = stages[stage & (stageCount - 1)];
        const float c = postCoefficient;
        const float lowBefore = s.low;
        integrate(s, xa + s.previousInput);
        s.smoothBand += c * (lowBefore - s.smoothLow - s.smoothBand);
        s.smoothLow += c * s.smoothBand;
        const float lowHalfway = s.low;
        integrate(s, xb + (xa + 1e-8f));
        s.previousInput = xb + 1e-8f;
        s.smoothBand += c * (lowHalfway - s.smoothLow - s.smoothBand);
        s.smoothLow += c * s.smoothBand;
        return outputOf(s);
    }

    int32_t getMode() const { return mode; }
    float getEnergy() const { return energy; }
    /** f: the band integrator's coefficient. */
    float getCutoffCoefficient() const { return cutoffCoefficient; }
    /** f2: the low integrator's coefficient. */
    float getLowCoefficient() const { return lowCoefficient; }
    /** q. */
    float getDamping() const { return damping; }
    /** c = min(f, 1). */
    float getPostCoefficient() const { return postCoefficient; }
    const Stage& getStage(int32_t stage) const { return stages[stage & (stageCount - 1)]; }
    /** A stage's states, writable for an owner that loads them. */
    Stage& getStage(int32_t stage) { return stages[stage & (stageCount - 1)]; }

private:
    int32_t mode = lowPass;
    float energy = 1e-8f;
    float cutoffCoefficient = 0.0f;
    float lowCoefficient = 0.0f;
    float damping = 0.0f;
    float postCoefficient = 0.0f;
    /** The two integrators for an input sum u: hp = u − low − q·band, band += f·hp,
        low += f2·band, expanded so that each new state is two products of the old ones and
        the input. Written out step by step, every sample would wait on six dependent
        operations; this way on three. */
    void integrate(Stage& s, float u) const
    {
        const float band = bandFromBand * s.band + (cutoffCoefficient * u - cutoffCoefficient * s.low);
        s.low = (lowFromLow * s.low + lowFromInput * u) + lowFromBand * s.band;
        s.band = band;
    }

    // Products of the four coefficients that the expanded steps use.
    float bandFromBand = 1.0f; ///< 1 − f·q
    float lowFromLow = 1.0f;   ///< 1 − f2·f
    float lowFromBand = 0.0f;  ///< f2·(1 − f·q)
    float lowFromInput = 0.0f; ///< f2·f
    float postKeep = -0.9f;    ///< c − 0.9
    float postFeed = 1.9f;     ///< 1.9 − c

    /** The state that every stage outputs, chosen by the mode. */
    enum class Output : int32_t
    {
        low,
        smoothLow,
        post,
    };
    float outputOf(const Stage& s) const
    {
        return output == Output::post ? s.post : output == Output::low ? s.low : s.smoothLow;
    }

    Output output = Output::low;
    Stage stages[stageCount];
};
} // namespace Duzar::Ruzave
