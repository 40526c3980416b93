/*
 * Turns normalised drum parameter values into the gains, coefficients, times and mode flags held
 * in settings. There is one setter per sound section, and each switches on a row number, applies
 * that row's curve and writes the result. Rows with a range or option list of their own go through
 * the parameter table's type, while the rest use formulas written in place. Some results depend on
 * two rows, so a setter may call itself for the dependent row with the value stored in values,
 * which must therefore be current. Decays and envelope speeds have sampleRate or samplePeriod
 * baked in, so a change of rate means applying those rows again.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** Per-sample decay factor e^(−k·e^(c·(1 − x)) / rate). */
float decayFactor(float k, float c, float x, float rate)
{
    // The result is a multiplier just below 1, and a larger x brings it closer to 1, giving a
    // longer decay. The time constant is 1 / (k·e^(c·(1 − x))) seconds whatever the rate: with k
    // 0.3 and c 5.5, x = 0.1 gives about 24 ms and x = 0.9 about 1.9 s.
    return std::exp(-k * std::exp(c * (1.0f - x)) / rate);
}

/** One-pole coefficient 1 − e^(−T·e^(c − 9.21·x)), worked in double. */
float envelopeCoefficient(double c, double x, float period)
{
    // Since 9.21 is close to ln(10000), x from 0 to 1 slows the envelope by a factor of about ten
    // thousand. With c = 8.16 the speed falls from roughly 3500 to 0.35 per second. At the slow
    // end the exponential differs from 1 by only a few millionths, and the subtraction would lose
    // most of its digits in float.
    return float(1.0 - std::exp(-double(period) * std::exp(c - 9.21 * x)));
}

/** The value of v under the row's own type. */
float typeValue(int32_t row, float v)
{
    // The row indexes the table directly with no range check, so callers must pass a valid row.
    return DrumSynth::parameterTable()[row].type->normalisedToValue(v);
}

// Same lookup as typeValue, but for rows whose type is a list of choices; the result is the index
// of the choice.
int32_t optionIndex(int32_t row, float v)
{
    return DrumSynth::parameterTable()[row].type->normalisedToIndex(v);
}

/** The pitch sweep coefficient of the kicks from their speed value and sweep exponent. */
float pitchSpeedCoefficient(float v, float exponent, float period)
{
    // The curve 1 − (1 − 0.42v)² runs from 0 to about 0.66 and flattens slightly towards the top.
    const float shaped = 1.0f - 0.42f * v;
    // A higher exponent stretches the position by up to 1.7 at exponent 2, which makes the
    // coefficient smaller and the sweep slower. This is why a change of exponent has to recompute
    // the speed row.
    return envelopeCoefficient(8.16, double(((exponent - 1.0f) * 0.7f + 1.0f) * (1.0f - shaped * shaped)),
                               period);
}
} // namespace

