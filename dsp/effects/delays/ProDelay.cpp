/*
 * Runs a stereo delay whose feedback loop holds filters, a soft clipper, limiters and a diffuser.
 * setParameter turns values into targets and coefficients, or marks taps and EQ for a new design
 * that process takes up when a block starts. The first loop in process reads the taps, runs the
 * feedback chain and writes the lines, leaving tap sums and mix gains in scratch buffers; the
 * second applies EQ, modulation, balance, width and output filters. One delay time is split
 * between the main and the pre-diffusion line, so updateTaps sets both offsets together. A prepare
 * with stream information must come first, since it allocates the lines.
 */
#include "dsp/effects/delays/ProDelay.h"

#include "dsp/effects/common/LevelMeter.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const ProDelay::ParameterInfo_PD_DelayTime delayTimeType;
const ProDelay::vqParameterTypeLFORate lfoRateType;
const vqParameterTypeString modeType("Digital|Analog", -1);
const vqParameterTypeString tapModeType("Single|Dual|Cross", -1);
const vqParameterTypeString divisionType(DelayDivisions::proList, -1);
// Shown for Time 2 in cross mode, where updateTaps does not read that parameter.
const vqParameterTypeString noTimeType("-", -1);
const vqParameterTypeString modModeType("Wobble|Chorus|Stereo", -1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeFloat feedbackType("%.0f", "%", 0.0f, 150.0f);
const vqParameterTypeFloat offsetType("%.0f", "ms", 0.0f, 50.0f);
const vqParameterTypeFloat diffSizeType("%.0f", "ms", 0.0f, 100.0f);
const vqParameterTypeFloat eqGainType("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp lowCutType("Hz", nullptr, 20.0f, 6000.0f);
const vqParameterTypeExp highCutType("Hz", nullptr, 200.0f, 20000.0f);
const vqParameterTypeExp resoFreqType("Hz", nullptr, 100.0f, 10000.0f);
const vqParameterTypeExp releaseType("s", nullptr, 0.1f, 20.0f);
const vqParameterTypeExp eqFreqType("Hz", "%.0f", 100.0f, 10000.0f);
const vqParameterTypeExp eqQType(nullptr, "%.1f", 0.3f, 10.0f);
const vqParameterTypeStyleMix balanceMixType("F", "S");

// The rows follow the Parameter enum, since setParameter, values and table[time] use the same
// numbers. The Time row starts with the free time type because Sync defaults to 0.
const vqParameterDescriptor table[ProDelay::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 1.0f, 0},
    {"TapMode", "Tap Mode", &tapModeType, nullptr, 1, 0, 0.0f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"Time", "Time", &delayTimeType, nullptr, 3, 0, 0.44f, 0},
    {"Time2", "Time 2", &offsetType, nullptr, 4, 0, 0.0f, 0},
    {"TapWidth", "Tap Width", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"Feedback", "Feedback", &feedbackType, nullptr, 6, 0, 0.4f, 0},
    {"FdbkHP", "Fdbk HP", &lowCutType, nullptr, 7, 0, 0.0f, 0},
    {"FdbkLP", "Fdbk LP", &highCutType, nullptr, 8, 0, 1.0f, 0},
    {"FdbkFilterReso", "Fdbk Reso", &percentType, nullptr, 9, 0, 0.0f, 0},
    {"FdbkResoFreq", "Fdbk Reso Freq", &resoFreqType, nullptr, 10, 0, 0.5f, 0},
    {"FdbkLFO", "Fdbk Reso LFO", &percentType, nullptr, 11, 0, 0.0f, 0},
    {"FdbkLFORate", "Fdbk Reso LFO Rate", &lfoRateType, nullptr, 12, 0, 0.5f, 0},
    {"FdbkDist", "Fdbk Distort", &percentType, nullptr, 13, 0, 0.0f, 0},
    {"FdbkComp", "Fdbk Limit", &percentType, nullptr, 14, 0, 0.0f, 0},
    {"FdbkResetOn", "Fdbk Auto Clear", &onOffType, nullptr, 15, 0, 0.0f, 0},
    {"FdbkResetThresh", "Fdbk Clear Thresh", &percentType, nullptr, 16, 0, 0.5f, 0},
    {"DiffOn", "Diffusion On", &onOffType, nullptr, 17, 0, 1.0f, 0},
    {"DiffSize", "Diffusion Size", &diffSizeType, nullptr, 18, 0, 0.2f, 0},
    {"DiffDepth", "Diffusion Depth", &percentType, nullptr, 19, 0, 0.0f, 0},
    {"DiffStereo", "Diffusion Stereo", &onOffType, nullptr, 20, 0, 1.0f, 0},
    {"VibratoOn", "Mod On", &onOffType, nullptr, 21, 0, 1.0f, 0},
    {"VibratoMode", "Mod Mode", &modModeType, nullptr, 22, 0, 0.0f, 0},
    {"VibratoDepth", "Mod Depth", &percentType, nullptr, 23, 0, 0.0f, 0},
    {"VibratoBalance", "Mod Fast/Slow", &balanceMixType, nullptr, 24, 0, 0.5f, 0},
    {"EnvRel", "Env Release", &releaseType, nullptr, 25, 0, 0.5f, 0},
    {"EnvMax", "Env Ceiling", &percentType, nullptr, 26, 0, 1.0f, 0},
    {"EnvTimeOn", "Time Mod On", &onOffType, nullptr, 27, 0, 1.0f, 0},
    {"EnvTime", "Env to Rate", &biPercentType, nullptr, 28, 0, 0.5f, 0},
    {"EnvFdbkOn", "Fdbk Mod On", &onOffType, nullptr, 29, 0, 1.0f, 0},
    {"EnvFdbk", "Env to Fdbk", &biPercentType, nullptr, 30, 0, 0.5f, 0},
    {"EnvMixOn", "Mix Mod On", &onOffType, nullptr, 31, 0, 1.0f, 0},
    {"EnvMix", "Env to Mix", &biPercentType, nullptr, 32, 0, 0.5f, 0},
    {"EQOn", "EQ On", &onOffType, nullptr, 33, 0, 1.0f, 0},
    {"EQFreq", "EQ Freq", &eqFreqType, nullptr, 34, 0, 0.5f, 0},
    {"EQQ", "EQ Q", &eqQType, nullptr, 35, 0, 0.2f, 0},
    {"EQGain", "EQ Gain", &eqGainType, nullptr, 36, 0, 0.5f, 0},
    {"HP", "Delay HP", &lowCutType, nullptr, 37, 0, 0.0f, 0},
    {"LP", "Delay LP", &highCutType, nullptr, 38, 0, 1.0f, 0},
    {"Balance", "Delay Balance", &panType, nullptr, 39, 0, 0.5f, 0},
    {"Width", "Delay Width", &percentType, nullptr, 40, 0, 1.0f, 0},
    {"Mix", "Delay Mix", &percentType, nullptr, 41, 0, 0.5f, 0},
};

// Diffuser stage lengths as fractions of the diffusion size; each side adds up to about 2.75,
// the length the pre-diffusion line is read behind, so both paths of the loop agree in time.
constexpr float leftFactors[6] = {0.0173f, 0.13491f, 0.41376f, 0.578f, 0.6566666f, 0.943713f};
// The stages differ from the left set while the total stays nearly equal. At 100 ms and 48 kHz the
// sides add up to about 13173 and 13221 samples, against the 13200 by which the pre-diffusion line
// is read back.
constexpr float rightFactors[6] = {0.1173f, 0.18491f, 0.31376f, 0.538f, 0.6066666f, 0.993713f};

using DelayBlocks::cutCoefficient;
using DelayBlocks::finiteOrZero;
using DelayBlocks::unitRange;

float on(float x)
{
    // Exactly 0.5 counts as off here, whereas Sync counts it as on.
    return x > 0.5f ? 1.0f : 0.0f;
}

/** 2a² with the sign of a, a = (2x − 1) × on: the envelope's modulation amounts. */
float modulationAmount(float x, float onValue)
{
    const float a = (2.0f * x - 1.0f) * onValue;
    // The square keeps small settings gentle and the separate sign keeps the direction: x = 0.75
    // gives 0.5, x = 0.25 gives −0.5, x = 1 gives 2, and the centre or a switched-off section
    // gives 0.
    return 2.0f * a * std::fabs(a);
}

/** A tap offset held to 0 … length − 1, so every read stays inside its line. */
int32_t inLine(int64_t offset, int32_t length)
{
    return int32_t(std::clamp<int64_t>(offset, 0, int64_t(length) - 1));
}

/** Two neighbouring places of a pair of lines behind index, at a position between whole
    samples: the offset's own place and the one before it, weighted by the fraction. */
inline void readGliding(const float* first, const float* second, int32_t length, int32_t index,
                        double position, float& outFirst, float& outSecond)
{
    // Position 10.25 behind index 100 takes place 90 at weight 0.75 and the older place 89 at
    // 0.25. Each index is wrapped once, so the position must not exceed the line's length.
    const int32_t whole = int32_t(position);
    const float fraction = float(position - double(whole));
    int32_t at = index - whole;
    if (at < 0) at += length;
    int32_t before = at - 1;
    if (before < 0) before += length;
    outFirst = first[at] * (1.0f - fraction) + first[before] * fraction;
    outSecond = second[at] * (1.0f - fraction) + second[before] * fraction;
}

float readAt(const float* line, int32_t length, int32_t index, int32_t offset)
{
    // A single wrap is enough only while the offset lies within 0 … length − 1, which inLine
    // ensures for the tap offsets.
    int32_t at = index - offset;
    if (at < 0) at += length;
    return line[at];
}
} // namespace

