/*
 * Runs a saturating filter with two banks of cores, one core per channel, and renders each block
 * through the bank of the mode in use. Gain and drive glide to new values, while a new mode,
 * response or character is hidden behind silence. For that, process fades the old sound out and
 * then writes zeros until reset adopts the requested settings; the next block that runs fades in.
 * Both banks are sent the same settings, so either can take over.
 */
#include "dsp/effects/eq/SaturationFilter.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("DCF|VCF", -1);
// optionList is a constant-initialised pointer to a literal, so it is already valid when this
// object is constructed, although it is defined in another translation unit.
const vqParameterTypeString responseType(SaturationResponse::optionList, -1);
const vqParameterTypeString characterType(SaturationCharacter::optionList, -1);
const vqParameterTypeFloat driveType("%.1f", "dB", 0.0f, 12.0f);
const vqParameterTypeExp cutoffType("Hz", nullptr, 55.0f, 20000.0f);
const vqParameterTypeExp resonanceType("", "%.1f", 0.707f, 20.0f);
const vqParameterTypedB outputType("%+.1f", "dB", -100.0f, 0.0f);

const vqParameterDescriptor table[SaturationFilter::parameterCount] = {
    {"FilterType", "Filter Mode", &modeType, nullptr, 0, 0, 0.0f, 2},
    {"FilterAlgorithm", "Filter Type", &responseType, nullptr, 1, 0, 0.0f, 2},
    {"DistortionMode", "Saturation Type", &characterType, nullptr, 2, 0, 1.0f, 2},
    {"DistortionGain", "Saturation Drive", &driveType, nullptr, 3, 0, 0.0f, 0},
    {"CutoffFrequency", "Cutoff Frequency", &cutoffType, nullptr, 4, 0, 1.0f, 0},
    {"ResonanceFactor", "Resonance", &resonanceType, nullptr, 5, 0, 0.1f, 0},
    {"OutputGain", "Output Gain", &outputType, nullptr, 6, 0, 1.0f, 0},
};

/** An option index from a stored value, which setParameter keeps unchecked. */
int32_t optionIndex(const vqParameterType& type, float x)
{
    return type.normalisedToIndex(std::clamp(x, 0.0f, 1.0f));
}

/** One glide step; false once the value has snapped to its target. */
bool rampStepOf(float target, float current, float rampStep, float& step)
{
    // With a rampStep of 0.01, a gap of 0.5 gives a step of 0.005, and a gap below 0.0001 counts
    // as arrived.
    step = (target - current) * rampStep;
    if (std::fabs(step) < 1e-6f)
    {
        step = 0.0f;
        return false;
    }
    return true;
}
} // namespace

const vqParameterDescriptor* SaturationFilter::parameterTable()
{
    return table;
}

SaturationFilter::SaturationFilter(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SaturationFilter::~SaturationFilter() = default;

void SaturationFilter::setParameter(int64_t index, float x)
{
    if (!isParameterIndex(index)) return;
    // Comes before the switch because resendToCores reads the stored values, not x.
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case filterMode:
        // Only recorded here, like the response and the character: process notices the difference
        // from the setting in use and starts the fade.
        modeRequested = optionIndex(modeType, x) == modeVcf ? modeVcf : modeDcf;
        break;
    case filterResponse:
        responseRequested = optionIndex(responseType, x);
        break;
    case distortionMode:
        characterRequested = optionIndex(characterType, x);
        break;
    case distortionGain:
        driveTarget = x;
        rampPending = true;
        break;
    case cutoffFrequency:
    case resonanceFactor:
        resendToCores(index);
        break;
    case outputGain:
        gainTarget = x;
        rampPending = true;
        break;
    default:
        break;
    }
}

