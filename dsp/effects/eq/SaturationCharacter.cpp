/*
 * Turns a response, a character, a drive and a sample rate into the values that the distortion
 * section's per-sample code runs on. applyCharacter sets up what depends on character and rate
 * alone, and updateGains adds what follows the drive. Both write the bias fields: Bit Crush gets
 * its biases from updateGains, the other characters from applyCharacter. The one-pole designs
 * serve the character filters and the cores' own high-passes.
 */
#include "dsp/effects/eq/SaturationCharacter.h"

#include <algorithm>
#include <limits>

namespace Duzar::Ruzave
{
namespace
{
constexpr float halfPi = 1.5707964f;

// Weights of the loop input and the four stage outputs; each row is a sum of binomial terms of
// the one-pole low-pass, so a high-pass of order n is (1 − LP)^n and so on.
constexpr float responseMixes[SaturationResponse::count][5] = {
    {0, 0, 0, 0, 1},   {0, 0, 0, 1, 0},   {0, 0, 1, 0, 0},    {0, 1, 0, 0, 0},        {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},  {0, 1, -2, 1, 0},  {0, 1, -3, 3, -1},  {1, -4, 6, -4, 1},      {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},  {1, -1, 0, 0, 0},  {1, -2, 2, 0, 0},   {1, -3, 5, -4, 2},      {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},  {1, -3, 4, -2, 0}, {0, 2, -6, 8, -4},  {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0}, {0, 1, -3, 6, -4}, {1, -4, 9, -10, 4},
};

struct CharacterRow
{
    bool setsBias;
    float biasTarget;
    bool masked;
    float highPassHz;
    float lowPassHz;
    bool startsSmoothing;
};

constexpr CharacterRow characterRows[SaturationCharacter::count] = {
    {true, -0.2f, false, 300.0f, 700.0f, true},  // Resample: the saturation path is muted
    {false, 0.0f, true, 80.0f, 16000.0f, false}, // Bit Crush: biases come with the drive
    {true, 0.0f, true, 40.0f, 16000.0f, true},   // Rectify
    {true, 0.0f, true, 80.0f, 16000.0f, true},   // Hard Clip
    {true, -0.05f, true, 120.0f, 8000.0f, true}, // Distort
    {true, -0.2f, true, 300.0f, 700.0f, true},   // Overdrive
};

// The bilinear pole, equal to (1 − tan θ)/(1 + tan θ): θ = 0 gives 1, π/4 gives 0 and π/2 gives
// −1, so θ must stay between the ends for a stable filter.
float coefficientOf(float theta)
{
    const float c = std::cos(theta), s = std::sin(theta);
    return (c - s) / (c + s);
}
} // namespace

// The position is the row in responseMixes: HP2_LP1 is index 6, and its row 0, 1, −2, 1, 0 is
// LP·(1 − LP)² multiplied out.
const char* const SaturationResponse::optionList = "LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|"
                                                   "BR2|BR4|BR2_LP1|BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|"
                                                   "AP3|AP3_LP1|HP1_AP3";

const char* const SaturationCharacter::optionList = "Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive";

void SaturationResponse::mixOf(int32_t index, float (&m)[5])
{
    for (int32_t i = 0; i < 5; ++i)
        m[i] = index >= 0 && index < count ? responseMixes[index][i] : 0.0f;
}

float SaturationOnePole::guardedCoefficient(float w)
{
    const float theta = double(w) < 0.0002 ? 0.00031415926f : w * halfPi;
    return coefficientOf(theta);
}

float SaturationOnePole::boundedCoefficient(float w)
{
    if (double(w) < 0.0002) w = 0.0002f;
    // 1.5692255 is 0.999·π/2. The bound does come into play: 16000 Hz at a rate of 22050 Hz asks
    // for w = 1.45, which would put the pole outside the unit circle.
    const float theta = double(w) > 0.999 ? 1.5692255f : w * halfPi;
    return coefficientOf(theta);
}

void SaturationOnePole::designGuardedHighPass(float w)
{
    coefficient = guardedCoefficient(w);
    // Gives a gain of 1 at half the sample rate, where x − x₋₁ is twice the input.
    gain = (1.0f + coefficient) * 0.5f;
}

void SaturationOnePole::designBoundedHighPass(float w)
{
    coefficient = boundedCoefficient(w);
    gain = (1.0f + coefficient) * 0.5f;
}

void SaturationOnePole::designBoundedLowPass(float w)
{
    coefficient = boundedCoefficient(w);
    gain = (1.0f - coefficient) * 0.5f;
}

void SaturationCharacter::applyCharacter(int32_t character, float inverseSampleRate, bool clearFilters)
{
    const CharacterRow& row = characterRows[character >= 0 && character < count ? character : count - 1];
    if (row.setsBias)
    {
        biasTarget1 = row.biasTarget;
        biasTarget2 = 0.0f;
        // Leaving Bit Crush: a bias of a million would take hours to glide back.
        if (std::fabs(bias1) > 1.0f)
        {
            // Testing bias1 is enough, as Bit Crush keeps bias2 at −bias1.
            bias1 = biasTarget1;
            bias2 = 0.0f;
        }
    }
    // All ones pass the scaled signal unchanged; zero wipes it out, leaving bias1 alone to enter
    // the saturator.
    bitMask = row.masked ? std::numeric_limits<uint32_t>::max() : 0u;
    highPass.designBoundedHighPass(2.0f * row.highPassHz * inverseSampleRate);
    lowPass.designBoundedLowPass(2.0f * row.lowPassHz * inverseSampleRate);
    if (row.startsSmoothing) smoothingBiases = true;
    if (clearFilters)
    {
        highPass.clear();
        lowPass.clear();
    }
}

float SaturationCharacter::resampleIncrement(float drive, float inverseSampleRate)
{
    // Both laws give 3600 Hz over the sample rate at drive 0.1, so they join without a jump. The
    // cap at 1 is needed because holdAndMix takes at most 1 off the phase per sample; a larger
    // increment would let the phase grow without end.
    if (drive > 0.1f) return std::max((1.0f - drive) * inverseSampleRate * 4000.0f, 4e-6f);
    return std::min((1.0f - drive) * inverseSampleRate * ((1.0f - 10.0f * drive) * 40000.0f + 4000.0f), 1.0f);
}

void SaturationCharacter::updateGains(int32_t character, float drive, float baseInputGain,
                                      float inverseSampleRate)
{
    const float d = drive;
    directGain = 1.0f;
    heldGain = 0.0f;
    holdIncrement = 0.0f;
    rectifier = 0.0f;
    switch (character)
    {
    case 0:
        inputGain = baseInputGain;
        dryFeed = 4.0f;
        preGain = 0.0f;
        directGain = 0.0f;
        heldGain = 1.0f;
        holdIncrement = resampleIncrement(d, inverseSampleRate);
        break;
    case 1:
    {
        inputGain = baseInputGain;
        dryFeed = 0.0f;
        preGain = 1.0f;
        directGain = 10.0f;
        // At drive 1 the bias is 1050000, where floats lie 0.125 apart, so the signal comes back
        // in steps of 0.125; at drive 0.5 it is 262500 and the steps are 0.03125.
        const float b = 1050000.0f * d * d;
        biasTarget1 = bias1 = b;
        biasTarget2 = bias2 = -b;
        break;
    }
    case 2:
        inputGain = baseInputGain;
        dryFeed = 4.0f * (1.0f - d);
        preGain = 0.0f;
        rectifier = 8.0f * d;
        break;
    case 3:
        inputGain = baseInputGain * (1.0f + 0.4f * d);
        dryFeed = 4.0f - 4.0f * d;
        preGain = 500.0f * d * d * d * d;
        break;
    case 4:
        inputGain = baseInputGain * (1.0f + d);
        dryFeed = 4.0f - 3.5f * d;
        preGain = 100.0f * d * d;
        break;
    case 5:
        inputGain = baseInputGain * (1.0f + d);
        dryFeed = 4.0f - 2.5f * d;
        preGain = 100.0f * d * d;
        break;
    default:
        directGain = 0.0f;
        break;
    }
}
} // namespace Duzar::Ruzave
