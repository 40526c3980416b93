/*
 * Plays the input back more slowly than it arrives, from a circular stereo recording held by each
 * voice. Render writes the incoming samples whether or not the effect is engaged, so the recording
 * is current at the moment of engaging. While disengaged it also parks the read head at the write
 * index; while engaged the head advances by the speed and lags further behind. Settings fix the
 * buffer length and the slowest speed, and both go through the same limiting functions on load and
 * on use.
 */
#include "modules/effects/SlowdownEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
void SlowdownEffect::ReruSlowdownSettings::resetToDefaults()
{
    maxLengthSeconds = 20.0f;
    minPlaybackpeed = 0.25f;
}

void SlowdownEffect::ReruSlowdownSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["maxLengthSeconds"] = Vuvazi::makeFiniteJsonFloat(maxLengthSeconds);
    object["minPlaybackpeed"] = Vuvazi::makeFiniteJsonFloat(minPlaybackpeed);
}

bool SlowdownEffect::ReruSlowdownSettings::readFromJson(picojson::value& value)
{
    // Settings absent from the JSON fall back to the defaults, not to the previous load, before
    // the limits are applied.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "maxLengthSeconds", maxLengthSeconds);
    readNumber(object, "minPlaybackpeed", minPlaybackpeed);
    // A length of 0 or below would size a negative buffer, a huge one allocate without bound;
    // a speed outside 0..1 would move the read head below 0 or past the recording.
    maxLengthSeconds = bufferSeconds();
    minPlaybackpeed = minimumSpeed();
    return true;
}

float SlowdownEffect::ReruSlowdownSettings::bufferSeconds() const
{
    // For a NaN, fmax returns its other operand, so the lower limit comes out; std::clamp would
    // let the NaN through.
    return std::fmin(std::fmax(maxLengthSeconds, 0.01f), 120.0f);
}

float SlowdownEffect::ReruSlowdownSettings::minimumSpeed() const
{
    return std::fmin(std::fmax(minPlaybackpeed, 0.0f), 1.0f);
}

SlowdownEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    // The base constructor has already run here, which recordingLength relies on to reach the
    // module.
    const std::size_t n = recordingLength();
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
}

std::size_t SlowdownEffect::Voice::recordingLength() const
{
    auto* effect = static_cast<SlowdownEffect*>(module);
    // The extra sample keeps the length at 1 or more, so that index 0 exists for render.
    return static_cast<std::size_t>(effect->sizingRate() * effect->slowdownSettings.bufferSeconds() + 1.0f);
}

void SlowdownEffect::Voice::reloadParameters()
{
    const std::size_t n = recordingLength();
    try
    {
        // Left first: should right fail, left goes back, so both keep one length.
        const std::size_t old = left.size();
        // If this resize throws, left is unchanged and the two still match; the inner handler is
        // needed just for a failure of right.
        left.resize(n);
        try
        {
            right.resize(n);
        }
        catch (const std::bad_alloc&)
        {
            left.resize(old);
            left.shrink_to_fit();
            // Passed on so that the outer handler reports a failure of either channel in one
            // place.
            throw;
        }
    }
    catch (const std::bad_alloc&)
    {
        // The voice carries on with its old buffers, and the parameters below are still pushed.
        static_cast<SlowdownEffect*>(module)->bufferResizeFailed();
    }
    ReruVoice::reloadParameters();
}

void SlowdownEffect::Voice::prepare()
{
    write = 0;
    readPosition = 0.0;
}

bool SlowdownEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Taken from the buffer and not from the settings, so the wrap fits what was really allocated
    // even after a failed resize.
    const std::uint64_t n = left.size();
    // "Engaged" has index 6, so seven entries must exist before it may be read; with fewer, the
    // input passes.
    const bool engaged = modulations.size() >= 7 && storedParameter(*this, engagedParameter) > 0.5f;
    if (!engaged)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            left[write] = inL[i];
            right[write] = inR[i];
            outL[i] = inL[i];
            outR[i] = inR[i];
            if (++write == n) write = 0;
        }
        // Engaging then starts with no lag: the first frame reads the very sample it has just
        // written, so the sound does not jump.
        readPosition = static_cast<double>(write);
        return true;
    }
    const float mix = storedParameter(*this, dryWetParameter);
    const float inc = static_cast<SlowdownEffect*>(module)->speedOf(storedParameter(*this, speedParameter));
    const double size = static_cast<double>(n);
    double position = readPosition;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float l = inL[i];
        const float r = inR[i];
        // Recording comes before reading because the head may stand on this very index. At a speed
        // of 0.5, the head is 500 samples behind after 1000 frames.
        left[write] = l;
        right[write] = r;
        const auto i0 = static_cast<std::uint64_t>(position);
        // The neighbour of the last sample is the first one, as the recording is circular.
        const std::uint64_t i1 = i0 + 1 == n ? 0 : i0 + 1;
        const auto f = static_cast<float>(position - static_cast<double>(i0));
        const float yL = left[i0] + (left[i1] - left[i0]) * f;
        const float yR = right[i0] + (right[i1] - right[i0]) * f;
        position += static_cast<double>(inc);
        // One subtraction is enough, since speedOf never returns more than 1 and the recording
        // holds at least one sample.
        if (position >= size) position -= size;
        if (++write == n) write = 0;
        outL[i] = l + (yL - l) * mix;
        outR[i] = r + (yR - r) * mix;
    }
    readPosition = position;
    return true;
}

SlowdownEffect::SlowdownEffect(ReruInstrument* owner, const std::string& uid) : DelayLineEffect(owner, uid)
{
    settings = &slowdownSettings;
}

float SlowdownEffect::speedOf(float v) const
{
    const double minimum = slowdownSettings.minimumSpeed();
    // Maps 0 .. 1 onto minimum .. 1: with a minimum of 0.25, a value of 0.5 gives 0.625. The
    // display uses this function too, so it shows the speed that is played.
    const auto speed = static_cast<float>(static_cast<double>(v) * (1.0 - minimum) + minimum);
    // A "Speed" outside 0..1 (a script's) would let the head overtake the recording or run back.
    return std::fmin(std::fmax(speed, 0.0f), 1.0f);
}

std::string SlowdownEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Speed", "Engaged"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float SlowdownEffect::getParameterDefault(std::int32_t index)
{
    if (index == speedParameter) return 0.5f;
    if (index == engagedParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string SlowdownEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == speedParameter) return fmt::format("x{:.2f}", speedOf(value));
    if (index == engagedParameter) return Vuvazi::formatOnOff(value);
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* SlowdownEffect::createVoiceManager()
{
    return createBufferedVoiceManager<Voice>();
}

const ReruPluginInfo& SlowdownEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Slowdown");
    return info;
}
} // namespace Reru
