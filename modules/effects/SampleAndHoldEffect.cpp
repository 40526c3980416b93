/*
 * Reduces the sample rate of a stereo signal to a musical pitch by repeating captured samples.
 * Parameter changes and notes store their part of the pitch in the voice and mark it stale; render
 * first lets refreshPeriod combine the parts into a period in samples, then counts that period
 * down and captures the input whenever it runs out. Pitch bend takes another path: the effect
 * keeps a bend and a cached ratio for each of 16 channels, and voices fetch the ratio when they
 * refresh. Settings are read at the time of use, so a voice holds no copy of them.
 */
#include "modules/effects/SampleAndHoldEffect.h"

#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/ReruVoice.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
void SampleAndHoldEffect::SampleAndHoldSettings::resetToDefaults()
{
    oversample = followNotesPitch = followPitchBend = useGlobalTuningScale = false;
}

void SampleAndHoldEffect::SampleAndHoldSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["oversample"] = picojson::value(oversample);
    object["followNotesPitch"] = picojson::value(followNotesPitch);
    object["followPitchBend"] = picojson::value(followPitchBend);
    object["useGlobalTuningScale"] = picojson::value(useGlobalTuningScale);
}

bool SampleAndHoldEffect::SampleAndHoldSettings::readFromJson(picojson::value& value)
{
    // Flags absent from the JSON then end at false instead of keeping an earlier load's state.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readFlag(object, "oversample", oversample);
    readFlag(object, "followNotesPitch", followNotesPitch);
    readFlag(object, "followPitchBend", followPitchBend);
    readFlag(object, "useGlobalTuningScale", useGlobalTuningScale);
    return true;
}

std::int32_t SampleAndHoldEffect::subStepOf(float v)
{
    // Adding 0.5 before the cast rounds to the nearest step: 0.4 gives 1.7 and so step 1, 0.5
    // gives 2.0 and so step 2. The clamp keeps the shift in setParameter and the index into the
    // display texts within range.
    return std::clamp(static_cast<std::int32_t>(3.0f * v + 0.5f), 0, 3);
}

const Vuvazi::TuningScale& SampleAndHoldEffect::Voice::scale() const
{
    if (static_cast<SampleAndHoldEffect*>(module)->holdSettings.useGlobalTuningScale) return getTuningScale();
    return Vuvazi::TuningScale::getDefault();
}

void SampleAndHoldEffect::Voice::setParameter(std::int32_t index, float value)
{
    switch (index)
    {
    case subParameter:
        // Steps 0 to 3 give 1, 1/2, 1/4 and 1/8 of the frequency, so step 3 makes the period eight
        // times as long.
        subFactor = 1.0f / static_cast<float>(1 << subStepOf(value));
        periodStale = true;
        break;
    case baseParameter:
        // The played note owns baseFrequency in this mode; storing "Base" here would overwrite the
        // pitch set by followNote.
        if (static_cast<SampleAndHoldEffect*>(module)->holdSettings.followNotesPitch) return;
        // The note number stays fractional: a value of 0.5 asks the scale for note 63.5.
        baseFrequency = scale().noteToFrequency(127.0f * value);
        periodStale = true;
        break;
    case coarseParameter:
        coarse = static_cast<float>(coarseOf(value));
        transpositionStale = true;
        break;
    case fineParameter:
        // Half a semitone either way, in semitones like coarse and shift, so that refreshPeriod
        // can add the three.
        fine = value - 0.5f;
        transpositionStale = true;
        break;
    case shiftParameter:
        // Continuous from -24 to 24 semitones, unlike the whole steps of coarse: 0.75 gives 12.
        shift = 48.0f * value - 24.0f;
        transpositionStale = true;
        break;
    default:
        break;
    }
}

void SampleAndHoldEffect::Voice::followNote()
{
    if (!static_cast<SampleAndHoldEffect*>(module)->holdSettings.followNotesPitch) return;
    baseFrequency = scale().noteToFrequency(static_cast<float>(note));
    periodStale = true;
}

