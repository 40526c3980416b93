/*
 * Runs a five-channel reverb whose stages share one set of path buffers. Each block is spread from
 * the inputs onto five paths, turned into a delayed tail feed plus separate early reflections, run
 * through the tail, blended back into the paths, then high cut, widened and mixed with the dry
 * input. Parameters are stored raw and clamped only on their way to a stage, so prepare can replay
 * them all for a new sample rate. A command can cap the decay times without touching the stored
 * values, and the next parameter change lifts that cap.
 */
#include "dsp/effects/reverbs/SurroundReverb.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/foundation/DampingFilter.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
// Built in this order: the time type, the room list, then the two band frequency types.
const SurroundReverb::vqParameterTypeW5RevT timeType;
// The position in this list is passed unchanged to the early reflections as their type: 0, "Off",
// turns them off, and the fifteen names after it select rooms 1 to 15. Reordering the names would
// change which room each one plays.
const vqParameterTypeString roomType("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small "
                                     "Studio|Large Studio|Scoring Stage|Philharmonic|Concert Hall|Large "
                                     "Church|Opera|Stage|Small Church",
                                     -1);
const vqParameterTypeExp freqLowType("Hz", nullptr, 20.0f, 2000.0f);
const vqParameterTypeExp freqHighType("Hz", nullptr, 2000.0f, 20000.0f);
const vqParameterTypeSquared delayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);

// Rows follow the parameter indices used by setParameter, which prepare walks from 0 to
// parameterCount - 1 when it applies the stored values.
const vqParameterDescriptor table[SurroundReverb::parameterCount] = {
    {"PreDelay", "Pre-Delay", &delayType, nullptr, 0, 0, 0.0f, 0},
    {"ERGain", "ER/Tail Mix", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"RoomSize", "Room Size", &percentType, nullptr, 2, 0, 1.0f, 0},
    {"RTimeMain", "Rev Time", &timeType, nullptr, 3, 0, 0.5f, 0},
    {"RTimeHigh", "Rev Time High", &biPercentType, nullptr, 4, 0, 0.5f, 0},
    {"RTFreqHigh", "Rev Freq High", &freqHighType, nullptr, 5, 0, 0.5f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequencyTabled, nullptr, 6, 0, 0.75f, 0},
    {"Mix", "Mix", &percentType, nullptr, 7, 0, 0.5f, 0},
    {"InWidth", "Input Width", &biPercentType, nullptr, 8, 0, 0.5f, 0},
    {"ERType", "ER Type", &roomType, nullptr, 9, 0, 0.0f, 0},
    {"ERSpread", "ER Length", &percentType, nullptr, 10, 0, 1.0f, 0},
    {"ReverbDelay", "Reverb Delay", &delayType, nullptr, 11, 0, 0.0f, 0},
    {"Density", "Density", &percentType, nullptr, 12, 0, 1.0f, 0},
    {"Ambience", "Ambience", &percentType, nullptr, 13, 0, 0.0f, 0},
    {"RTimeLow", "Rev Time Low", &biPercentType, nullptr, 14, 0, 0.5f, 0},
    {"RTFreqLow", "Rev Freq Low", &freqLowType, nullptr, 15, 0, 0.5f, 0},
    {"OutWidth", "Output Width", &biPercentType, nullptr, 16, 0, 0.5f, 0},
};

// Stored values are kept as the host sent them; what they drive is held to 0 … 1 (NaN as 0).
float unit(float x)
{
    // Both tests are written as "inside the range" comparisons, which NaN fails, so it drops
    // through to 0. For example, 1.3 gives 1 and -0.2 gives 0.
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

constexpr int64_t bitSurroundPair = 0x100000;
constexpr int64_t bitCentre = 0x200000;
constexpr int pathCount = SurroundEarlyReflections::pathCount;
} // namespace

// ---- laws -------------------------------------------------------------------------------------

void SurroundOnePoleBank::setLowpass(float x)
{
    a = dampingWarp(x);
    // Together with the sum of the present and previous input in writeOutputs, this b gives a
    // steady signal unit gain, since 2b / (1 - a) = 1. With a = 0.5, b is 0.25, and a constant 1
    // settles at 0.5 + 0.25 * 2 = 1.
    b = (1.0f - a) * 0.5f;
}

