/*
 * Runs the stereo input through a low cut and a width matrix, derives early reflections and a tail
 * from that one feed, blends them, and applies a high cut and a second width matrix before the dry
 * signal joins. setParameter() turns the controls into ramp targets, coefficients and settings of
 * the two networks, which process() then works with. prepare() has to come first, as it sizes the
 * buffers: a block longer than they are comes out as silence. A clear command is only noted, and
 * process() carries it out at its next call.
 */
#include "dsp/effects/reverbs/StereoReverb.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/reverbs/FullyWetCommand.h"
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp lowCutType("Hz", "%.0f", 1.0f, 1000.0f);
const vqParameterTypeSquared delayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const StereoReverb::vqParameterTypeW2RevT timeType;
const vqParameterTypeExp freqHighType("Hz", nullptr, 2000.0f, 20000.0f);
const vqParameterTypeExp freqLowType("Hz", nullptr, 20.0f, 2000.0f);
const vqParameterTypeString
    roomType("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small "
             "Studio|Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|Opera "
             "House|Vintage 1|Vintage 2",
             -1);

// "PTCC" writes the default of "Mix" here, so the table is not constant.
vqParameterDescriptor table[] = {
    {"LowCut", "Low Cut", &lowCutType, nullptr, 0, 0, 0.0f, 0},
    {"PreDelay", "Pre-Delay", &delayType, nullptr, 1, 0, 0.0f, 0},
    {"ERGain", "ER/Tail Mix", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"RoomSize", "Room Size", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"RTimeMain", "Time", &timeType, nullptr, 4, 0, 0.5f, 0},
    {"RTimeHigh", "Time High", &biPercentType, nullptr, 5, 0, 0.5f, 0},
    {"RTFreqHigh", "Freq High", &freqHighType, nullptr, 6, 0, 0.5f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequencyTabled, nullptr, 7, 0, 0.75f, 0},
    {"Mix", "Mix", &percentType, nullptr, 8, 0, 0.5f, 0},
    {"InWidth", "Input Width", &biPercentType, nullptr, 9, 0, 0.5f, 0},
    {"ERType", "ER Type", &roomType, nullptr, 10, 0, 0.0f, 2},
    {"ERSpread", "ER Length", &percentType, nullptr, 11, 0, 1.0f, 0},
    {"ReverbDelay", "Reverb Delay", &delayType, nullptr, 12, 0, 0.0f, 0},
    {"Density", "Density", &percentType, nullptr, 13, 0, 1.0f, 0},
    {"Ambience", "Ambience", &percentType, nullptr, 14, 0, 0.0f, 0},
    {"RTimeLow", "Time Low", &biPercentType, nullptr, 15, 0, 0.5f, 0},
    {"RTFreqLow", "Freq Low", &freqLowType, nullptr, 16, 0, 0.5f, 0},
    {"OutWidth", "Output Width", &biPercentType, nullptr, 17, 0, 0.5f, 0},
};

// Share of the remaining gap the low cut frequency closes at each update. Updates come about every
// millisecond, so the cutoff follows its target with a time constant near 100 ms.
constexpr float lowCutSmoothing = 0.01f;
} // namespace

// ---- time type --------------------------------------------------------------------------------

StereoReverb::vqParameterTypeW2RevT::vqParameterTypeW2RevT()
    : vqParameterTypeFloat("%.1f", "s", 0.45f, 144.0f)
{
}

void StereoReverb::vqParameterTypeW2RevT::valueToText(char* text, size_t size, float x) const
{
    // The law is (0.45 + x) / (1 − x) seconds: 0.45 at x = 0, 1.9 at x = 0.5 and 144 at x = 0.99.
    // Beyond that it runs towards a division by zero at x = 1, so the text becomes +inf.
    if (double(x) > 0.99)
    {
        ParameterText::copy(text, size, "+inf");
        return;
    }
    ParameterText::formatNumber(text, size, format, (0.45 + double(x)) / (1.0 - double(x)), false);
}