// Level-like rows are squared, which gives finer control near zero. Rows without a case leave
// settings untouched.
void DrumSynth::setKickParameter(int32_t row, float v)
{
    KickParams& b = settings->kick;
    switch (row)
    {
    case 18:
        b.level = v * v;
        break;
    case 19:
        settings->kickHold = typeValue(row, v) * 0.001f;
        break;
    case 20:
        // The knob is squeezed into 0.1 to 0.9 of the curve, so neither the shortest nor the
        // longest decay of the formula is reachable.
        settings->kickDecay = decayFactor(0.3f, 5.5f, 0.8f * v + 0.1f, sampleRate);
        break;
    case 21:
        b.click = v;
        break;
    case 22:
        b.frequency = typeValue(row, v);
        break;
    case 23:
        b.startFrequency = typeValue(row, v);
        break;
    case 24:
        b.pitchCoefficient = pitchSpeedCoefficient(v, b.pitchExponent, samplePeriod);
        break;
    case 25:
        b.pitchExponent = v * v + 1.0f;
        // The pitch coefficient was computed with the old exponent, so row 24 is applied again
        // from its stored value. This makes the result the same whichever of the two rows is set
        // last.
        setKickParameter(24, values[24]);
        break;
    case 26:
        b.attack = v * v;
        break;
    case 27:
        b.punch = v * v;
        break;
    case 28:
        b.rumble = 1.8f * v;
        break;
    case 29:
        b.distortion = 0.9f * v;
        break;
    case 30:
        b.distortionMode = v <= 0.5f ? 1 : 0;
        break;
    case 31:
        b.harmonic2Level = v * v;
        break;
    case 32:
        b.harmonicsTrack = v > 0.5f ? 1.0f : 0.0f;
        break;
    case 33:
        b.harmonicDecay = decayFactor(0.3f, 5.5f, 0.7f * v + 0.2f, sampleRate);
        break;
    case 40:
        b.harmonic3Level = v * v;
        break;
    case 41:
        b.rumbleFadeIn = 100.0f * v;
        break;
    case 42:
        b.startDecay = 50.0f * v;
        break;
    default:
        break; // stored only
    }
}

// Follows the same scheme as setKickParameter, with the exponent row 263 re-applying the speed row
// 262.
void DrumSynth::setKick9Parameter(int32_t row, float v)
{
    Kick9Params& b = settings->kick9;
    switch (row)
    {
    case 255:
        b.level = v * v;
        break;
    case 256:
        b.bodyLevel = v * v;
        break;
    case 257:
        settings->kick9Hold = typeValue(row, v) * 0.001f;
        // The top one percent of the knob also sets a separate sustain flag; the hold time is
        // still written.
        settings->kick9Sustain = v > 0.99f;
        break;
    case 258:
        settings->kick9Decay = decayFactor(0.3f, 5.5f, 0.8f * v + 0.1f, sampleRate);
        break;
    case 259:
        b.frequency = typeValue(row, v);
        break;
    case 260:
        b.postSaturationKnee = v;
        break;
    case 261:
        b.startFrequency = typeValue(row, v);
        break;
    case 262:
        b.pitchCoefficient = pitchSpeedCoefficient(v, b.pitchExponent, samplePeriod);
        break;
    case 263:
        b.pitchExponent = v * v + 1.0f;
        setKick9Parameter(262, values[262]);
        break;
    case 264:
        b.highLevel = v * v;
        break;
    case 265:
        b.midLevel = v * v;
        break;
    case 266:
    {
        const float w = 2.0f * (v - 0.5f);
        // Both halves meet at 3.5 when v = 0.5, so the gain has no jump: 10 · 0.25 + 1 = 3.5 from
        // below, 0 + 3.5 from above. It ends at 103.5 for v = 1.
        b.saturationGain = v < 0.5f ? 10.0f * v * v + 1.0f : 100.0f * w * w + 3.5f;
        break;
    }
    case 267:
        b.saturationKnee = v;
        break;
    case 268:
        b.noiseLevel = 4.0f * v * v;
        break;
    case 269:
        b.noiseFilterCutoff = v;
        break;
    case 270:
        b.noiseFilterResonance = v;
        break;
    case 271:
    {
        const float u = 1.0f - v;
        b.postSaturationGain = 100.0f * v * v + 1.0f;
        // The level drops as the gain rises, from 1 at v = 0 to 0.6 at v = 1, where the gain is
        // 101.
        b.postSaturationLevel = 1.0f - 0.4f * (1.0f - u * u);
        break;
    }
    case 272:
        b.noiseDecay = decayFactor(0.3f, 10.0f, 0.4f * v, sampleRate);
        break;
    case 273:
        b.attackTime = typeValue(row, v) * 1.0e-6f;
        break;
    case 274:
        b.pulseLevel = 8.0f * v * v;
        break;
    case 275:
        b.pulseDecay = decayFactor(0.3f, 12.0f, 0.8f * v, sampleRate);
        break;
    case 276:
        b.attackFromStartFrequency = v * v;
        break;
    case 277:
        b.startPhase = v;
        break;
    case 278:
        b.alpha = v > 0.5f ? 6.0f * (v - 0.5f) + 1.0f : 2.0f * v;
        // Two straight lines meeting at 1 in the middle: 0 to 1 over the lower half, 1 to 4 over
        // the upper.
        break;
    case 279:
        // A factor of exactly 1 means no decay at all, which the formula itself can't produce.
        b.alphaDecay = v > 0.99f ? 1.0f : decayFactor(0.3f, 7.0f, v, sampleRate);
        break;
    case 280:
        // "80old" none, "808" attack shape A, "909" nine mode with shape B, "90old" nine mode only.
        b.nineMode = v > 0.5f ? 1 : 0;
        // Four evenly spaced choices lie at 0, 1/3, 2/3 and 1, so this window catches only the
        // second and the next one only the third.
        b.attackShapeA = v > 0.2f && v < 0.4f ? 1 : 0;
        b.attackShapeB = v > 0.6f && v < 0.8f ? 1 : 0;
        break;
    case 281:
        b.postSaturationBalance = 1.0f - v;
        break;
    default:
        break;
    }
}