void SurroundOnePoleBank::setHighpass(float x)
{
    a = dampingWarp(x);
    // The factor (1 + a) / 2 gives unit gain at the Nyquist frequency in a section fed with the
    // difference of the present and previous input, not with their sum as in the low-pass.
    b = (1.0f + a) * 0.5f;
}

float SurroundReverb::mixCurve(float u)
{
    return ambienceGain(u);
}

// Gives the three weights that spreadInputs applies: a path's own channel, its two neighbours and
// the sum of all five. At 0 each path gets the plain average (common 0.2), at 0.5 just its own
// channel, and at 1 half of each neighbour. Throughout, direct + 2 * cross + 5 * common stays 1,
// so a signal equal on all channels keeps its level at every width. At 0.25, that is 0.5 + 0 + 5 *
// 0.1.
SurroundReverb::InputMatrix SurroundReverb::inputMatrixFor(float x)
{
    if (x < 0.5f) return {2.0f * x, 0.0f, 0.2f * (1.0f - 2.0f * x)};
    return {2.0f - 2.0f * x, 0.5f * (2.0f * x - 1.0f), 0.0f};
}

SurroundReverb::OutputMatrix SurroundReverb::outputMatrixFor(float x)
{
    // The same width law as the stereo reverb's, applied to each side pair and each front/rear pair.
    const StereoReverb::WidthMatrix m = StereoReverb::widthLaw(x);
    // The scale falls as the width grows, from 1.4125 (about +3 dB) at 0 through 1.0602 at the
    // middle to 0.7079 (about -3 dB) at 1. It acts on the four side channels; writeOutputs leaves
    // the centre without it.
    return {m.diagonal, m.offDiagonal, 1.4125f - 0.7046f * x};
}

const vqParameterDescriptor* SurroundReverb::descriptors()
{
    return table;
}

// ---- life -------------------------------------------------------------------------------------

SurroundReverb::SurroundReverb(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

SurroundReverb::~SurroundReverb() = default;

bool SurroundReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Buffers only ever grow: a smaller block size, or no stream info, keeps the existing arrays.
    // process compares each block with maximumBlockSize before it uses them.
    if (info != nullptr && int64_t(info->blockSize) > maximumBlockSize)
    {
        maximumBlockSize = info->blockSize;
        const size_t n = size_t(maximumBlockSize) + 1;
        for (int k = 0; k < pathCount; ++k)
        {
            paths[k] = std::make_unique<float[]>(n);
            reflections[k] = std::make_unique<float[]>(n);
            std::fill(paths[k].get(), paths[k].get() + n, 0.0f);
            std::fill(reflections[k].get(), reflections[k].get() + n, 0.0f);
        }
    }
    earlyReflections.setSampleRate(sampleRate);
    tail.setSampleRate(sampleRate);

    // With live off, the replayed settings take effect at once instead of waiting for a fade. The
    // replay is needed because the crossover and high cut coefficients depend on the sample rate.
    // It must follow the setSampleRate calls, which reset the reflections to no room and no
    // delays.
    earlyReflections.setLive(false);
    tail.setLive(false);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    earlyReflections.setLive(true);
    tail.setLive(true);

    // Comes after the replay, which has just set the blend's mix and reflection share.
    blend.land();
    return true;
}