float StereoReverb::vqParameterTypeW2RevT::textToNormalised(const char* text, float current) const
{
    float v = 0.0f;
    if (!ParameterText::readFloat(text, v)) return current;
    // The negated comparison also sends a NaN to 0. Above 144 s the result is 1, the +inf end; in
    // between, the law of valueToText() is solved for x, so 1.9 gives 1.45 / 2.9 = 0.5.
    if (!(v >= 0.45f)) return 0.0f;
    if (v > 144.0f) return 1.0f;
    return (v - 0.45f) / (v + 1.0f);
}

// ---- laws -------------------------------------------------------------------------------------

float StereoReverb::mixCurve(float a)
{
    return ambienceGain(a);
}

StereoReverb::WidthMatrix StereoReverb::widthLaw(float x)
{
    // The two entries add up to s, the gain of what both channels share; their difference is the
    // gain of what sets the channels apart. At x = 0 they are about 0.51 and 0.49, nearly mono; at
    // 0.5 about 0.87 and 0.00, nearly plain stereo; at 1 about 1.19 and −0.60, which widens the
    // image.
    const float y = x - 0.49558f * (x - x * x * x);
    const float a = (1.460112f * y + 0.539888f) * 0.5f;
    const float b = 1.0f - a;
    const float s = 1.0f - 0.40440202f * y;
    return {s * (1.0f - mixCurve(a) + mixCurve(b)), s * (mixCurve(a) - mixCurve(b))};
}

const vqParameterDescriptor* StereoReverb::descriptors()
{
    return table;
}

// ---- life -------------------------------------------------------------------------------------

StereoReverb::StereoReverb(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

StereoReverb::~StereoReverb() = default;

bool StereoReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The buffers only grow, so a later prepare with smaller blocks keeps them, and one without
    // info leaves their size as it was.
    if (info != nullptr && int64_t(info->blockSize) > allocatedBlockSize)
    {
        allocatedBlockSize = info->blockSize;
        const size_t n = size_t(allocatedBlockSize) + 1;
        for (auto* buffer : {&tailLeft, &tailRight, &reflectionsLeft, &reflectionsRight})
        {
            *buffer = std::make_unique<float[]>(n);
            std::fill(buffer->get(), buffer->get() + n, 0.0f);
        }
    }
    earlyReflections.setSampleRate(false, sampleRate);
    core.setSampleRate(sampleRate);

    earlyReflections.setLive(false);
    core.setLive(false);
    // The controls are applied after the rate is known, since setParameter() scales frequencies by
    // inverseSampleRate, and before blend.land(), which needs the targets set here.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    earlyReflections.setLive(true);
    core.setLive(true);

    blend.land();
    lowCut.reset();
    lowCut.setMode(ResonantFilter::highPass);
    lowCutCurrent = lowCutTarget;
    const float streamRate = info != nullptr ? info->sampleRate : sampleRate;
    // About one millisecond in samples, 44 at 44100 Hz, and at least 1. The countdown starts at 1
    // so that the first sample processed gives the reset filter its frequency.
    lowCutInterval = std::max(int32_t(streamRate * 0.001f + 0.5f), 1);
    lowCutCountdown = 1;
    return true;
}

