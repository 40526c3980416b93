/*
 * Tames harsh high-band peaks in a stereo signal by detecting them early and turning down the
 * upper part of a delayed copy. prepare must run before process: it allocates the delay lines,
 * replays the stored parameters and snaps the filters to their designs. For each frame, process
 * stores the input in the delay lines, runs the undelayed input through two detector sections and
 * derives one gain for both channels from the louder envelope. That gain then scales what a
 * low-pass removes from the delayed signal. getProperty reads the values that process leaves
 * behind.
 */
#include "dsp/effects/dynamics/DeEsserPro.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared detectFreqType("%.0f", "Hz", 1200.0f, 10000.0f);
const vqParameterTypeString detectModeType("Highpass|Bandpass", -1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeFloat thresholdType("%.1f", "dB", -60.0f, 0.0f);
// The range runs downwards, so turning the control up lowers the floor and allows more reduction.
const vqParameterTypeFloat suppressionType("%.1f", "dB", 0.0f, -48.0f);
const vqParameterTypeSquared suppressFreqType("%.0f", "Hz", 20.0f, 6000.0f);
const vqParameterTypeFloat attackType("%.0f", "ms", 1.0f, 50.0f);
const vqParameterTypeFloat releaseType("%.0f", "ms", 10.0f, 200.0f);
// Not used for the gain, which setParameter computes as 2·x²; a change to one has to be matched in
// the other.
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 6.0f);

// Rows follow the Parameter enum, because prepare replays the values by the index that
// setParameter switches on.
const vqParameterDescriptor table[DeEsserPro::parameterCount] = {
    {"DetectFreq", "Detect Freq", &detectFreqType, nullptr, 0, 0, 0.5f, 0},
    {"DetectMode", "Detect Mode", &detectModeType, nullptr, 1, 0, 0.0f, 0},
    {"Audition", "Audition", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"Threshold", "Threshold", &thresholdType, nullptr, 3, 0, 0.5f, 0},
    {"Suppression", "Suppression", &suppressionType, nullptr, 4, 0, 0.1875f, 0},
    {"SupprFreq", "Suppress Freq", &suppressFreqType, nullptr, 5, 0, 0.4048f, 0},
    {"Att", "Att", &attackType, nullptr, 6, 0, 0.0f, 0},
    {"Rel", "Rel", &releaseType, nullptr, 7, 0, 0.105f, 0},
    {"Level", "Level", &levelType, nullptr, 8, 0, 0.707f, 0},
};

/** A design frequency held below the Nyquist frequency, where the sections turn unstable: the
    detector reaches 10 kHz and the suppression 6 kHz, above half of the low rates. */
float belowNyquist(float frequency, float rate)
{
    // At 16 kHz the limit is 7200 Hz, so a 10 kHz detector design is pulled down while a 6 kHz
    // suppression design passes.
    return std::min(frequency, 0.45f * rate);
}

/** The one-pole coefficient of an envelope time in ms. */
float envelopeCoefficient(float ms, float inverseRate)
{
    // A time of 10 ms becomes 0.25 / 0.01 = 25 Hz, and the inverse rate expresses that per sample.
    return onePoleCoefficient(0.25f / (0.001f * ms) * inverseRate);
}
} // namespace

const vqParameterDescriptor* DeEsserPro::parameterTable()
{
    return table;
}

