/*
 * Sums the tapped signals of the slots in use, each with its own smoothed gain, and blends the sum
 * with the input by Dry/Wet. Records, links and publishing come from the reader base; this code
 * adds the slot count, the gain ramps and a scratch buffer shared by all voices of the module. The
 * buffer is sized in start, and render works through a piece in blocks of at most that size,
 * writing nothing while it has none. Settings reach a voice as a smoothing coefficient, taken on
 * construction, on settingsChanged and on reloadParameters.
 */
#include "engine/effects/NamedInputMixerEffect.h"

#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
void NamedInputMixerEffect::NamedInputMixerEffectSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["numSlots"] = picojson::value(slots.load());
    object["dezipperTimeMs"] = Vuvazi::makeFiniteJsonFloat(dezipperTimeMs.load());
}

bool NamedInputMixerEffect::NamedInputMixerEffectSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    // The count is stored as read and limited only in getSlotsInUse, so a larger value survives
    // being written out again.
    const auto count = object.find("numSlots");
    if (count != object.end() && count->second.is<std::int64_t>())
        slots.store(count->second.get<std::int64_t>());
    const auto time = object.find("dezipperTimeMs");
    if (time != object.end() && time->second.is<double>())
    {
        // Held to a minute: beyond, a time only overflows the smoothing it sets.
        const double ms = time->second.get<double>();
        // The negated test also catches NaN. A time of 70000 is reported and stored as 60000; -5
        // and NaN are reported and stored as 0.
        if (!(ms >= 0.0 && ms <= 60000.0)) Vuvazi::noteOutOfRange("dezipperTimeMs");
        dezipperTimeMs.store(ms >= 0.0 ? static_cast<float>(std::min(ms, 60000.0)) : 0.0f);
    }
    return true;
}

void NamedInputMixerEffect::NamedInputMixerEffectSettings::resetToDefaults()
{
    slots.store(2);
    dezipperTimeMs.store(10.0f);
}

int NamedInputMixerEffect::NamedInputMixerEffectSettings::getSlotsInUse() const
{
    return static_cast<int>(std::clamp<std::int64_t>(slots.load(), 0, numSlots));
}

NamedInputMixerEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReaderVoice(synth)
{
    for (DryWetSmoother& gain : gains)
        gain.jumpTo(0.0f);
    updateCoefficients();
}

void NamedInputMixerEffect::Voice::updateCoefficients()
{
    auto* mixer = static_cast<NamedInputMixerEffect*>(module);
    const float coefficient =
        DryWetSmoother::coefficientFor(mixer->getDezipperTimeMs(), mixer->getSampleRate());
    for (DryWetSmoother& gain : gains)
        gain.coefficient = coefficient;
}

void NamedInputMixerEffect::Voice::setParameter(std::int32_t index, float value)
{
    // Indices below the first mix parameter give a negative slot and set no gain; Dry/Wet is read
    // from the modulations in render instead.
    const std::int32_t slot = index - firstMixParameter;
    if (slot >= 0 && slot < numSlots) gains[slot].setTarget(value);
}

void NamedInputMixerEffect::Voice::detachOwner()
{
    for (SourceLink& link : links)
        link = SourceLink();
    ReaderVoice::detachOwner();
}

void NamedInputMixerEffect::Voice::settingsChanged()
{
    updateCoefficients();
}

void NamedInputMixerEffect::Voice::reloadParameters()
{
    updateCoefficients();
    ReaderVoice::reloadParameters();
}

void NamedInputMixerEffect::Voice::prepare()
{
    // Starts each gain at its target, so the voice does not fade in from the 0 set by the
    // constructor.
    for (DryWetSmoother& gain : gains)
        gain.jumpTo(gain.target);
}