void SampleAndHoldEffect::Voice::noteOn(std::int8_t newChannel, std::uint8_t newNote,
                                        std::uint8_t newVelocity)
{
    // The base call comes first because followNote reads the voice's note.
    ReruVoice::noteOn(newChannel, newNote, newVelocity);
    followNote();
}

void SampleAndHoldEffect::Voice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity)
{
    ReruVoice::setNoteAndVelocity(newNote, newVelocity);
    followNote();
}

// Recomputes the period when something it depends on has changed, or when told to. A stale
// transposition also makes the period stale, so the exponential is paid for just when coarse, fine
// or shift moved, and not for a new note or sub-octave.
void SampleAndHoldEffect::Voice::refreshPeriod(bool always)
{
    auto* effect = static_cast<SampleAndHoldEffect*>(module);
    if (transpositionStale)
    {
        // Semitones to a frequency factor: a sum of 12 gives 2, a sum of -12 gives 0.5.
        ratio = std::exp2((coarse + fine + shift) / 12.0f);
        transpositionStale = false;
        periodStale = true;
    }
    float bendFactor = 1.0f;
    if (effect->holdSettings.followPitchBend)
    {
        bendFactor = effect->getBendRatio(channel);
        // The bend changes in the effect without marking the voice stale, so the period is worked
        // out at each refresh while bend is followed.
        always = true;
    }
    if (!always && !periodStale) return;
    // At 48000 Hz, a base of 440 Hz one sub-octave down with no bend or transposition gives 48000
    // / 220, about 218.2 samples.
    period = module->getSampleRate() / (bendFactor * baseFrequency * ratio * subFactor);
    // A frequency of 0 (or a broken scale) would stop the captures for good: hold nothing.
    if (!std::isfinite(period)) period = 0.0f;
    periodStale = false;
}

void SampleAndHoldEffect::Voice::startWithoutParent()
{
    ReruVoice::startWithoutParent();
    refreshPeriod(true);
    held[0] = held[1] = 0.0f;
    heldOversampled[0] = heldOversampled[1] = 0.0f;
}

void SampleAndHoldEffect::Voice::prepare()
{
    // The counter is not reset here, so the wet signal is silent until the running countdown next
    // falls below 0.
    held[0] = held[1] = 0.0f;
    heldOversampled[0] = heldOversampled[1] = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        // The decimators carry state between samples; clearing it keeps the tail of earlier audio
        // out of the new start.
        firstStage[c].reset();
        secondStage[c].reset();
    }
}

bool SampleAndHoldEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                        std::int32_t frames)
{
    refreshPeriod(false);
    const float w = storedParameter(*this, dryWetParameter);
    const bool oversample = static_cast<SampleAndHoldEffect*>(module)->holdSettings.oversample;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // The counter keeps its fraction, but never sinks below 0 after a capture: a period below one
    // sample captures every sample either way, and a counter left far below 0 would go on
    // capturing every sample long after the period grew again.
    if (!oversample)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float l = inL[i];
            const float r = inR[i];
            // Counts in samples. From 0 with a period of 2.5, the captures fall on samples 0, 2, 5
            // and 7: the kept fraction makes the gaps alternate between 2 and 3, which averages to
            // the exact period.
            counter -= 1.0f;
            if (counter < 0.0f)
            {
                counter = std::max(counter + period, 0.0f);
                held[0] = l;
                held[1] = r;
            }
            outL[i] = l + (held[0] - l) * w;
            outR[i] = r + (held[1] - r) * w;
        }
        return true;
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float x[2] = {inL[i], inR[i]};
        float y[2][4];
        for (int k = 0; k < 4; ++k)
        {
            // Four quarter steps make up one sample, so the period keeps its unit and a capture
            // can fall on a quarter of a sample. The four steps see the same input sample; the
            // finer grid applies to the moment of the capture.
            counter -= 0.25f;
            if (counter < 0.0f)
            {
                counter = std::max(counter + period, 0.0f);
                heldOversampled[0] = x[0];
                heldOversampled[1] = x[1];
            }
            y[0][k] = heldOversampled[0];
            y[1][k] = heldOversampled[1];
        }
        float u[2];
        for (int c = 0; c < 2; ++c)
        {
            // The four values go in as pairs in time order: the first stage turns them into two,
            // the second into one. Both stages remember earlier input, so each channel needs its
            // own pair and the calls must keep this order.
            const float z1 = firstStage[c].process(y[c][0], y[c][1]);
            const float z2 = firstStage[c].process(y[c][2], y[c][3]);
            u[c] = secondStage[c].process(z1, z2);
        }
        outL[i] = x[0] + (u[0] - x[0]) * w;
        outR[i] = x[1] + (u[1] - x[1]) * w;
    }
    return true;
}