ProDelay::vqParameterTypeLFORate::vqParameterTypeLFORate() : vqParameterTypeExp("mHz", "%.0f", 10.0f, 5000.0f)
{
}

void ProDelay::vqParameterTypeLFORate::valueToText(char* text, size_t size, float x) const
{
    // The range is held in millihertz and the text changes unit at 1 Hz: 1500 shows as 1.50 and
    // 250 as 250. unitText tests the same limit, so number and unit have to be changed together.
    const float hertz = normalisedToValue(x) * 0.001f;
    if (hertz >= 1.0f)
        ParameterText::format(text, size, "%.2f", double(hertz));
    else
        ParameterText::format(text, size, "%.0f", double(hertz * 1000.0f));
}

void ProDelay::vqParameterTypeLFORate::unitText(char* text, size_t size, float x) const
{
    ParameterText::copy(text, size, normalisedToValue(x) * 0.001f >= 1.0f ? "Hz" : "mHz");
}

const vqParameterDescriptor* ProDelay::parameterTable()
{
    return table;
}

ProDelay::ProDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), timeDescriptor(table[time], &delayTimeType, &divisionType),
      time2Descriptor(table[time2], {&offsetType, &delayTimeType, &divisionType, &noTimeType})
{
    setParameterTable(table, parameterCount, parameterCount);
    // setParameter and process use these three without a null check, so they must exist for as
    // long as the effect does.
    limiterLeft = std::make_unique<Compressor>(this, info);
    limiterRight = std::make_unique<Compressor>(this, info);
    vibrato = std::make_unique<DoubleVibrato>(this, info);
}

ProDelay::~ProDelay()
{
    limiterLeft.reset();
    limiterRight.reset();
    vibrato.reset();
}

bool ProDelay::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != clearCommand) return false;
    // Only a flag is raised here; process empties the lines when its next block starts, so this
    // call does not write to buffers that a running block may be reading. No other data travels
    // with the flag, so relaxed ordering is enough.
    clearRequested.store(true, std::memory_order_relaxed);
    return true;
}

bool ProDelay::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message != nullptr && message[0] == 0xB0 && message[1] == 120)
        clearRequested.store(true, std::memory_order_relaxed);
    return true;
}