// Serves both modal slots. The row is always given in the first group's numbering and m selects
// the slot, so the second slot also uses the first group's types for its rows. Only reads from
// values need the group offset added.
void DrumSynth::setModalParameter(int32_t m, int32_t row, float v)
{
    ModalParams& b = settings->modal[m];
    SwappableDescriptor& frequencyRow = m == 0 ? modal1FrequencyDescriptor : modal2FrequencyDescriptor;
    const int32_t shift = m * secondGroupOffset;
    switch (row)
    {
    case 46:
        b.level = 0.5f * v * v;
        break;
    case 47:
        b.frequency = frequencyRow.get()->type->normalisedToValue(v);
        break;
    case 48:
        // The switch swaps the descriptor that row 47 is converted with, so the same stored knob
        // position now means another frequency and must be converted again.
        frequencyRow.choose(v > 0.5f);
        setModalParameter(m, 47, values[47 + shift]);
        break;
    case 49:
        settings->modalDecay[m] = decayFactor(0.3f, 5.5f, 0.8f * v + 0.1f, sampleRate);
        break;
    case 51:
        // Up to 0.9 the knob sets the attack alone; above that the attack stays at 0.0009 and a
        // fade-in grows from 0 to 0.05. The threshold sits a hair above 0.9 so that a rounded 0.9
        // still counts as no fade-in.
        if (v < 0.90001f)
        {
            b.attackTime = 0.001f * v;
            b.fadeInTime = 0.0f;
        }
        else
        {
            b.attackTime = 0.0009f;
            b.fadeInTime = 0.5f * (v - 0.9f);
        }
        break;
    case 52:
        b.spike = 31.0f * v * v + 1.0f;
        // Partly offsets the spike gain: at v = 1 the spike is 32 and this is 1/16, so their
        // product only doubles instead of growing 32 times.
        b.spikeCompensation = 1.0f / (15.0f * v * v + 1.0f);
        break;
    case 53:
        b.spikeDecay = envelopeCoefficient(8.16, 0.6 * double(v), samplePeriod);
        break;
    case 54:
        b.harmonicLevel = v * v;
        break;
    case 55:
        b.harmonicDecay = decayFactor(0.3f, 5.5f, 0.6f * v, sampleRate);
        break;
    case 56:
        b.harmonicHigh = 0.5f * (1.0f - v * v) + 0.5f;
        break;
    case 57:
        b.harmonicWidth = v;
        break;
    case 58:
        b.spectrum = optionIndex(row, v);
        break;
    case 59:
        // The position is reversed so that turning up means faster. The formula never reaches
        // zero, so the bottom of the range is set to 0 explicitly.
        b.harmonizeSpeed = v < 0.01f ? 0.0f : envelopeCoefficient(8.16, 1.0 - double(v), samplePeriod);
        break;
    case 60:
        b.pitchStart = 7.0f * v + 1.0f;
        break;
    case 61:
        b.pitchDecay = envelopeCoefficient(8.16, 0.65 * double(v), samplePeriod);
        break;
    case 62:
        b.fm1Amount = 4.0f * v;
        break;
    case 63:
        b.fm1Frequency = typeValue(row, v);
        break;
    case 64:
        b.fm1Shape = v;
        break;
    case 65:
        b.fm1Decay = decayFactor(0.3f, 5.5f, v, sampleRate);
        break;
    case 66:
        b.fm1PitchTrack = v > 0.5f ? 1.0f : 0.0f;
        break;
    case 67:
        b.fm2Amount = 4.0f * v;
        break;
    case 68:
        b.fm2Frequency = typeValue(row, v);
        break;
    case 69:
        b.fm2Shape = v;
        break;
    case 70:
        b.fm2Decay = decayFactor(0.3f, 5.5f, v, sampleRate);
        break;
    case 71:
        b.fm2PitchTrack = v > 0.5f ? 1 : 0;
        break;
    case 72:
        b.fm2ToFm1 = v > 0.5f ? 1 : 0;
        break;
    case 73:
        b.distortion = 2.0f * v;
        break;
    case 74:
        b.distortionDecay = decayFactor(0.3f, 5.5f, v, sampleRate);
        break;
    case 75:
        settings->modalHold[m] = typeValue(row, v) * 0.001f;
        break;
    default:
        break; // "MKtRelease" and the reserved rows are stored only
    }
}