void StereoReverb::setParameter(int64_t index, float x)
{
    vqDSP::setParameter(index, x);
    if (!isParameterIndex(index)) return;
    x = values[index];
    switch (index)
    {
    case lowCutParameter:
        // Close to the bottom of its range the control sets a cutoff of 0 instead of the type's
        // lowest frequency.
        lowCutTarget = x < 0.001f ? 0.0f : lowCutType.normalisedToValue(x) * inverseSampleRate;
        break;
    case preDelay:
        earlyReflections.setPredelay(x * x);
        break;
    case erGain:
        blend.setReflectionShare(x);
        break;
    case roomSize:
        core.setRoomSize(x);
        break;
    case timeMain:
        core.setTime(x);
        break;
    case timeHigh:
        core.setTimeHigh(x);
        break;
    case freqHigh:
        core.setFreqHigh(2.0f * freqHighType.normalisedToValue(x) * inverseSampleRate);
        break;
    case highCutParameter:
    {
        double normalised = 2.0 * double(sharedParameterTypes().highFrequencyTabled.normalisedToValue(x)) *
                            double(inverseSampleRate);
        // The cutoff as a fraction of half the sample rate is held between 0.0004 and 0.999. At 1
        // the coefficient would reach −1, and the filter's memory would no longer decay.
        if (normalised < 0.0004) normalised = 0.0004;
        const float angle = normalised > 0.999 ? 1.5692255f : float(normalised) * float(M_PI) * 0.5f;
        const float c = std::cos(angle), s = std::sin(angle);
        // A first-order low-pass with gain 1 at 0 Hz, since twice the gain equals 1 − coefficient.
        // A cutoff at a quarter of the sample rate gives c = s, so coefficient 0 and gain 0.5: the
        // mean of two neighbouring samples.
        highCutCoefficient = (c - s) / (c + s);
        highCutGain = (1.0f - highCutCoefficient) * 0.5f;
        break;
    }
    case mix:
        blend.setMix(x);
        break;
    case inWidth:
        inputWidth = widthLaw(x);
        break;
    case erType:
        earlyReflections.setType(roomType.normalisedToIndex(x));
        break;
    case erSpread:
        earlyReflections.setLength(x);
        break;
    case reverbDelay:
        earlyReflections.setTailDelay(x * x);
        break;
    case density:
        core.setDensity(x);
        break;
    case ambience:
        core.setAmbience(x);
        break;
    case timeLow:
        core.setTimeLow(x);
        break;
    case freqLow:
        core.setFreqLow(2.0f * freqLowType.normalisedToValue(x) * inverseSampleRate);
        break;
    case outWidth:
        outputWidth = widthLaw(x);
        break;
    default:
        break;
    }
}

bool StereoReverb::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == clearCommand)
    {
        clearRequested = true;
        return true;
    }
    if (takeFullyWetCommand(code, *this, table[mix], mix)) return true;
    if (code == fourCharCode("Tnzz"))
    {
        // Caps what the core runs with but leaves values alone, so the next setParameter() for
        // such a control, or a prepare, brings the stored setting back. Settings at or below their
        // cap are not touched.
        if (values[timeMain] > 0.7f) core.setTime(0.7f);
        if (values[timeLow] > 0.5f) core.setTimeLow(0.5f);
        if (values[timeHigh] > 0.5f) core.setTimeHigh(0.5f);
        return true;
    }
    return false;
}

void StereoReverb::clearState()
{
    earlyReflections.clear();
    core.clear();
    const size_t n = size_t(allocatedBlockSize) + 1;
    // A clear may arrive before the buffers have been allocated, hence the null test.
    for (auto* buffer : {&tailLeft, &tailRight, &reflectionsLeft, &reflectionsRight})
        if (*buffer) std::fill(buffer->get(), buffer->get() + n, 0.0f);
    highCutInput[0] = highCutInput[1] = highCutOutput[0] = highCutOutput[1] = 0.0f;
    clearRequested = false;
}

// ---- audio ------------------------------------------------------------------------------------