void SaturationFilter::resendToCores(int64_t index)
{
    if (index == cutoffFrequency)
    {
        const float ratio = cutoffType.normalisedToValue(values[cutoffFrequency]) * inverseSampleRate;
        // The cores take the cube of the ratio: 1000 Hz at 48 kHz is 0.02083, cubed about 9.04e-6,
        // and the DCF core's cube root undoes it.
        cutoffValue = ratio * ratio * ratio;
        for (int32_t c = 0; c < maxChannels; ++c)
        {
            ladder[c].setCutoff(cutoffValue);
            dcf[c].setCutoff(cutoffValue);
        }
    }
    else if (index == resonanceFactor)
    {
        // The cores get the normalised value; the 0.707 … 20 scale of resonanceType plays no part
        // here.
        resonance = values[resonanceFactor];
        for (int32_t c = 0; c < maxChannels; ++c)
        {
            ladder[c].setResonance(resonance);
            dcf[c].setResonance(resonance);
        }
    }
}

// Passes on the settings in use, so these must be updated before the call. Response and character
// are only requested from the cores and take effect at their next applyPendingSettings.
void SaturationFilter::sendSettingsToCores(int32_t c)
{
    ladder[c].requestedResponse = dcf[c].requestedResponse = responseInUse;
    ladder[c].requestedCharacter = dcf[c].requestedCharacter = characterInUse;
    ladder[c].setDrive(driveTarget);
    dcf[c].setDrive(driveTarget);
    ladder[c].setCutoff(cutoffValue);
    dcf[c].setCutoff(cutoffValue);
    ladder[c].setResonance(resonance);
    dcf[c].setResonance(resonance);
}

bool SaturationFilter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The effect runs its two channel pairs whatever the stream announces: the patch renders into
    // at least two buffers, and read positions exist for two channels only, so further channels
    // pass untouched.
    processedChannels = maxChannels;
    // Gain and drive jump to their targets here, so no glide is left over.
    rampPending = ramping = false;
    gain = gainTarget;
    drive = driveTarget;
    gainStep = driveStep = 0.0f;
    for (int32_t c = 0; c < maxChannels; ++c)
    {
        ladder[c].setDrive(drive);
        ladder[c].updateModeParameters();
        dcf[c].setDrive(drive);
        dcf[c].updateModeParameters();
    }
    modeInUse = modeRequested;
    responseInUse = responseRequested;
    characterInUse = characterRequested;
    for (int32_t c = 0; c < maxChannels; ++c)
    {
        sendSettingsToCores(c);
        // Comes after the settings, since it clears the DCF core's filter states and marks its
        // character to be applied again at the new rate.
        ladder[c].setSampleRate(inverseSampleRate);
        dcf[c].setSampleRate(inverseSampleRate);
    }
    fade = 1.0f;
    fadeStep = 0.0f;
    changeState = readyToFadeIn;
    return true;
}

bool SaturationFilter::changeRequested() const
{
    // A change that arrives during a fade-in waits until the fade is done. One that arrives during
    // a fade-out needs no second fade, because reset reads the latest requests.
    return changeState == running && (modeRequested != modeInUse || responseRequested != responseInUse ||
                                      characterRequested != characterInUse);
}

void SaturationFilter::startRamps()
{
    ramping = false;
    if (!rampPending) return;
    const bool gainMoves = rampStepOf(gainTarget, gain, rampStep, gainStep);
    if (!gainMoves) gain = gainTarget;
    const bool driveMoves = rampStepOf(driveTarget, drive, rampStep, driveStep);
    if (!driveMoves) drive = driveTarget;
    // Stays set while either value still moves, so the next block works out new steps from the gap
    // that remains.
    rampPending = ramping = gainMoves || driveMoves;
}