// Numbered like the modal setter: row belongs to the first group, g selects the slot, and shift is
// needed only to read values.
void DrumSynth::setGrainNoiseParameter(int32_t g, int32_t row, float v)
{
    GrainNoiseParams& b = settings->grain[g];
    const int32_t shift = g * secondGroupOffset;
    switch (row)
    {
    case 81:
        b.level = 0.5f * v * v;
        break;
    case 82:
        b.width = v;
        break;
    case 83:
        settings->grainHold[g] = typeValue(row, v) * 0.001f;
        break;
    case 84:
        settings->grainDecay[g] = decayFactor(1.0f, 5.5f, v, sampleRate);
        break;
    case 86:
        b.midFrequency = b.midFrequency2 = 0.6f * v + 0.3f;
        break;
    case 87:
        b.bandwidth = v;
        b.lowBandEdge = 0.6f * v + 0.3f;
        b.halfBand = 0.65f * v + 0.15f;
        break;
    case 88:
        b.resonance = 0.9f * v;
        break;
    case 89:
        b.filterEnvelopeSpeed = 0.8f * v;
        break;
    case 90:
        b.filterEnvelopeDepth = 3.5f * v;
        break;
    case 91:
        // Below 0.05 the larger constant makes the coefficient's speed about 1.65 times higher, so
        // there is a deliberate step at that point.
        b.grainSmooth = envelopeCoefficient(v < 0.05f ? 9.1 : 8.6, 0.6 * double(v), samplePeriod);
        break;
    case 92:
        b.grainDecay = v;
        break;
    case 93:
        b.grainRate = typeValue(row, v);
        break;
    case 94:
        b.grainRateVariation = v;
        break;
    case 95:
        b.grainRateEnvelopeDepth = 100.0f * v * v;
        // One knob drives two settings. The count runs from 1 to 10, with 10 reached only at v =
        // 1; v = 0.5 gives 4 + 1 = 5.
        b.grainCount = int32_t(9.0f * v) + 1;
        break;
    case 96:
        b.grainRateEnvelopeDecay = envelopeCoefficient(8.16, 0.7 * double(v) + 0.15, samplePeriod);
        b.grainDecayStep = 0.3f * v;
        break;
    case 97:
        b.density = v;
        break;
    case 98:
        b.densityEnvelopeDepth = 0.5f * v;
        break;
    case 99:
        b.densityDecay = decayFactor(0.3f, 8.0f, 0.65f * v + 0.35f, sampleRate);
        break;
    case 100:
        // Runs from 0.25 through 1 at the centre to 4, so the two ends are reciprocal.
        b.tune = v > 0.5f ? 6.0f * (v - 0.5f) + 1.0f : 1.0f - 1.5f * (0.5f - v);
        break;
    case 101:
        b.antiBoostGain = 600.0f - 599.0f * v;
        break;
    case 103:
        // The knob is bipolar. Turning down from the centre adds a spike, up to 32 at v = 0, and
        // turning up adds a fade-in instead; at the centre both are neutral.
        if (v < 0.5f)
        {
            const float w = 2.0f * (0.5f - v);
            const float cube = w * w * w;
            b.spike = 31.0f * cube + 1.0f;
            b.spikeCompensation = 1.0f / (15.0f * cube + 1.0f);
            b.fadeInTime = 0.0f;
        }
        else
        {
            const float w = 2.0f * (v - 0.5f);
            b.spike = 1.0f;
            b.spikeCompensation = 1.0f;
            // The fade-in climbs gently to 32 at w = 0.8, then steeply to 132 at w = 1, without a
            // jump between the pieces.
            b.fadeInTime = w > 0.8f ? 500.0f * (w - 0.8f) + 32.0f : 40.0f * w;
        }
        // The spike decay depends on which half row 103 is in. Row 104 reads that from values
        // rather than from v, so the new value must be stored before this setter runs.
        setGrainNoiseParameter(g, 104, values[104 + shift]);
        break;
    case 104:
        b.spikeDecay = values[103 + shift] < 0.5f
                           ? envelopeCoefficient(8.16, 0.4 * double(v) + 0.15, samplePeriod)
                           : 1.0f;
        break;
    case 105:
        settings->grainSpectrum[g] = optionIndex(row, v);
        break;
    case 106:
        b.start = typeValue(row, v);
        break;
    case 107:
        b.filterType = optionIndex(row, v);
        break;
    case 108:
        b.tweakLevel = 4.0f * v * v;
        break;
    case 109:
        b.grainMode = optionIndex(row, v);
        break;
    default:
        break; // "MGnRelease" and "MGnUnused" are stored only
    }
}