const void* ProDelay::getProperty(uint32_t code, size_t* size)
{
    const auto answer = [&](float v) -> const void*
    {
        // The answer lives in one member, so the returned pointer shows the new value after the
        // next successful query. A caller has to copy the number before asking again.
        propertyValue = v;
        if (size != nullptr) *size = sizeof(propertyValue);
        return &propertyValue;
    };
    const auto meter = [&](float& peak)
    {
        const float p = peak;
        // A read halves the stored peak, so the meter falls by about 6 dB per query and its fall
        // speed depends on how often it is asked. Blocks in between can only raise the peak or,
        // once the tail has run out, zero it.
        peak *= 0.5f;
        return answer(levelMeterValue(p));
    };
    if (code == fourCharCode("envF")) return answer(envelope);
    if (code == fourCharCode("omtl")) return meter(meterLeft);
    if (code == fourCharCode("omtr")) return meter(meterRight);
    if (code == fourCharCode("trig"))
    {
        const float value = triggerValue;
        // The value is copied before the countdown, so after a trigger five reads return 1 and the
        // sixth returns 0. That lets several readers or slow polling catch a short event.
        if (triggerReads != 0 && --triggerReads == 0) triggerValue = 0.0f;
        return answer(value);
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

const vqParameterDescriptor* ProDelay::getParameterDescriptor(int64_t index) const
{
    if (index == time) return timeDescriptor.get();
    if (index == time2) return time2Descriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

int32_t ProDelay::getDiffuserDelay(int32_t channel, int32_t stage) const
{
    return (channel == 0 ? diffuserLeft : diffuserRight).getDelay(stage);
}

// Time 2 means something different in each tap mode: an offset of up to 50 ms in single, a second
// delay time or division in dual, nothing in cross. The index passed to choose is the place in the
// list given to the constructor.
void ProDelay::chooseTimeTypes()
{
    timeDescriptor.choose(syncOn);
    if (taps == tapSingle)
        time2Descriptor.choose(0);
    else if (taps == tapDual)
        time2Descriptor.choose(syncOn ? 2 : 1);
    else
        time2Descriptor.choose(3);
}

void ProDelay::designResonance(bool immediate, float frequency)
{
    // Held below the Nyquist frequency: a peak above it would make the section unstable at
    // low rates.
    const float f = std::min(frequency, 0.45f * sampleRate);
    // resonanceGain runs from 1 to 4, and its square root is handed over, the same form as the
    // EQ's peak factor.
    resonance.setPeak(immediate, f, std::sqrt(resonanceGain), 0.8f, 1.0f, sampleRate);
}

void ProDelay::designEq(bool immediate)
{
    const float f = std::min(eqFrequency, 0.45f * sampleRate);
    eq.setPeak(immediate, f, eqPeakFactor, eqQValue, 1.0f, sampleRate);
}

void ProDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    // The value has to be stored before the switch, because several cases read values again, such
    // as an envelope amount that looks up its own on switch.
    vqDSP::setParameter(index, value);
    // Stored as given; what becomes an option, a time or a coefficient is read within 0 … 1.
    const float x = unitRange(value);
    // Parameters may arrive before prepare has set a rate, and the coefficients below divide by
    // it.
    const float sr = rateOrDefault(sampleRate);
    const float inverse = 1.0f / sr;
    switch (index)
    {
    case mode:
        analog = x > 0.5f;
        // A clear is requested because the two modes keep separate read positions, and only those
        // of the active mode's own kind are guaranteed to have followed the taps.
        clearRequested.store(true, std::memory_order_relaxed);
        break;
    case tapMode:
        taps = tapModeType.normalisedToIndex(x);
        chooseTimeTypes();
        // Time and Time 2 are sent again after their types have changed, which also marks the taps
        // for recomputation.
        setAgain(time);
        setAgain(time2);
        clearRequested.store(true, std::memory_order_relaxed);
        break;
    case sync:
        syncOn = x >= 0.5f;
        chooseTimeTypes();
        setAgain(time);
        setAgain(time2);
        break;
    case time:
    case time2:
    case tapWidth:
        // Offsets depend on several parameters, the tempo and the envelope, so they are worked out
        // once at the start of the next block rather than for each change.
        tapsDirty = true;
        break;
    case feedback:
        // This reaches 1.5, above unity; process passes the sum of gain and envelope through
        // heldLoopGain before using it.
        feedbackGain.target = 1.5f * x;
        break;
    case fdbkHP:
        // The law spans 20 to 6000 Hz, the range of lowCutType, so the shown text and the filter
        // agree only if both are changed together. The limit keeps the cutoff below the Nyquist
        // frequency at low rates.
        feedbackHighPass.setHighPass(false, std::min(20.0f * std::pow(300.0f, x), 0.49f * sr), sr);
        break;
    case fdbkLP:
    {
        const float f = 200.0f * std::pow(100.0f, x);
        feedbackLowPass.set(f, cutCoefficient(f, inverse));
        break;
    }
    case fdbkFilterReso:
        resonanceGain = 1.0f + 3.0f * x * x;
        break;
    case fdbkResoFreq:
        resonanceParameter = x;
        break;
    case fdbkLFO:
        resonanceSweep.depth = 0.5f * x * x;
        break;
    case fdbkLFORate:
        // The step is scaled by the sweep's period as well as the rate, so prepare must set the
        // period before it applies the parameters. At 48 kHz the period is 33 samples, and 1 Hz
        // gives 2 · 33 / 48000 = 0.001375.
        resonanceSweep.step =
            double(lfoRateType.normalisedToValue(x)) * 0.001 * 2.0 * resonanceSweep.period / double(sr);
        break;
    case fdbkDist:
        // More distortion means a smaller scale: 4 at x = 0, 1.15 at x = 0.5 and 0.2 at x = 1.
        softClip.setScale(0.2f + 3.8f * (1.0f - x) * (1.0f - x));
        break;
    case fdbkComp:
        // The limiters keep fixed settings. The signal is divided by this scale before them and
        // multiplied by it afterwards, so going from 4 down to 0.05 lowers the level at which they
        // act.
        limiterScale = 0.05f + 3.95f * (1.0f - x);
        inverseLimiterScale = 1.0f / limiterScale;
        break;
    case fdbkResetOn:
        autoClearOn = x > 0.5f;
        break;
    case fdbkResetThresh:
        transients.threshold = 1.0f + 4.0f * x * x;
        break;
    case diffOn:
        diffusionOn = on(x);
        // The switch works by scaling the depth, so the depth has to be computed again. The
        // modulation and EQ switches below follow the same pattern.
        setAgain(diffDepth);
        break;
    case diffSize:
        // Only the target, in samples, is set. Moving the diffuser stages at once would click, so
        // process fades the loop out first and then applies it.
        diffusionSizeTarget = 100.0f * x * 0.001f * sr;
        break;
    case diffDepth:
        diffusionDepth = x * diffusionOn;
        tapsDirty = true;
        break;
    case diffStereo:
        diffusionStereoTarget = x > 0.5f;
        break;
    case vibratoOn:
        modOn = on(x);
        setAgain(vibratoDepth);
        break;
    case vibratoMode:
        switch (modModeType.normalisedToIndex(x))
        {
        case 0:
            // The factors weight the unmodulated left, the unmodulated right and the modulated
            // right. Case 0 gives modulated sound on both sides, case 1 adds the unmodulated
            // signal to it, and the last case modulates the left side alone.
            modA = 0.0f, modB = 0.0f, modC = 1.0f;
            break;
        case 1:
            modA = 1.0f, modB = 1.0f, modC = 1.0f;
            break;
        default:
            modA = 0.0f, modB = 1.0f, modC = 0.0f;
            break;
        }
        break;
    case vibratoDepth:
        vibrato->setParameter(DoubleVibrato::depth, x * modOn);
        break;
    case vibratoBalance:
        // Two straight pieces meet at 0.8 for the centre: the lower half covers 0 to 0.8 and the
        // upper half 0.8 to 1.
        vibrato->setParameter(DoubleVibrato::fastSlowBalance,
                              x <= 0.5f ? 1.6f * x : 0.8f + 0.4f * (x - 0.5f));
        break;
    case envRel:
        releaseCoefficient = onePoleCoefficient(1.0f / (sr * 1.5f * releaseType.normalisedToValue(x)));
        break;
    case envMax:
        envelopeCeiling = x;
        break;
    case envTimeOn:
        setAgain(envTime);
        break;
    case envFdbkOn:
        setAgain(envFdbk);
        break;
    case envMixOn:
        setAgain(envMix);
        break;
    case envTime:
        timeAmount = modulationAmount(x, on(unitRange(values[envTimeOn])));
        break;
    case envFdbk:
        feedbackAmount = modulationAmount(x, on(unitRange(values[envFdbkOn])));
        break;
    case envMix:
        mixAmount = modulationAmount(x, on(unitRange(values[envMixOn])));
        break;
    case eqOn:
        eqOnValue = on(x);
        setAgain(eqGain);
        break;
    case eqFreq:
        eqFrequency = eqFreqType.normalisedToValue(x);
        eqDirty = true;
        break;
    case eqQ:
        eqQValue = eqQType.normalisedToValue(x);
        eqDirty = true;
        break;
    case eqGain:
        // Dividing by 40 instead of 20 yields the square root of the gain: +12 dB becomes about
        // 1.995, whose square is 3.98. With the EQ off the exponent is 0 and the factor is 1.
        eqPeakFactor = std::pow(10.0f, eqGainType.normalisedToValue(x) * eqOnValue / 40.0f);
        eqDirty = true;
        break;
    case hp:
        outputHighCoefficient = cutCoefficient(20.0f * std::pow(300.0f, x), inverse);
        break;
    case lp:
        outputLowCoefficient = cutCoefficient(200.0f * std::pow(100.0f, x), inverse);
        break;
    case balance:
    {
        // The added curve makes this close to a constant-power balance: the centre gives 0.5 +
        // 0.2071 = 0.7071 on both sides, and the ends give exactly 1 and 0.
        const float e = 0.82843f * (x - x * x);
        balanceLeft.target = 1.0f - x + e;
        balanceRight.target = x + e;
        break;
    }
    case width:
        // This is the share of the side difference moved across in the output pass: 0 at full
        // width leaves the sides alone, 0.5 at zero width makes them equal.
        widthFactor.target = 0.5f - 0.5f * x * x;
        break;
    case mix:
        mixGain.target = x;
        break;
    default:
        break;
    }
}

float ProDelay::delayTimeOf(float v)
{
    // The result is cut to whole samples: v = 0.44 at 48 kHz is about 775.2 ms, or 37209 samples.
    // The longest time is 4 s, the length of the main line.
    if (!syncOn) return float(int32_t((1.0f + 3999.0f * v * v) * 0.001f * sampleRate));
    float t = DelayDivisions::twentyBeats(divisionType.normalisedToIndex(v)) * samplesPerBeat;
    // An infinite time would never shrink in the halving loop, and a NaN would reach an integer
    // conversion, so both are replaced by the full line length.
    if (!std::isfinite(t)) t = float(lineLength);
    // Halving keeps a long synced time in a simple ratio to the beat: 384000 samples against a
    // line of 192000 become 192000, which fits.
    while (t > float(lineLength))
        t *= 0.5f;
    return std::trunc(t);
}

// Splits the delay time between the two lines: d is read from the pre-diffusion line, and a
// (feedback), b and c (heard taps) from the main line. The diffuser takes about k samples, so d =
// k makes the plain path as long as the diffused one, and the main offsets are shortened by d to
// keep the total.
void ProDelay::updateTaps()
{
    const float w = unitRange(values[tapWidth]);
    const float size = appliedDiffusionSize;
    const int32_t k = int32_t(2.75f * size + 0.5f);
    int64_t a = 0, b = 0, c = 0, d = 0;
    float g[4] = {1.0f, 1.0f - w, 1.0f - w, 1.0f};
    if (taps == tapSingle)
    {
        const float h = delayTimeOf(timeModulated);
        const float halfMs = unitRange(time2Modulated) * 50.0f * 0.5f;
        const float o = halfMs * 0.001f * sampleRate;
        // Time 2 pulls the two heard taps apart evenly around h, while the feedback stays at h.
        // With h = 37209, k = 2640 and a 20 ms offset at 48 kHz, o is 480, so a = 34569, b = 34089
        // and c = 35049.
        const int32_t e = int32_t(h - o);
        // If the diffuser is longer than the earliest tap, d is shortened so that this tap still
        // has a main offset of one sample.
        d = k <= e ? k : e - 1;
        a = int64_t(h) - d;
        b = e - d;
        c = int64_t(o + h) - d;
        tapTime = int32_t(h);
        if (halfMs < 5.0f)
        {
            // Closely spaced taps add up almost in phase when the width is low, so they are turned
            // down. At no offset, full depth and zero width q is 0.5, and the two equal taps sum
            // to 1 instead of 2.
            const float q = 1.0f - 0.1f * (5.0f - halfMs) * diffusionDepth * (1.0f - w);
            g[0] = q;
            g[1] = (1.0f - w) * q;
            g[2] = (1.0f - w) * q;
            g[3] = q;
        }
    }
    else if (taps == tapDual)
    {
        const int32_t h1 = int32_t(delayTimeOf(timeModulated));
        const int32_t h2 = int32_t(delayTimeOf(time2Modulated));
        // d is shared by both heard taps, so it may exceed neither time. The feedback follows the
        // first time, and the second sets only the late tap.
        d = std::min({k, h1, h2});
        a = b = h1 - d;
        c = h2 - d;
        tapTime = h1;
    }
    else
    {
        const int32_t h = int32_t(delayTimeOf(timeModulated));
        d = std::min(k, h);
        a = b = h - d;
        c = 0;
        tapTime = h;
        // Cross mode hears one tap per side. The gains of the other are zero, and the width is
        // applied in process as a mid and side balance.
        g[0] = g[1] = 1.0f;
        g[2] = g[3] = 0.0f;
    }
    newest.a = inLine(a, lineLength);
    newest.b = inLine(b, lineLength);
    newest.c = inLine(c, lineLength);
    newest.d = inLine(d, preLength);
    for (int32_t i = 0; i < 4; ++i)
        tapGains[i].target = g[i];

    const float* right = appliedDiffusionStereo ? rightFactors : leftFactors;
    // The stage delays scale with the applied size and not with its target, so that they and k
    // above always describe the same diffusion.
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        diffuserLeft.setDelay(stage, size * leftFactors[stage]);
        diffuserRight.setDelay(stage, size * right[stage]);
        diffuserLeft.setGain(stage, 0.2f);
        diffuserRight.setGain(stage, 0.2f);
    }
    tapsDirty = false;
}

void ProDelay::tempoChanged(int32_t flags, float unused)
{
    samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sampleRate);
    // Free times do not depend on the tempo, so the taps are left alone while Sync is off.
    if (syncOn) tapsDirty = true;
}