int64_t SaturationFilter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                  int64_t* flags, int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& f = flags != nullptr ? *flags : localFlags;
    const bool changePending = changeRequested();

    // Read before f is handed to blockRuns, so that the tail check at the end uses the flag as the
    // caller set it.
    const bool inputSilent = (f & flagInputSilent) != 0;
    if (!SilenceProtocol::blockRuns(f, rampPending || changePending, frames, tailCountdown, tailLength))
    {
        // Nothing is rendered on this path, so a glide would go unheard and both values can jump.
        gain = gainTarget;
        drive = driveTarget;
        return 0;
    }

    // A full fade lasts 30 ms, which is 1440 frames at 48 kHz.
    const float fadeRate = 1.0f / (0.03f * sampleRate);
    if (changePending)
    {
        changeState = fadingOut;
        fade = 1.0f;
        fadeStep = -fadeRate;
    }
    else if (changeState == readyToFadeIn)
    {
        changeState = fadingIn;
        fade = 0.0f;
        fadeStep = fadeRate;
    }
    else if (changeState == waitingForReset)
    {
        // Silence holds until reset is called. A negative frame count is treated as zero.
        for (int32_t c = 0; c < processedChannels; ++c)
            std::fill(outputs[c] + offset, outputs[c] + offset + std::max<int64_t>(frames, 0), 0.0f);
        return 0;
    }

    startRamps();
    if (modeInUse == modeVcf)
        renderFrames(ladder, inputs, outputs, frames, offset);
    else
        renderFrames(dcf, inputs, outputs, frames, offset);

    // Changed only after the whole block: the frames left after the fade ended were still
    // rendered, at level 0.
    if (changeState == fadedOut) changeState = waitingForReset;
    // The filter can ring on after its input stops, so the tail countdown starts over as long as
    // the output is still audible.
    if (inputSilent && processedChannels > 0 && !isSilent(outputs, frames, offset, processedChannels))
        tailCountdown = tailLength;
    return 0;
}

template <class CoreType>
void SaturationFilter::renderFrames(CoreType* cores, const float* const* inputs, float* const* outputs,
                                    int64_t frames, int64_t offset)
{
    for (int32_t c = 0; c < processedChannels; ++c)
    {
        // Must come before updateModeParameters, which picks the gains by the character applied
        // here.
        cores[c].applyPendingSettings();
        cores[c].updateModeParameters();
    }
    for (int64_t i = offset; i < offset + frames; ++i)
    {
        if (ramping)
        {
            // Gain, drive and fade advance once per frame, outside the channel loop, so that all
            // channels stay in step.
            gain += gainStep;
            drive += driveStep;
        }
        fade += fadeStep;
        if (changeState == fadingIn && fade > 1.0f)
        {
            fadeStep = 0.0f;
            changeState = running;
            fade = 1.0f;
        }
        else if (changeState == fadingOut && fade < 0.0f)
        {
            // The step goes to zero with the state change, so the fade rests at exactly 0 for the
            // remaining frames.
            fadeStep = 0.0f;
            changeState = fadedOut;
            fade = 0.0f;
        }
        const float level = fade * gain;
        for (int32_t c = 0; c < processedChannels; ++c)
        {
            if (ramping)
            {
                cores[c].setDrive(drive);
                // The character gains depend on the drive, so they are recomputed for each frame
                // while it glides.
                cores[c].updateModeParameters();
            }
            outputs[c][i] = level * cores[c].tick(inputs[c][i]);
        }
    }
}

// Renders a single frame through the ladder bank and leaves the fade state alone. Since startRamps
// runs for each frame here, every step is a fraction of the remaining gap and the glide slows
// towards its target; in process the steps stay equal within a block.
void SaturationFilter::processFrame(const float* const* inputs, float* const* outputs)
{
    ramping = false;
    if (rampPending)
    {
        startRamps();
        if (ramping)
        {
            gain += gainStep;
            drive += driveStep;
        }
    }
    for (int32_t c = 0; c < processedChannels; ++c)
    {
        ladder[c].setDrive(drive);
        ladder[c].applyPendingSettings();
        ladder[c].updateModeParameters();
        outputs[c][0] = ladder[c].tickLight(inputs[c][0]);
    }
}

void SaturationFilter::reset()
{
    // Settings may change only once the output is silent; in any other state the call does
    // nothing.
    if (changeState != waitingForReset) return;
    modeInUse = modeRequested;
    responseInUse = responseRequested;
    characterInUse = characterRequested;
    // Uses the values just copied, so it has to follow them.
    for (int32_t c = 0; c < maxChannels; ++c)
        sendSettingsToCores(c);
    changeState = readyToFadeIn;
}
} // namespace Duzar::Ruzave