bool NamedInputMixerEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                          std::int32_t frames)
{
    auto* mixer = static_cast<NamedInputMixerEffect*>(module);
    const bool resolve = needsResolve.exchange(false);
    const int slots = mixer->getNumSlots();
    const float d = dryWetValue();
    Vuvazi::IBlockSizeBuffers& scratch = mixer->scratch;
    const std::int32_t room = scratch.blockSize;
    PublishedSnapshot<ResolvedSources>::Reader sources(mixer->resolved);
    // Covers every slot, not just those in use, so a slot that comes into use later has no old
    // link. The emptied links also make withTap resolve later if the early return below ends this
    // render with the flag already spent.
    if (resolve)
        for (int s = 0; s < numSlots; ++s)
        {
            links[s] = SourceLink();
            gains[s].jumpTo(gains[s].target);
        }
    if (room <= 0 || frames <= 0) return true;

    for (std::int32_t done = 0; done < frames; done += room)
    {
        const std::int32_t n = std::min(frames - done, room);
        float* mix[2] = {scratch.channels[0], scratch.channels[1]};
        std::memset(mix[0], 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(mix[1], 0, sizeof(float) * static_cast<std::size_t>(n));
        for (int s = 0; s < slots; ++s)
        {
            // Resolving in the first block is enough: the later blocks of the piece reuse that
            // link.
            withTap(*sources, s, links[s], resolve && done == 0, this,
                    [&](const VoiceTapPoints::TapView& tap)
                    {
                        if (!tap) return; // no reference: nothing added, the gain stays
                        // The tap is indexed from the start of the piece, without the offset. With
                        // a length of 200 and blocks of 128, the block at 0 has 128 samples
                        // available, the one at 128 has 72, and at 256 the negative rest is
                        // clamped to 0.
                        const std::int32_t available =
                            tap.isSilent() ? 0 : std::clamp(tap.length - done, 0, n);
                        const float* from[2] = {available > 0 ? tap.left + done : nullptr,
                                                available > 0 ? tap.right + done : nullptr};
                        DryWetSmoother& gain = gains[s];
                        if (!gain.settled && gain.coefficient != 0.0f)
                        {
                            // The gain advances for all n samples even when the tap has fewer, so
                            // the ramp lasts equally long whatever the source delivers.
                            for (std::int32_t i = 0; i < n; ++i)
                            {
                                const float g = gain.next();
                                if (i < available)
                                {
                                    mix[0][i] += from[0][i] * g;
                                    mix[1][i] += from[1][i] * g;
                                }
                            }
                            gain.endBlock();
                            return;
                        }
                        // Reached when the gain has settled or its coefficient is 0: one constant
                        // factor serves the whole block.
                        const float g = gain.target;
                        for (int c = 0; c < 2; ++c)
                            for (std::int32_t i = 0; i < available; ++i)
                                mix[c][i] += from[c][i] * g;
                    });
        }
        for (int c = 0; c < 2; ++c)
        {
            const float* in = inputs[c] + offset + done;
            float* out = outputs[c] + offset + done;
            // Each input sample is read before its output is written, so both may be the same
            // buffer. With in 0.2, mix 0.6 and d 0.5 the result is 0.4.
            for (std::int32_t i = 0; i < n; ++i)
                out[i] = in[i] + (mix[c][i] - in[i]) * d;
        }
    }
    return true;
}

NamedInputMixerEffect::NamedInputMixerEffect(ReruInstrument* owner, const std::string& uid)
    : NamedSourceReader(owner, uid, numSlots)
{
    settings = &mixerSettings;
}

const ReruPluginInfo& NamedInputMixerEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = routingTypeInfo("@NamedInMixer");
    return info;
}

Vuvazi::IVoiceManager* NamedInputMixerEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

std::string NamedInputMixerEffect::getParameterName(std::int32_t index)
{
    if (index >= firstMixParameter && index < getNumParameters())
        return "Mix " + std::to_string(index - numEffectParameters + 1);
    return ReruEffect::getParameterName(index);
}

// Parameters before the first mix start at 1, the mixes at 0.5, and an index past the end gives 0.
float NamedInputMixerEffect::getParameterDefault(std::int32_t index)
{
    if (index >= 0 && index < firstMixParameter) return 1.0f;
    if (index < getNumParameters()) return 0.5f;
    return 0.0f;
}

void NamedInputMixerEffect::start()
{
    NamedSourceReader::start();
    scratch.setBlockSize(routingBufferLength(getControlPeriod()));
}

void NamedInputMixerEffect::setSlotSource(int slot, const std::string& uid, std::int64_t tap)
{
    if (slot < 0 || slot >= numSlots) return;
    setRecord(slot, SourceRecord{uid, tap}, true);
}

void NamedInputMixerEffect::clearSources()
{
    replaceRecords({});
    // replaceRecords leaves the voices unmarked, so the marks are set here.
    markActiveVoices();
}

void NamedInputMixerEffect::writeRoutingState(picojson::object& state) const
{
    picojson::array sources;
    // Empty slots are written too, because an entry's place in the array is its slot number.
    for (int s = 0; s < numSlots; ++s)
    {
        picojson::object record;
        writeSourceRecord(record, getRecord(s));
        sources.emplace_back(std::move(record));
    }
    state["sources"] = picojson::value(std::move(sources));
}

bool NamedInputMixerEffect::readRoutingState(const picojson::object& state)
{
    std::vector<SourceRecord> given;
    const auto found = state.find("sources");
    if (found != state.end() && found->second.is<picojson::array>())
        for (const picojson::value& entry : found->second.get<picojson::array>())
        {
            if (given.size() == static_cast<std::size_t>(numSlots)) break;
            // An entry of the wrong kind becomes an empty record instead of being skipped, so
            // those after it keep their slots.
            given.push_back(entry.is<picojson::object>() ? readSourceRecord(entry.get<picojson::object>())
                                                         : SourceRecord());
        }
    // Without a "sources" array the list is empty and every slot is cleared.
    replaceRecords(given);
    return true;
}

void NamedInputMixerEffect::getProgramState(picojson::object& program, bool asState)
{
    ReruEffect::getProgramState(program, asState);
    writeRoutingState(program);
}

bool NamedInputMixerEffect::setProgramState(picojson::value& program, bool asState)
{
    // The source is found before the base reads the parameters, so its voices start linked.
    const bool found = program.is<picojson::object>() && readRoutingState(program.get<picojson::object>());
    // The base reads the program even when found is false; the result is true only when both
    // succeed.
    return ReruEffect::setProgramState(program, asState) && found;
}

} // namespace Reru