void ProDelay::clearLines()
{
    std::fill(mainLeft.begin(), mainLeft.end(), 0.0f);
    std::fill(mainRight.begin(), mainRight.end(), 0.0f);
    std::fill(preLeft.begin(), preLeft.end(), 0.0f);
    std::fill(preRight.begin(), preRight.end(), 0.0f);
    diffuserLeft.clear();
    diffuserRight.clear();
}

bool ProDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (!(sampleRate > 0.0f)) return true;
    if (info != nullptr)
    {
        // The main lines hold the longest time, 4 s. The pre-diffusion lines hold 0.28875 s, a
        // little more than the 0.275 s that 2.75 times the largest size of 100 ms needs.
        const int32_t mainSize = std::max(2, int32_t(4.0f * sampleRate));
        const int32_t preSize = std::max(2, int32_t(0.28875f * sampleRate));
        if (int32_t(mainLeft.size()) != mainSize)
        {
            mainLeft.assign(size_t(mainSize), 0.0f);
            mainRight.assign(size_t(mainSize), 0.0f);
        }
        if (int32_t(preLeft.size()) != preSize)
        {
            preLeft.assign(size_t(preSize), 0.0f);
            preRight.assign(size_t(preSize), 0.0f);
        }
        lineLength = mainSize;
        preLength = preSize;
        // The scratch size also sets the longest stretch that process handles in one go, so it
        // must be at least 1.
        const size_t block = size_t(std::clamp(info->blockSize, 1, 1 << 16));
        if (scratchX.size() != block)
        {
            scratchX.assign(block, 0.0f);
            scratchY.assign(block, 0.0f);
            scratchWet.assign(block, 0.0f);
            scratchDry.assign(block, 0.0f);
        }
        clearLines();
        tailLength = int64_t(4.0f * sampleRate);
        for (Compressor* limiter : {limiterLeft.get(), limiterRight.get()})
        {
            limiter->prepare(info);
            limiter->setParameter(Compressor::threshold, 1.0f);
            limiter->setParameter(Compressor::attack, 0.0f);
            limiter->setParameter(Compressor::release, 0.4f);
            limiter->setParameter(Compressor::ratio, 0.7f);
        }
        vibrato->prepare(info);
        vibrato->setParameter(DoubleVibrato::slowRate, 0.2f);
        vibrato->setParameter(DoubleVibrato::fastRate, 0.45f);
        vibrato->setParameter(DoubleVibrato::drift, 0.0f);
        vibrato->setParameter(DoubleVibrato::stereo, 0.0f);
        vibrato->setParameter(DoubleVibrato::crossModulation, 0.0f);
        vibrato->setParameter(DoubleVibrato::vary, 0.0f);
        vibrato->setParameter(DoubleVibrato::mix, 0.0f);
        startFade = 0.0f;
    }
    else
    {
        // Without stream information the buffers keep their size and are emptied by the next
        // block, while the settings and states below are reset as well.
        limiterLeft->prepare(nullptr);
        limiterRight->prepare(nullptr);
        vibrato->prepare(nullptr);
        clearRequested.store(true, std::memory_order_relaxed);
    }
    // Nothing has been allocated yet if no call with stream information came before, and the
    // offsets computed below need the line lengths.
    if (mainLeft.empty()) return true;

    glideCoefficient = double(onePoleCoefficient(1.0f / sampleRate));
    attackCoefficient = onePoleCoefficient(50.0f / sampleRate);
    samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sampleRate);
    resonanceSweep.setPeriod(int32_t(0.0007f * sampleRate));

    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // The fade that normally hides a new diffusion size is skipped here, since the states are
    // being reset anyway.
    appliedDiffusionSize = diffusionSizeTarget;
    appliedDiffusionStereo = diffusionStereoTarget;
    timeModulated = unitRange(values[time]);
    time2Modulated = unitRange(values[time2]);
    updateTaps();

    diffusionFade = 1.0f;
    // Fades run over 20 ms, which is 960 samples at 48 kHz.
    diffusionFadeRate = 1.0f / (0.02f * sampleRate);
    diffusionFadeStep = 0.0f;
    softClip.setKnee(1.0f);
    // The loop above set only targets; without this jump the first blocks would ramp from the
    // values left by earlier playing.
    for (BlockRamp* ramp : {&widthFactor, &feedbackGain, &mixGain, &balanceLeft, &balanceRight})
        ramp->jumpToTarget();
    for (BlockRamp& gain : tapGains)
        gain.jumpToTarget();
    const int32_t offsets[4] = {newest.a, newest.b, newest.c, newest.d};
    for (int32_t i = 0; i < 4; ++i)
    {
        // Both ends of the digital crossfade and the analog glide start at the final offsets, so
        // the delay time does not slide when playing begins.
        current[i] = previous[i] = offsets[i];
        glide[i] = double(offsets[i]);
    }
    transients.prepare(sampleRate);
    feedbackGateCountdown = outputGateCountdown = 0;
    feedbackGateTarget = outputGateTarget = feedbackGate = outputGate = 1.0f;
    // The feedback gate moves faster than the output gate, with 200 Hz against 30 Hz.
    feedbackGateCoefficient = onePoleCoefficient(200.0f / sampleRate);
    outputGateCoefficient = onePoleCoefficient(30.0f / sampleRate);
    resonanceSweep.restart();
    crossfadePhase = 0.0f;
    writeIndex = preIndex = 0;

    resonanceFrequencyUsed = 100.0f * std::pow(100.0f, resonanceParameter);
    resonanceGainUsed = resonanceGain;
    designResonance(true, resonanceFrequencyUsed);
    // setParameter has already given this cutoff as a gliding change; here it is set at once, like
    // the resonance and the EQ.
    feedbackHighPass.setHighPass(
        true, std::min(20.0f * std::pow(300.0f, unitRange(values[fdbkHP])), 0.49f * sampleRate), sampleRate);
    designEq(true);
    eqDirty = false;

    // The longest stage is 0.993713 of the size, or about 99.4 ms at most, which fits into 110 ms.
    const int32_t stageLength = std::max(2, int32_t(0.11f * sampleRate));
    diffuserLeft.setLength(stageLength);
    diffuserRight.setLength(stageLength);
    // The stage delays are given again now that the diffusers have received their length.
    updateTaps();

    envelopeHold = envelopeSmoothed = envelope = 0.0f;
    feedbackLowPass.clear();
    outputHighLeft = outputHighRight = outputLowLeft = outputLowRight = 0.0f;
    meterLeft = meterRight = 0.0f;
    return true;
}