DeEsserPro::DeEsserPro(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DeEsserPro::~DeEsserPro() = default;

void DeEsserPro::designDetector(bool immediate)
{
    if (bandPass)
        detectorA.setBandPass(immediate, belowNyquist(detectFrequency, sampleRate), 1.2f, 1.0f, sampleRate);
    else
        detectorA.setHighPass(immediate, belowNyquist(detectFrequency, sampleRate), 0.5f, 1.0f, sampleRate);
    // The second section takes its coefficients from the first, so detectorA has to be designed
    // before this copy.
    detectorB.copyCoefficientsFrom(detectorA, immediate);
}

void DeEsserPro::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = value;
    switch (index)
    {
    case detectFreqParameter:
        detectFrequency = detectFreqType.normalisedToValue(x);
        designDetector(false);
        break;
    case detectModeParameter:
        bandPass = x > 0.5f;
        // With bandPass already switched, sending the stored frequency through its own case
        // rebuilds both sections in the new shape.
        setParameter(detectFreqParameter, values[detectFreqParameter]);
        break;
    case auditionParameter:
        audition = x > 0.5f;
        break;
    case thresholdParameter:
        thresholdDb = thresholdType.normalisedToValue(x);
        // process compares and divides in linear units: −30 dB becomes 0.0316.
        thresholdLinear = std::pow(10.0f, 0.05f * thresholdDb);
        break;
    case suppressionParameter:
        // −9 dB gives 0.355, the smallest gain process will apply. The cap at 1 keeps the floor
        // from forcing a boost.
        suppressionFloor = std::min(1.0f, std::pow(10.0f, 0.05f * suppressionType.normalisedToValue(x)));
        break;
    case suppressFreqParameter:
        suppressFrequency = suppressFreqType.normalisedToValue(x);
        suppressionLowPass.setLowPass(false, belowNyquist(suppressFrequency, sampleRate), 0.4f, 1.0f,
                                      sampleRate);
        break;
    case attackParameter:
        attackCoefficient = envelopeCoefficient(attackType.normalisedToValue(x), inverseSampleRate);
        break;
    case releaseParameter:
        releaseCoefficient = envelopeCoefficient(releaseType.normalisedToValue(x), inverseSampleRate);
        break;
    case levelParameter:
        // x = 0.707 gives about 1 and x = 1 gives 2, about +6 dB. process ramps to this target.
        levelTarget = 2.0f * x * x;
        break;
    default:
        break;
    }
}

bool DeEsserPro::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The line is one sample longer than the look-ahead: at 48 kHz it holds 241 samples for a
    // delay of 240.
    const int32_t length = std::max(1, int32_t(0.005f * sampleRate + 1.0f));
    if (length != bufferCapacity)
    {
        for (auto& line : lookAheadLine)
            line = std::make_unique<float[]>(size_t(length));
        bufferCapacity = length;
    }
    bufferLength = length;
    // Cleared even when the size is unchanged, otherwise old audio would come out during the first
    // 5 ms.
    for (auto& line : lookAheadLine)
        std::memset(line.get(), 0, sizeof(float) * size_t(length));
    writePosition = 0;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // The replay above only starts glides, so the detector is designed once more, this time at
    // once.
    designDetector(true);
    referenceLowPass.setLowPass(true, 300.0f, 1.0f, 1.0f, sampleRate);
    // Until Suppress Freq is set again the split runs here, not at the parameter's frequency.
    suppressionLowPass.setLowPass(true, 1000.0f, 1.0f, 1.0f, sampleRate);
    detectorEnvelope[0] = detectorEnvelope[1] = 0.0f;
    referenceEnvelope[0] = referenceEnvelope[1] = 0.0f;
    sibilance = referenceLevel = 0.0f;
    // At least one sample, so that the release step stays finite at any rate.
    holdLength = std::max(1, int32_t(0.025f * sampleRate));
    // Sized for a full climb from 0 to 1: at 48 kHz the step is 1/1200, so a gain of 0.5 needs
    // about 600 samples, 12.5 ms, to return to 1.
    releaseStep = 1.0f / float(holdLength);
    holdCounter = 0;
    lookAhead = int32_t(0.005f * sampleRate);
    level = levelTarget;
    outputPeak[0] = outputPeak[1] = 0.0f;
    reductionValue = 1.0f;
    detectorValue = 0.0f;
    return true;
}