// Stores the value first, then drives the matching stage with its clamped copy. An index outside
// the table goes no further than the base class call, so it neither lifts the decay cap nor
// indexes the values array here.
void SurroundReverb::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    if (decayLimited)
    {
        // Any change lifts the limit of "Tnzz": the stored decays come back.
        decayLimited = false;
        // The new value is already stored by now, so if the change is itself a decay time, this
        // restores the new setting and not the old one.
        tail.setDecay(unit(values[timeMain]));
        tail.setDecayLow(unit(values[timeLow]));
        tail.setDecayHigh(unit(values[timeHigh]));
    }
    const float x = unit(values[index]);
    switch (index)
    {
    case preDelay:
        // Squaring matches the squared scale on which the delay is displayed and gives finer
        // control of short delays: a control of 0.5 gives 0.25 of the full range, about 62 ms. The
        // reverb delay below works the same way.
        earlyReflections.setPreDelay(x * x);
        break;
    case erGain:
        blend.setReflectionShare(x);
        break;
    case roomSize:
        tail.setSize(x);
        break;
    case timeMain:
        tail.setDecay(x);
        break;
    case timeHigh:
        tail.setDecayHigh(x);
        break;
    case freqHigh:
        // Twice the frequency over the sample rate expresses it as a fraction of Nyquist: 6000 Hz
        // at 48000 Hz gives 0.25. The high cut and the low crossover use the same form.
        tail.setHighCrossover(2.0f * freqHighType.normalisedToValue(x) * inverseSampleRate);
        break;
    case highCut:
        highCutBank.setLowpass(2.0f * sharedParameterTypes().highFrequencyTabled.normalisedToValue(x) *
                               inverseSampleRate);
        break;
    case mix:
        blend.setMix(x);
        break;
    case inWidth:
        inputMatrix = inputMatrixFor(x);
        break;
    case erType:
        earlyReflections.setType(roomType.normalisedToIndex(x));
        break;
    case erSpread:
        earlyReflections.setLength(x);
        break;
    case reverbDelay:
        earlyReflections.setReverbDelay(x * x);
        break;
    case density:
        tail.setDensity(x);
        break;
    case ambience:
        tail.setAmbience(x);
        break;
    case timeLow:
        tail.setDecayLow(x);
        break;
    case freqLow:
        tail.setLowCrossover(2.0f * freqLowType.normalisedToValue(x) * inverseSampleRate);
        break;
    case outWidth:
        outputMatrix = outputMatrixFor(x);
        break;
    default:
        break;
    }
}

bool SurroundReverb::handleCommand(uint32_t code, int64_t, void*)
{
    if (code != fourCharCode("Tnzz")) return false;
    // Holds the tail short while the patch takes no notes; the stored settings return with the
    // next change or prepare.
    if (values[timeMain] > 0.7f) tail.setDecay(0.7f);
    // Each decay is only ever shortened: a stored 0.9 is held at 0.5 here, while a stored 0.3
    // stays as it is. The values array is not changed, which is what lets setParameter bring the
    // settings back.
    if (values[timeLow] > 0.5f) tail.setDecayLow(0.5f);
    if (values[timeHigh] > 0.5f) tail.setDecayHigh(0.5f);
    decayLimited = true;
    return true;
}

// ---- audio ------------------------------------------------------------------------------------