// Here too the row uses the first layer's numbering and l selects the layer; no row of this
// section depends on another, so values is not read.
void DrumSynth::setSampleLayerParameter(int32_t l, int32_t row, float v)
{
    SampleLayerParams& b = settings->layer[l];
    switch (row)
    {
    case 176:
        // Seven cymbal samples exist although the list offers sixteen choices.
        settings->layerSample[l] = std::clamp(optionIndex(row, v), 0, cymbalCount - 1);
        break;
    case 177:
        // Runs from 0.5 through 1 at the centre to 2.
        b.tune = v > 0.5f ? 2.0f * (v - 0.5f) + 1.0f : v + 0.5f;
        break;
    case 178:
        b.level = 16.0f * v * v;
        break;
    case 179:
        b.fadeIn = typeValue(row, v);
        break;
    case 180:
        b.spike = 31.0f * v * v + 1.0f;
        b.spikeCompensation = 1.0f / (15.0f * v * v + 1.0f);
        break;
    case 181:
        b.spikeDecay = envelopeCoefficient(8.16, 0.6 * double(v), samplePeriod);
        break;
    case 182:
        settings->layerHold[l] = typeValue(row, v) * 0.001f;
        break;
    case 183:
        settings->layerDecay[l] = decayFactor(1.0f, 5.5f, v, sampleRate);
        // The same knob also gives a linear decay, falling from 1 to 0 in v + 0.01 seconds. The
        // added 0.01 keeps the divisor above zero at v = 0.
        settings->layerLinearStep[l] = 1.0f / ((v + 0.01f) * sampleRate);
        break;
    case 184:
        settings->layerHoldDecay[l] = decayFactor(1.0f, 5.5f, 0.8f * v + 0.2f, sampleRate);
        break;
    case 185:
        b.clipBias = v;
        break;
    case 186:
        b.width = v;
        break;
    case 187:
        b.filterFrequency = 1.1f * v;
        b.filterFrequencyRaw = v;
        break;
    case 188:
        b.filterResonance = v;
        break;
    case 189:
        b.levelTweak = 4.0f * v * v;
        break;
    case 190:
        // Truncation gives 0, 1 or 2. The factor is 2.9 rather than 3 so that v = 1 yields 2 and
        // not a fourth mode.
        b.clip = int32_t(2.9f * v);
        break;
    case 191:
        b.clipLowPassFrequency = v;
        break;
    case 192:
    {
        // "24db LIN-DEC" is the 24 dB slope with the layer's linear decay instead of a mode.
        const int32_t mode = optionIndex(row, v);
        settings->layerLinearDecay[l] = mode == 3;
        b.clipLowPassMode = mode == 3 ? 0 : mode;
        break;
    }
    case 193:
        b.clipLowPassResonance = v;
        break;
    default:
        break;
    }
}