SampleAndHoldEffect::SampleAndHoldEffect(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid)
{
    settings = &holdSettings;
}

std::string SampleAndHoldEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Sub", "Base", "Coarse", "Fine", "Shift"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float SampleAndHoldEffect::getParameterDefault(std::int32_t index)
{
    if (index == subParameter) return 0.0f;
    // The middle means no transposition for coarse, fine and shift; for "Base" it is note 63.5.
    if (index > subParameter && index < getNumParameters()) return 0.5f;
    return ReruEffect::getParameterDefault(index);
}

bool SampleAndHoldEffect::isBipolarParameter(std::int32_t index)
{
    return index == coarseParameter || index == fineParameter || index == shiftParameter;
}

std::string SampleAndHoldEffect::getParameterDisplay(std::int32_t index, float value)
{
    static const std::string subTexts[] = {"0", "-1", "-2", "-3"};
    switch (index)
    {
    case subParameter:
        return subTexts[subStepOf(value)];
    case baseParameter:
        // The name shown is that of the nearest note. The clamp comes before the narrowing cast,
        // which would otherwise wrap an out-of-range number to an unrelated note.
        return getNoteName(
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(127.0f * value + 0.5f), 0, 255)));
    case coarseParameter:
        // The display shows the transposition the sound uses.
        return fmt::format("{}", coarseOf(value));
    case fineParameter:
        // In cents, matching the sound: 0.75 shows 25, and the voice uses 0.25 semitones.
        return fmt::format("{}", static_cast<int>(std::rint(100.0f * value)) - 50);
    case shiftParameter:
        return std::to_string(48.0f * value - 24.0f);
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* SampleAndHoldEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& SampleAndHoldEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@SampleAndHoldFX");
    return info;
}

void SampleAndHoldEffect::pitchBend(std::int8_t channel, float value)
{
    // Other channel numbers have no slot in the arrays but are still passed on to the base class.
    if (channel >= 0 && channel < 16)
    {
        std::int32_t range = 0;
        if (ownerInstrument != nullptr)
            range = value > 0.5f ? ownerInstrument->getBendUp() : ownerInstrument->getBendDown();
        // The wheel's centre is 0.5, and each side has its own range: with a bend-up range of 2, a
        // value of 0.75 gives 1 semitone. Without an owner the range is 0 and so is the bend.
        bend[channel] = (2.0f * value - 1.0f) * static_cast<float>(range);
        // Zero marks the cached ratio as out of date; a power of two for any ordinary bend is
        // above 0, so the mark cannot be mistaken for a result.
        bendRatio[channel] = 0.0f;
    }
    ReruEffect::pitchBend(channel, value);
}

void SampleAndHoldEffect::controlTick()
{
    if (const ReruLayer* layer = getParentLayer())
        for (std::int32_t c = 0; c < 16; ++c)
        {
            const float offset = layer->getPitchBendOffset(c);
            // Comparing first keeps the cached ratio while the layer's bend rests. A difference
            // replaces what pitchBend stored, so inside a layer that value lasts until the next
            // tick at most.
            if (offset != bend[c])
            {
                bend[c] = offset;
                bendRatio[c] = 0.0f;
            }
        }
    ReruEffect::controlTick();
}

float SampleAndHoldEffect::getBendRatio(std::int32_t channel)
{
    // A voice on a channel outside the arrays plays unbent.
    if (channel < 0 || channel >= 16) return 1.0f;
    if (bendRatio[channel] == 0.0f) bendRatio[channel] = std::exp2(bend[channel] / 12.0f);
    return bendRatio[channel];
}
} // namespace Reru