int64_t SurroundReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    // Gives the flag word a local home when the caller passes no flags, so the code below can read
    // and write it without further null checks.
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    const bool inputSilent = (word & flagInputSilent) != 0;
    // A pending change still has to be carried through its fade.
    const bool fading = !earlyReflections.isIdle() || !tail.isIdle();
    // When this says the block need not run, process returns without writing the outputs or
    // advancing the reverb.
    if (!SilenceProtocol::blockRuns(word, fading, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    word |= bitSurroundPair | bitCentre;
    if (frames <= 0 || outputs == nullptr) return 0;

    if (frames > maximumBlockSize)
    {
        // Longer than the path buffers: silence, the reverb left as it was.
        for (int c = 0; c < pathCount; ++c)
            if (outputs[c] != nullptr) std::fill(outputs[c] + offset, outputs[c] + offset + frames, 0.0f);
    }
    else
    {
        const int32_t n = int32_t(frames);
        // The stages work in place on these arrays, so their order is fixed: the path arrays hold
        // the spread input, then the delayed tail feed, then the tail itself, and finally the
        // blend that writeOutputs reads. The reflections need arrays of their own because the tail
        // overwrites the paths before the two are mixed.
        float* pathArrays[pathCount];
        float* reflectionArrays[pathCount];
        for (int k = 0; k < pathCount; ++k)
        {
            pathArrays[k] = paths[k].get();
            reflectionArrays[k] = reflections[k].get();
        }
        spreadInputs(frames, offset, inputs, outputs);
        earlyReflections.process(pathArrays, reflectionArrays, n);
        tail.process(pathArrays[0], pathArrays[1], pathArrays[2], pathArrays[3], pathArrays[4], n);
        blendReflections(n);
        writeOutputs(frames, offset, inputs, outputs);
    }

    // With silent input, output that still sounds refills the countdown, so the tail is given its
    // full length again after each block that can still be heard.
    if (inputSilent && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}

// Fills the path buffers from the host's channels. The host order is L, R, Ls, Rs, C but the paths
// run L, R, C, Ls, Rs, so indices 2 to 4 do not match between the two. The offset applies to the
// host's buffers alone; the path buffers are filled from 0.
void SurroundReverb::spreadInputs(int64_t frames, int64_t offset, const float* const* inputs,
                                  float* const* outputs)
{
    const float direct = inputMatrix.direct, cross = inputMatrix.cross, common = inputMatrix.common;
    float* const y0 = paths[0].get();
    float* const y1 = paths[1].get();
    float* const y2 = paths[2].get();
    float* const y3 = paths[3].get();
    float* const y4 = paths[4].get();
    const int64_t stretch = SurroundChannels::stretchLength(inputs, outputs, pathCount, frames);
    for (int64_t start = 0; start < frames; start += stretch)
    {
        const int64_t length = std::min(stretch, frames - start);
        channels.point(inputs, outputs, pathCount, offset + start);
        const float* const inL = channels.in[0];
        const float* const inR = channels.in[1];
        const float* const inLs = channels.in[2];
        const float* const inRs = channels.in[3];
        const float* const inC = channels.in[4];
        for (int64_t j = 0; j < length; ++j)
        {
            const float l = inL[j], r = inR[j], ls = inLs[j], rs = inRs[j], c = inC[j];
            const float m = (l + r + c + ls + rs) * common;
            // The cross terms treat the speakers as a ring, L, C, R, Rs, Ls and back to L, and
            // each path takes in the two channels next to it. Each channel therefore appears in
            // exactly two cross terms, which keeps the overall sum level as the width changes.
            const float a0 = (c + ls) * cross + l * direct + m;
            const float a1 = (c + rs) * cross + r * direct + m;
            const float a2 = (l + r) * cross + c * direct + m;
            const float a3 = (l + rs) * cross + ls * direct + m;
            const float a4 = (r + ls) * cross + rs * direct + m;
            // Half the sum of all paths is added to half of each one, so the reverb is fed on
            // every path even when a single channel sounds. With a0 = 1 and the rest 0, f is 0.5,
            // y0 becomes 1 and the other four become 0.5.
            const float f = 0.5f * (a0 + a1 + a2 + a3 + a4);
            const int64_t i = start + j;
            y0[i] = 0.5f * a0 + f;
            y1[i] = 0.5f * a1 + f;
            y2[i] = 0.5f * a2 + f;
            y3[i] = 0.5f * a3 + f;
            y4[i] = 0.5f * a4 + f;
        }
    }
}

// Scales the tail in the path buffers and adds the early reflections, leaving the wet signal in
// place for writeOutputs. Both levels move by a fixed step per sample, worked out once per block,
// and are stored at the end so that the next block carries on from there without a jump.
void SurroundReverb::blendReflections(int32_t frames)
{
    const float reflectionsStep = ReverbBlend::stepOf(blend.reflections, rampStep);
    const float tailStep = ReverbBlend::stepOf(blend.tail, rampStep);
    float tailLevel = blend.tail.current;
    if (earlyReflections.isReflectionsOn())
    {
        float er = blend.reflections.current;
        for (int32_t i = 0; i < frames; ++i)
        {
            er += reflectionsStep;
            tailLevel += tailStep;
#pragma GCC unroll 5
            for (int k = 0; k < pathCount; ++k)
                paths[k][i] = tailLevel * paths[k][i] + er * reflections[k][i];
        }
        blend.reflections.current = er;
    }
    else
    {
        // While the reflections are off, their buffers are not written and may hold an earlier
        // block, so this branch must not read them.
        for (int32_t i = 0; i < frames; ++i)
        {
            tailLevel += tailStep;
#pragma GCC unroll 5
            for (int k = 0; k < pathCount; ++k)
                paths[k][i] *= tailLevel;
        }
        // Nothing is heard from the reflections here, so their level can go straight to its target
        // without a ramp.
        blend.reflections.current = blend.reflections.target;
    }
    blend.tail.current = tailLevel;
}

// Applies the high cut to each path, the width matrices and the dry/wet mix, then writes the
// host's outputs. Filter memory and ramp levels are held in locals during the loop and stored back
// at the end; skipping that would restart them from old values in the next block.
void SurroundReverb::writeOutputs(int64_t frames, int64_t offset, const float* const* inputs,
                                  float* const* outputs)
{
    const float dryStep = ReverbBlend::stepOf(blend.dry, rampStep);
    const float wetStep = ReverbBlend::stepOf(blend.wet, rampStep);
    float dry = blend.dry.current, wet = blend.wet.current;
    const float a = highCutBank.a, b = highCutBank.b;
    float x1[pathCount], y1[pathCount];
    std::copy(highCutBank.previousInput, highCutBank.previousInput + pathCount, x1);
    std::copy(highCutBank.output, highCutBank.output + pathCount, y1);
    const float p = outputMatrix.p, q = outputMatrix.q, scale = outputMatrix.scale;
    const float* const wetPaths[pathCount] = {paths[0].get(), paths[1].get(), paths[2].get(), paths[3].get(),
                                              paths[4].get()};

    const int64_t stretch = SurroundChannels::stretchLength(inputs, outputs, pathCount, frames);
    for (int64_t start = 0; start < frames; start += stretch)
    {
        const int64_t length = std::min(stretch, frames - start);
        channels.point(inputs, outputs, pathCount, offset + start);
        for (int64_t j = 0; j < length; ++j)
        {
            const int64_t i = start + j;
            float y[pathCount];
#pragma GCC unroll 5
            for (int k = 0; k < pathCount; ++k)
            {
                const float in = wetPaths[k][i];
                // A first-order low-pass on the present and previous input of each path. The
                // output must be updated before x1 is overwritten, because it still needs the
                // previous sample.
                y1[k] = a * y1[k] + b * (in + x1[k]);
                x1[k] = in;
                y[k] = y1[k];
            }
            // Paths L, R, C, Ls, Rs.
            const float z = p * y[0] + q * y[1];
            const float pp = q * y[0] + p * y[1];
            const float yy = p * y[3] + q * y[4];
            const float mm = q * y[3] + p * y[4];
            const float wetScaled = wet * scale;
            // Read every input before writing: the buffers may be the same.
            const float l = channels.in[0][j], r = channels.in[1][j], ls = channels.in[2][j],
                        rs = channels.in[3][j], c = channels.in[4][j];
            // The width is applied twice: first between left and right within the front pair and
            // the rear pair, then between front and rear on each side. With p = 1 and q = 0, each
            // path goes to its own output, changed only by the levels. The centre, path 2, goes to
            // output 4 and skips both matrices and the scale.
            channels.out[0][j] = l * dry + wetScaled * (p * z + q * yy);
            channels.out[1][j] = r * dry + wetScaled * (p * pp + q * mm);
            channels.out[4][j] = c * dry + wet * y[2];
            channels.out[2][j] = ls * dry + wetScaled * (q * z + p * yy);
            channels.out[3][j] = rs * dry + wetScaled * (q * pp + p * mm);
            dry += dryStep;
            wet += wetStep;
        }
    }
    // Keep the filter out of the denormal range once the tail has died away.
    for (int k = 0; k < pathCount; ++k)
    {
        highCutBank.previousInput[k] = x1[k];
        highCutBank.output[k] = std::fabs(y1[k]) < 1e-15f ? 0.0f : y1[k];
    }
    blend.dry.current = dry;
    blend.wet.current = wet;
}
} // namespace Duzar::Ruzave