int64_t StereoReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    // Comes before the silence test, so a clear takes effect even in a block that is then skipped.
    if (clearRequested) clearState();

    const bool inputSilent = (flagWord & flagInputSilent) != 0;
    const bool fading = !earlyReflections.isIdle() || !core.isIdle();
    if (!SilenceProtocol::blockRuns(flagWord, fading, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) return 0;

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (frames > allocatedBlockSize)
    {
        // Longer than the buffers: silence, state untouched.
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
    }
    else
    {
        const float* inL = inputs[0] + offset;
        const float* inR = inputs[1] + offset;
        float* tL = tailLeft.get();
        float* tR = tailRight.get();
        float* eL = reflectionsLeft.get();
        float* eR = reflectionsRight.get();
        const int32_t n = int32_t(frames);

        const float inDiagonal = inputWidth.diagonal, inOff = inputWidth.offDiagonal;
        for (int32_t i = 0; i < n; ++i)
        {
            // The countdown carries over from block to block, so the pace of the glide does not
            // depend on the block size.
            if (--lowCutCountdown <= 0)
            {
                lowCutCountdown = lowCutInterval;
                lowCutCurrent += (lowCutTarget - lowCutCurrent) * lowCutSmoothing;
                lowCut.setFrequencyAndResonance(lowCutCurrent, 0.0f);
            }
            const float l = 0.5f * lowCut.processHighPass(0, inL[i]);
            const float r = 0.5f * lowCut.processHighPass(1, inR[i]);
            tL[i] = inDiagonal * l + inOff * r;
            tR[i] = inOff * l + inDiagonal * r;
        }

        // The order matters: core.process() replaces the feed in tL and tR with the tail, so the
        // reflections have to take it first.
        earlyReflections.process(tL, tR, eL, eR, n);
        core.process(tL, tR, n);

        const float reflectionsStep = ReverbBlend::stepOf(blend.reflections, rampStep);
        const float tailStep = ReverbBlend::stepOf(blend.tail, rampStep);
        if (earlyReflections.isPatternActive())
        {
            float er = blend.reflections.current, tail = blend.tail.current;
            for (int32_t i = 0; i < n; ++i)
            {
                er += reflectionsStep;
                tail += tailStep;
                tL[i] = tail * tL[i] + er * eL[i];
                tR[i] = tail * tR[i] + er * eR[i];
            }
            blend.reflections.current = er;
            blend.tail.current = tail;
        }
        else
        {
            float tail = blend.tail.current;
            for (int32_t i = 0; i < n; ++i)
            {
                tail += tailStep;
                tL[i] *= tail;
                tR[i] *= tail;
            }
            blend.tail.current = tail;
            // With no pattern active the reflections are left out of the sum and their gain is not
            // heard, so it can land at once. A pattern that becomes active later starts at the set
            // level.
            blend.reflections.current = blend.reflections.target;
        }

        const float dryStep = ReverbBlend::stepOf(blend.dry, rampStep);
        const float wetStep = ReverbBlend::stepOf(blend.wet, rampStep);
        float dry = blend.dry.current, wet = blend.wet.current;
        const float a = highCutCoefficient, g = highCutGain;
        float xl = highCutInput[0], xr = highCutInput[1];
        float yl = highCutOutput[0], yr = highCutOutput[1];
        const float outDiagonal = outputWidth.diagonal, outOff = outputWidth.offDiagonal;
        for (int32_t i = 0; i < n; ++i)
        {
            yl = a * yl + g * (tL[i] + xl);
            xl = tL[i];
            yr = a * yr + g * (tR[i] + xr);
            xr = tR[i];
            const float wl = outDiagonal * yl + outOff * yr;
            const float wr = outOff * yl + outDiagonal * yr;
            // Both inputs are read before either output is written, so the outputs may share the
            // inputs' buffers. The dry part bypasses both cuts and both width matrices.
            const float dl = inL[i], dr = inR[i];
            outL[i] = dl * dry + wl * wet;
            outR[i] = dr * dry + wr * wet;
            dry += dryStep;
            wet += wetStep;
        }
        // Keep states out of the denormal range once the tail has died away.
        highCutInput[0] = xl;
        highCutInput[1] = xr;
        highCutOutput[0] = std::fabs(yl) < 1e-15f ? 0.0f : yl;
        highCutOutput[1] = std::fabs(yr) < 1e-15f ? 0.0f : yr;
        blend.dry.current = dry;
        blend.wet.current = wet;
    }

    // While the input is silent but the output still sounds, the countdown starts over from its
    // full length, so a long decay is not cut off in the middle.
    if (inputSilent && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