int64_t ProDelay::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (mainLeft.empty() || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0)
        return 0;

    // A host block longer than the announced block size is taken in parts of that size, so that
    // no per-block ramp overshoots its target.
    const int64_t most = int64_t(scratchX.size());
    if (frames > most)
    {
        for (int64_t start = 0; start < frames; start += most)
        {
            const int64_t part = std::min(most, frames - start);
            // A part is never longer than the scratch buffers, so the nested call does not split
            // again. The flags word is passed through, so each part sees what the one before it
            // left there.
            process(inputs, outputs, part, &word, offset + start);
        }
        return 0;
    }

    // The request is taken before the tail test, so it is honoured even when the block then
    // returns early. The exchange takes and resets the flag in one step, so a request raised
    // meanwhile stays for the next block.
    if (clearRequested.exchange(false, std::memory_order_relaxed)) clearLines();

    if (tailRunOut(word, frames))
    {
        meterLeft = meterRight = 0.0f;
        return 0;
    }

    if (eqDirty)
    {
        designEq(false);
        eqDirty = false;
    }

    // The envelope is the one left by the previous block, so the time modulation moves once per
    // block. The clamp keeps a large amount within the range of the parameter.
    timeModulated = std::clamp(unitRange(values[time]) + envelope * timeAmount, 0.0f, 1.0f);
    time2Modulated = taps == tapDual
                         ? std::clamp(unitRange(values[time2]) + envelope * timeAmount, 0.0f, 1.0f)
                         : unitRange(values[time2]);
    // An active time modulation changes the taps even when no parameter was touched, so they are
    // computed for each block then.
    if (tapsDirty || std::fabs(timeAmount) > 0.01f) updateTaps();

    // A new change waits until a running fade is back at full level. A change that arrives during
    // the fade-out is still caught, because the targets are read at the bottom.
    if ((appliedDiffusionSize != diffusionSizeTarget || appliedDiffusionStereo != diffusionStereoTarget) &&
        diffusionFade >= 1.0f)
    {
        if (diffusionDepth <= 0.0f)
        {
            // At zero depth the diffused path is not heard, so the new size may apply without a
            // fade.
            appliedDiffusionSize = diffusionSizeTarget;
            appliedDiffusionStereo = diffusionStereoTarget;
            updateTaps();
        }
        else
        {
            diffusionFadeStep = -diffusionFadeRate;
        }
    }

    for (BlockRamp* ramp : {&widthFactor, &feedbackGain, &mixGain, &balanceLeft, &balanceRight})
        ramp->startBlock(rampStep);
    for (BlockRamp& gain : tapGains)
        gain.startBlock(rampStep);
    const float startStep = blockRampStep(startFade, 1.0f, rampStep);

    const float phaseStep = 1.0f / (0.02f * sampleRate);
    // Once the EQ's coefficients have arrived they stay put until the next design.
    const bool eqGliding = !eq.glideArrived();
    // Not constant like the EQ's flag, because the sweep can design a new peak in the middle of
    // the block.
    bool resonanceGliding = !resonance.glideArrived();
    const int32_t length = lineLength;
    const int32_t preSize = preLength;
    float* const lineL = mainLeft.data();
    float* const lineR = mainRight.data();
    float* const preL = preLeft.data();
    float* const preR = preRight.data();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (int64_t i = 0; i < frames; ++i)
    {
        for (BlockRamp& gain : tapGains)
            gain.advance();
        if (diffusionFadeStep != 0.0f)
        {
            diffusionFade += diffusionFadeStep;
            if (diffusionFade > 1.0f)
            {
                diffusionFade = 1.0f;
                diffusionFadeStep = 0.0f;
            }
            else if (diffusionFade < 0.0f)
            {
                // The new size is applied while the loop feed is at zero, and the diffusers are
                // cleared so that no old content comes out at the new stage lengths. The step then
                // turns upward.
                appliedDiffusionSize = diffusionSizeTarget;
                appliedDiffusionStereo = diffusionStereoTarget;
                updateTaps();
                diffuserLeft.clear();
                diffuserRight.clear();
                diffusionFade = 0.0f;
                diffusionFadeStep = diffusionFadeRate;
            }
        }

        float u;
        // The sweep reports only now and then, which spares a filter design per sample. Its value
        // maps to 100 · 100^u Hz, so 0.5 gives 1000 Hz.
        if (resonanceSweep.advance(resonanceParameter, u))
        {
            const float f = 100.0f * std::exp(u * 4.6051702f);
            if (f != resonanceFrequencyUsed || resonanceGain != resonanceGainUsed)
            {
                resonanceFrequencyUsed = f;
                resonanceGainUsed = resonanceGain;
                designResonance(false, f);
                resonanceGliding = true;
            }
        }

        crossfadePhase += phaseStep;
        if (crossfadePhase > 1.0f)
        {
            crossfadePhase = 0.0f;
            const int32_t fresh[4] = {newest.a, newest.b, newest.c, newest.d};
            for (int32_t t = 0; t < 4; ++t)
            {
                // At the end of the 20 ms fade the reads stand on current, so making it previous
                // as the phase returns to 0 causes no jump. New offsets wait for this point, so a
                // change is never taken up in the middle of a fade.
                previous[t] = current[t];
                current[t] = fresh[t];
            }
        }

        float leftB, leftC, rightB, rightC, leftA, rightA;
        if (analog)
        {
            const int32_t fresh[3] = {newest.a, newest.b, newest.c};
            for (int32_t t = 0; t < 3; ++t)
                glide[t] += (double(fresh[t]) - glide[t]) * glideCoefficient;
            readGliding(lineL, lineR, length, writeIndex, glide[0], leftA, rightA);
            readGliding(lineL, lineR, length, writeIndex, glide[1], leftB, rightB);
            readGliding(lineL, lineR, length, writeIndex, glide[2], leftC, rightC);
        }
        else
        {
            const float p = crossfadePhase;
            const float q = 1.0f - p;
            leftA = readAt(lineL, length, writeIndex, previous[0]) * q +
                    readAt(lineL, length, writeIndex, current[0]) * p;
            rightA = readAt(lineR, length, writeIndex, previous[0]) * q +
                     readAt(lineR, length, writeIndex, current[0]) * p;
            leftB = readAt(lineL, length, writeIndex, previous[1]) * q +
                    readAt(lineL, length, writeIndex, current[1]) * p;
            rightB = readAt(lineR, length, writeIndex, previous[1]) * q +
                     readAt(lineR, length, writeIndex, current[1]) * p;
            leftC = readAt(lineL, length, writeIndex, previous[2]) * q +
                    readAt(lineL, length, writeIndex, current[2]) * p;
            rightC = readAt(lineR, length, writeIndex, previous[2]) * q +
                     readAt(lineR, length, writeIndex, current[2]) * p;
        }
        // Gains 0 and 2 weight the left side's two taps, 1 and 3 the right side's. In single and
        // dual mode full width leaves tap b on the left and tap c on the right.
        float x = tapGains[0].current * leftB + tapGains[2].current * leftC;
        float y = tapGains[1].current * rightB + tapGains[3].current * rightC;

        // The index moves after the main taps are read and before the new sample is written, so
        // offset 0 means the sample written last and not one a whole turn old.
        if (++writeIndex >= length) writeIndex = 0;
        if (++preIndex >= preSize) preIndex = 0;

        if (taps == tapCross)
        {
            const float m = (x + y) * 0.5f;
            const float s = (x - y) * 0.5f * unitRange(values[tapWidth]);
            x = m + s;
            y = m - s;
        }

        // A NaN or infinity let into the loop would keep circulating, so it is replaced before the
        // envelope and the feed see it.
        const float left = finiteOrZero(inL[i]);
        const float right = finiteOrZero(inR[i]);

        // The envelope follows the louder side. The hold jumps up at once and falls with the
        // release; the smoothed stage then rounds off the jumps.
        const float v = 3.0f * std::max(std::fabs(right), std::fabs(left) + 1e-8f);
        if (v > envelopeHold)
            envelopeHold = v;
        else
            envelopeHold += (v - envelopeHold) * releaseCoefficient;
        envelopeSmoothed += (envelopeHold - envelopeSmoothed) *
                            (envelopeHold > envelopeSmoothed ? attackCoefficient : releaseCoefficient);
        envelope = std::min(envelopeSmoothed, envelopeCeiling);

        if (autoClearOn && transients.detect((left + right) * 0.5f))
        {
            triggerValue = 1.0f;
            triggerReads = 5;
            // The gates close for one round of the loop, so that the old echoes die away. In cross
            // mode a round passes through both lines and takes twice the tap time.
            feedbackGateCountdown = taps == tapCross ? 2 * tapTime : tapTime;
            feedbackGateTarget = 0.0f;
            outputGateCountdown = tapTime;
            outputGateTarget = 0.0f;
        }

        feedbackGate += (feedbackGateTarget - feedbackGate) * feedbackGateCoefficient;
        float fb = (feedbackAmount * envelope + feedbackGain.current) * feedbackGate;
        const float mixNow = mixAmount * envelope + mixGain.current;
        if (feedbackGateCountdown != 0 && --feedbackGateCountdown == 0) feedbackGateTarget = 1.0f;
        if (outputGateCountdown != 0 && --outputGateCountdown == 0) outputGateTarget = 1.0f;
        // Held after the envelope has been added, since a gain of 1.5 plus an amount of 2 at
        // envelope 1 would ask for 3.5.
        fb = heldLoopGain(fb);

        startFade += startStep;
        if (startFade > 1.0f) startFade = 1.0f;
        const float s = startFade;

        float feedL, feedR;
        if (taps == tapCross)
        {
            // The left line's echo goes into the right line at full level, and only the way back
            // is scaled by the feedback. The fade keeps the feed from starting abruptly after a
            // prepare.
            feedL = (rightA * fb + left) * s;
            feedR = leftA * s;
        }
        else
        {
            feedL = (leftA * fb + left) * s;
            feedR = (right + rightA * fb) * s;
        }

        // These stages sit inside the loop, so their effect adds up with each repeat, and the
        // first echo passes them as well.
        float yL = feedL, yR = feedR;
        feedbackLowPass.process(yL, yR);
        if (resonanceGliding)
            resonance.processStereoSmoothed(yL, yR, &yL, &yR);
        else
            resonance.processStereo(yL, yR, &yL, &yR);
        feedbackHighPass.processStereoSmoothed(yL, yR, &yL, &yR);
        yL = softClip.process(yL);
        yR = softClip.process(yR);
        yL = limiterLeft->processSample(yL * inverseLimiterScale) * limiterScale;
        yR = limiterRight->processSample(yR * inverseLimiterScale) * limiterScale;

        const float fade = diffusionFade;
        // The fade is applied on the way into both paths and again on their sum, so old content
        // still held in them is also hidden at the bottom.
        preL[preIndex] = fade * yL;
        preR[preIndex] = fade * yR;
        float preReadL, preReadR;
        if (analog)
        {
            glide[3] += (double(newest.d) - glide[3]) * glideCoefficient;
            readGliding(preL, preR, preSize, preIndex, glide[3], preReadL, preReadR);
        }
        else
        {
            const float p = crossfadePhase;
            preReadL = readAt(preL, preSize, preIndex, previous[3]) * (1.0f - p) +
                       readAt(preL, preSize, preIndex, current[3]) * p;
            preReadR = readAt(preR, preSize, preIndex, previous[3]) * (1.0f - p) +
                       readAt(preR, preSize, preIndex, current[3]) * p;
        }
        const float depth = diffusionDepth;
        const float zL = diffuserLeft.process(yL * fade);
        const float zR = diffuserRight.process(yR * fade);
        // The depth blends two paths of nearly equal length, so changing it does not shift the
        // echoes in time.
        lineL[writeIndex] = ((1.0f - depth) * preReadL + depth * zL) * fade;
        lineR[writeIndex] = ((1.0f - depth) * preReadR + depth * zR) * fade;

        mixGain.advance();
        feedbackGain.advance();

        outputGate += (outputGateTarget - outputGate) * outputGateCoefficient;
        // The envelope can push the mix out of range. The law keeps dry at 1 up to the centre and
        // wet at full level above it: 0.25 gives wet 0.25, 0.5 gives both at 1, and 0.75 gives dry
        // 0.25.
        const float mixValue = std::clamp(mixNow, 0.0f, 1.0f);
        float wet, dry;
        if (mixValue <= 0.5f)
        {
            wet = outputGate * 4.0f * mixValue * mixValue;
            dry = 1.0f;
        }
        else
        {
            wet = outputGate;
            dry = (2.0f - 2.0f * mixValue) * (2.0f - 2.0f * mixValue);
        }
        scratchX[size_t(i)] = x;
        scratchY[size_t(i)] = y;
        scratchWet[size_t(i)] = wet;
        scratchDry[size_t(i)] = dry;
    }

    // The output stage hears only the taps read above, so it runs as a second pass: two short
    // dependency chains instead of one long one. Its state stays in locals across the vibrato's
    // calls, written back after the pass.
    float highL = outputHighLeft, highR = outputHighRight, lowL = outputLowLeft, lowR = outputLowRight;
    float peakL = meterLeft, peakR = meterRight;
    float balL = balanceLeft.current, balR = balanceRight.current, widthNow = widthFactor.current;
    const float balLStep = balanceLeft.step, balRStep = balanceRight.step, widthStep = widthFactor.step;
    const float a = modA, b = modB, c = modC;
    const float highCoefficient = outputHighCoefficient, lowCoefficient = outputLowCoefficient;
    DoubleVibrato& modulation = *vibrato;
    for (int64_t i = 0; i < frames; ++i)
    {
        balL += balLStep;
        balR += balRStep;
        widthNow += widthStep;
        const float x = scratchX[size_t(i)];
        const float y = scratchY[size_t(i)];
        float xe, ye;
        if (eqGliding)
            eq.processStereoSmoothed(x, y, &xe, &ye);
        else
            eq.processStereo(x, y, &xe, &ye);
        float xm = xe, ym = ye;
        modulation.processStereoSampleFastSlow(xm, ym);
        // The mode factors choose how much unmodulated signal each side keeps; the balance is
        // applied before the width, so a narrow width also evens out the balance.
        float oL = (xe * a + xm) * balL;
        float oR = (ye * b + ym * c) * balR;
        const float m = (oL - oR) * widthNow;
        oL -= m;
        oR += m;
        // The low cut subtracts a one-pole low-pass from the signal, and the high cut then smooths
        // what is left. Both act on the wet signal only.
        highL += (oL - highL) * highCoefficient;
        highR += (oR - highR) * highCoefficient;
        oL -= highL;
        oR -= highR;
        lowL += (oL - lowL) * lowCoefficient;
        lowR += (oR - lowR) * lowCoefficient;

        const float wet = scratchWet[size_t(i)];
        const float dry = scratchDry[size_t(i)];
        const float o1 = lowL * wet + inL[i] * dry;
        const float o2 = lowR * wet + inR[i] * dry;
        outL[i] = o1;
        outR[i] = o2;
        peakL = std::max(peakL, std::fabs(o1));
        peakR = std::max(peakR, std::fabs(o2));
    }
    outputHighLeft = highL;
    outputHighRight = highR;
    outputLowLeft = lowL;
    outputLowRight = lowR;
    meterLeft = peakL;
    meterRight = peakR;
    // The ramps were stepped in local copies, so their end values must be stored or the next block
    // would start again from the old ones.
    balanceLeft.current = balL;
    balanceRight.current = balR;
    widthFactor.current = widthNow;

    word &= ~flagOutputSilent;
    // While the input is marked silent, audible output refills the countdown. Its 4 s match the
    // longest delay time, so a gap between two widely spaced echoes does not stop the processing
    // early.
    if ((word & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
