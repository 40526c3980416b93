#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The filter responses both saturation filter cores offer: weights of the loop input (m[0]) and
    of the four stage outputs (m[1] … m[4]). */
struct SaturationResponse
{
    static constexpr int32_t count = 23;
    /** "LP4|LP3|…|HP1_AP3", in index order. */
    static const char* const optionList;

    /** The weights of a response; an index outside 0 … count − 1 gives all zeros (silence). */
    static void mixOf(int32_t index, float (&m)[5]);
};

/** A one-pole section of the bilinear family: a high-pass runs y = g·(x − x₋₁) + a·y₋₁, a
    low-pass y = g·(x + x₋₁) + a·y₋₁. */
struct SaturationOnePole
{
    float gain = 0.0f;
    float coefficient = 0.0f;
    float previousInput = 0.0f;
    float state = 0.0f;

    float highPass(float x)
    {
        state = gain * (x - previousInput) + coefficient * state;
        previousInput = x;
        return state;
    }
    float lowPass(float x)
    {
        state = gain * (x + previousInput) + coefficient * state;
        previousInput = x;
        return state;
    }
    void clear() { previousInput = state = 0.0f; }

    /** w is the frequency over half the sample rate. The low-end guard keeps a tiny w from
        giving a pole at 1; only that end is guarded. */
    void designGuardedHighPass(float w);
    /** Both ends bounded, so the character filters stay usable at any rate. */
    void designBoundedHighPass(float w);
    void designBoundedLowPass(float w);

    /** The pole of the guarded design. */
    static float guardedCoefficient(float w);
    /** The pole of the bounded design. */
    static float boundedCoefficient(float w);
};

/** The distortion section both cores put behind their filter: a biased, optionally bit-masked
    saturator with a rectifier, two character filters, and a sample-and-hold. The characters are
    Resample, Bit Crush, Rectify, Hard Clip, Distort and Overdrive (indices 0 … 5). */
struct SaturationCharacter
{
    static constexpr int32_t count = 6;
    /** "Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive". */
    static const char* const optionList;

    float inputGain = 0.0f;
    float dryFeed = 0.0f;
    float preGain = 0.0f;
    float rectifier = 0.0f;
    float directGain = 0.0f;
    float heldGain = 0.0f;
    float holdIncrement = 0.0f;
    float holdPhase = 0.0f;
    float heldValue = 0.0f;
    float biasTarget1 = 0.0f;
    float biasTarget2 = 0.0f;
    float bias1 = 0.0f;
    float bias2 = 0.0f;
    bool smoothingBiases = false;
    uint32_t bitMask = 0;
    SaturationOnePole lowPass{0.0475355f, 0.9049290f};
    SaturationOnePole highPass{0.9790727f, 0.9581454f};

    /** Biases, bit mask and character filters of a character (any index outside 0 … 5 acts as
        Overdrive). The filters' states are cleared only when asked. */
    void applyCharacter(int32_t character, float inverseSampleRate, bool clearFilters);
    /** The gains of a character at drive 0 … 1 on the owner's base input gain; an index outside
        0 … 5 silences both output paths. */
    void updateGains(int32_t character, float drive, float baseInputGain, float inverseSampleRate);

    /** The hold increment of Resample, in held samples per output sample. */
    static float resampleIncrement(float drive, float inverseSampleRate);

    /** One step of the bias glide; both biases snap once within snap of their targets. */
    void smoothBiases(float snap)
    {
        if (!smoothingBiases) return;
        bias1 += (biasTarget1 - bias1) * 1e-4f;
        bias2 += (biasTarget2 - bias2) * 1e-4f;
        if (std::fabs(biasTarget1 - bias1) < snap && std::fabs(biasTarget2 - bias2) < snap)
        {
            bias1 = biasTarget1;
            bias2 = biasTarget2;
            smoothingBiases = false;
        }
    }

    /** The saturator on the low-passed signal l: 2·clamp(w, −1, 1) through a cubic. Bit
        crushing lives in the masked variant: adding −B then B rounds to the float spacing
        near B. */
    template <bool Masked> float saturate(float l) const
    {
        float w = l * preGain + bias2;
        if constexpr (Masked) w = std::bit_cast<float>(std::bit_cast<uint32_t>(w) & bitMask);
        w += bias1;
        // The magnitude form holds w to ±1 without a branch; a driven signal crosses the limits
        // too often for a predictable one.
        const float c2 = std::fabs(w + 1.0f) - std::fabs(w - 1.0f);
        return 0.015f * c2 * (12.0f - c2 * c2);
    }

    /** Saturation plus rectifier through the character high-pass. */
    template <bool Masked> float shape(float l)
    {
        return highPass.highPass(std::fabs(l * rectifier) + saturate<Masked>(l));
    }

    /** Advances the sample-and-hold and returns the direct and held paths mixed. */
    float holdAndMix(float o)
    {
        holdPhase += holdIncrement;
        if (holdPhase >= 0.5f)
        {
            holdPhase -= 1.0f;
            heldValue = o;
        }
        return o * directGain + heldValue * heldGain;
    }

    static float flushed(float v) { return std::fabs(v) < 1e-18f ? 0.0f : v; }
};
} // namespace Duzar::Ruzave