// There is a single resonator, so rows are used as they are, without a slot or offset.
void DrumSynth::setResonatorParameter(int32_t row, float v)
{
    ResonatorParams& b = settings->resonator;
    switch (row)
    {
    case 233:
        b.frequency1 = typeValue(row, v);
        // The second and third frequencies are stored as products with the first, so both are
        // rebuilt from their stored ratios whenever the first changes.
        setResonatorParameter(234, values[234]);
        setResonatorParameter(235, values[235]);
        break;
    case 234:
        b.frequency2 = b.frequency1 * typeValue(row, v);
        break;
    case 235:
        b.frequency3 = b.frequency1 * typeValue(row, v);
        break;
    case 236:
        b.attack = 0.001f * v;
        break;
    case 237:
        b.level1 = v * v;
        break;
    case 238:
        b.level2 = v * v;
        break;
    case 239:
        b.level3 = v * v;
        break;
    case 240:
        b.decay1 = decayFactor(1.0f, 7.0f, v, sampleRate);
        break;
    case 241:
        b.decay2 = decayFactor(1.0f, 7.0f, v, sampleRate);
        break;
    case 242:
        b.decay3 = decayFactor(1.0f, 7.0f, v, sampleRate);
        break;
    case 243:
        b.clip = 10000.0f * v * v * v + 1.0f;
        break;
    case 244:
        b.lowPass = v;
        break;
    case 245:
        // Negative because it is added to fall in a straight line over 10v³ + 0.0001 seconds:
        // about 1.25 s at v = 0.5 and 10 s at v = 1. The small constant avoids dividing by zero.
        settings->resonatorLinearStep = -1.0f / ((10.0f * v * v * v + 0.0001f) * sampleRate);
        break;
    case 246:
        b.highPass = v;
        break;
    case 247:
        b.noise = v;
        break;
    case 248:
        // A step of 1 completes the fade in a single sample; otherwise it lasts 0.05v² + 0.0001
        // seconds, about 50 ms at most.
        b.fadeInStep = v < 0.001f ? 1.0f : 1.0f / ((0.05f * v * v + 0.0001f) * sampleRate);
        break;
    case 249:
        b.flam = 0.05f * v;
        break;
    case 250:
        // Halving a frequency lowers it by one octave.
        b.octaveFactor = v > 0.5f ? 0.5f : 1.0f;
        break;
    default:
        break;
    }
}
} // namespace Duzar::Ruzave