int64_t DeEsserPro::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames)) return 0;
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || bufferLength < 1) return 0;

    BlockRamp levelRamp{level, levelTarget};
    levelRamp.startBlock(rampStep);
    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    float* lineLeft = lookAheadLine[0].get();
    float* lineRight = lookAheadLine[1].get();
    const int32_t readOffset = int32_t(float(lookAhead) + 0.5f);
    // Filters that have reached their designs run the plain paths: the same samples, less work.
    const bool firstArrived = detectorA.glideArrived();
    // Read once per block, so a glide that ends inside a block stays on the smoothed path until
    // the next call.
    const bool detectorArrived = detectorB.glideArrived() && firstArrived;
    const bool splitArrived = suppressionLowPass.glideArrived();
    for (int64_t i = 0; i < frames; ++i)
    {
        levelRamp.advance();
        // A sample that is not a number would stay in every follower and filter state for good:
        // it enters as silence.
        const float left = std::isfinite(inLeft[i]) ? inLeft[i] : 0.0f;
        const float right = std::isfinite(inRight[i]) ? inRight[i] : 0.0f;
        // The line is filled backwards, so a sample written n frames ago sits n places above
        // writePosition, wrapping at the end.
        writePosition = writePosition == 0 ? bufferLength - 1 : writePosition - 1;
        lineLeft[writePosition] = left;
        lineRight[writePosition] = right;

        float detected[2], reference[2];
        if (detectorArrived)
        {
            detectorA.processStereo(left, right, &detected[0], &detected[1]);
            detectorB.processStereo(detected[0], detected[1], &detected[0], &detected[1]);
        }
        else
        {
            detectorA.processStereoSmoothed(left, right, &detected[0], &detected[1]);
            detectorB.processStereoSmoothed(detected[0], detected[1], &detected[0], &detected[1]);
        }
        referenceLowPass.processStereo(left, right, &reference[0], &reference[1]);
        for (int c = 0; c < 2; ++c)
        {
            const float d = std::fabs(detected[c]), r = std::fabs(reference[c]);
            detectorEnvelope[c] += (d > detectorEnvelope[c] ? attackCoefficient : releaseCoefficient) *
                                   (d - detectorEnvelope[c]);
            referenceEnvelope[c] += (r > referenceEnvelope[c] ? attackCoefficient : releaseCoefficient) *
                                    (r - referenceEnvelope[c]);
        }
        // The louder channel sets the level for both, so the stereo image does not shift.
        sibilance = std::max(detectorEnvelope[0], detectorEnvelope[1]);
        referenceLevel = std::max(referenceEnvelope[0], referenceEnvelope[1]);
        detectorValue = sibilance;

        // An infinite ratio: whatever rises over the threshold is pulled back down to it. The
        // gain 10^(−(20·log10 S − threshold dB)/20) is the linear threshold over S, without a
        // logarithm and a power per sample.
        const float result = sibilance > thresholdLinear ? thresholdLinear / sibilance : 1.0f;
        // A lower gain is taken at once and restarts the hold. With holdLength 1200 the gain stays
        // for 1200 samples, this one included, then climbs by releaseStep until it passes result
        // and is pulled back.
        if (appliedGain > result)
        {
            appliedGain = result;
            holdCounter = holdLength - 1;
        }
        else if (holdCounter >= 1)
            --holdCounter;
        else
            appliedGain += releaseStep;
        appliedGain = std::clamp(appliedGain, 0.0f, 1.0f);
        // The floor is written back, so the release starts from it. While result stays below the
        // floor, the test above succeeds at every sample and keeps restarting the hold.
        if (appliedGain < suppressionFloor) appliedGain = suppressionFloor;
        reductionValue = appliedGain;

        // With 241 samples, a delay of 240 and writePosition 5, this reads index 245 % 241 = 4,
        // the oldest sample.
        int32_t readPosition = (readOffset + writePosition) % bufferLength;
        const float delayedLeft = lineLeft[readPosition], delayedRight = lineRight[readPosition];
        float lowLeft, lowRight;
        // Runs under Audition too, so the filter state is current when Audition is switched off.
        if (splitArrived)
            suppressionLowPass.processStereo(delayedLeft, delayedRight, &lowLeft, &lowRight);
        else
            suppressionLowPass.processStereoSmoothed(delayedLeft, delayedRight, &lowLeft, &lowRight);
        float outL, outR;
        if (audition)
        {
            // Taken ahead of the delay line, so the audition signal leads the normal output by the
            // look-ahead.
            outL = detected[0] * levelRamp.current;
            outR = detected[1] * levelRamp.current;
        }
        else
        {
            // The high part is the delayed signal minus its low-passed copy, so the two parts
            // together restore the delayed signal.
            outL = Dynamics::splitBandSum(lowLeft, delayedLeft - lowLeft, appliedGain) * levelRamp.current;
            outR = Dynamics::splitBandSum(lowRight, delayedRight - lowRight, appliedGain) * levelRamp.current;
        }
        outLeft[i] = outL;
        outRight[i] = outR;
        outputPeak[0] = std::max(outputPeak[0], std::fabs(outL));
        outputPeak[1] = std::max(outputPeak[1], std::fabs(outR));
    }
    // The next block's ramp continues from here.
    level = levelRamp.current;
    return 0;
}

// The detector level and the gain are those of the last frame processed, while the output peaks
// gather the largest sample across blocks.
const void* DeEsserPro::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("envF")) return meter.peak(detectorValue, size);
    if (code == fourCharCode("omtl")) return meter.peak(outputPeak[0], size);
    if (code == fourCharCode("omtr")) return meter.peak(outputPeak[1], size);
    if (code == fourCharCode("rmet"))
        return meter.reduction(reductionValue, size, Dynamics::GainAboveUnity::readsAsUnity);
    return Dynamics::MeterReadout::none(size);
}
} // namespace Duzar::Ruzave
