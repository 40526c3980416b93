#pragma once

#include "engine/modules/OscSettings.h"
#include "engine/modules/ReruOsc.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

namespace Vuvazi
{
class InternalSynth;
} // namespace Vuvazi

namespace Reru
{
class LayerPlayState;
class LayerVoicePitch;

/** The voice base of every sound source: the pitch ratio of the note from the module's, the
    instrument's and the layer's transposition, the glide between notes counted in control
    ticks, and the fade-in at note start. Subclasses render from these values. */
class ReruOsc::OscVoice : public ReruPlugin::ReruVoice
{
public:
    /** A straight line from current to end over a number of steps. */
    struct Ramp
    {
        float end = 0.0f;
        float step = 0.0f;
        float current = 0.0f;
        std::int32_t remaining = 0;
        std::int32_t length = 64;
        float inverseLength = 1.0f / 64.0f;
    };

    explicit OscVoice(ReruOsc* owner);
    /** As a voice manager builds its voices: synth is the oscillator that owns the manager. */
    explicit OscVoice(Vuvazi::InternalSynth* synth);
    ~OscVoice() override;

    std::int32_t getNumChannels() override { return 2; }
    /** The voice's own modulations, then one glide step. */
    void controlUpdate() final;
    /** True when controlUpdate would return at once: no links, linked voice or glide. */
    bool controlUpdateDoesNothing() const
    {
        return ((reinterpret_cast<std::uintptr_t>(links) | reinterpret_cast<std::uintptr_t>(linkedVoice)) ==
                0) &
               (glide.remaining <= 0);
    }
    /** An oscillator voice updates its links and nothing else, so an update of a voice without
        links is passed by. */
    void updateModulations() final { Vuvazi::ModulationTarget::updateModulations(); }
    void setParameter(std::int32_t index, float value) override;
    /** Note start: the parameters arrive before the note's own glide is set up. */
    void markAllocated() override;
    /** Sets up the glide, the pitch ratios and the fade-in. */
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void setNoteAndVelocity(std::uint8_t note, std::uint8_t velocity) override;
    /** A note change of a restored voice: glides only when the layer asks for it. */
    virtual void setNoteAndVelocity(std::uint8_t note, std::uint8_t velocity, bool restored);
    void resetFade() override;
    void voiceHook() override { pitchChanged = true; }
    virtual void transposeChanged() { pitchChanged = true; }
    virtual void tuningChanged() { pitchChanged = true; }
    /** Computes the playback frequency for the key-tracked note (plus glide and bend) times
        pitchRatio. */
    virtual void updateFrequency(float keyTrackedNote) = 0;

    /** Level and pan as left and right output gains. */
    void computePan(float& left, float& right)
    {
        computePanOf(parameter(levelParameter), parameter(panParameter), left, right);
    }
    /** computePan for the voice's level and pan values as read by the caller. */
    void computePanOf(float rawLevel, float rawPan, float& left, float& right)
    {
        // Every piece of every voice asks; the values change only with the parameters.
        const float gain = osc->getOscSettings().gain;
        if (rawLevel != panCache.level || rawPan != panCache.pan || gain != panCache.gain)
            updatePanCache(rawLevel, rawPan, gain);
        left = panCache.left;
        right = panCache.right;
    }
    /** The parent layer's pitch-bend offset (semitones) on the voice's channel. */
    float getPitchOffset();
    /** The note mapped onto the key-tracking range. */
    float getKeyTrackValue(float note);
    /** True when the voice should not render this block. */
    bool shouldSkipRendering() { return shouldSkipRenderingAt(parameter(levelParameter)); }
    /** shouldSkipRendering for the voice's level value as read by the caller. */
    bool shouldSkipRenderingAt(float rawLevel)
    {
        if (module->isBypassed()) return true;
        if (rawLevel != 0.0f) return false;
        return osc->getOscSettings().skipRenderingIfZeroLevel;
    }
    /** Not while it should skip rendering; brings its frequency up to date when the pitch moved. */
    bool readyToRenderAsSource() final { return readyAsSource(); }
    /** readyToRenderAsSource, for a call that knows the voice's class. */
    __attribute__((always_inline)) bool readyAsSource()
    {
        if (shouldSkipRendering()) return false;
        if (pitchChanged)
        {
            pitchChanged = false;
            updateFrequency(getKeyTrackValue(static_cast<float>(note)));
        }
        return true;
    }

    /** Pitch ratio from the transposition and fine tune. */
    void computePitch();
    /** Pitch ratio from the pitch shift. */
    void updatePitch();
    /** Glide from the module's last note to this note (force ignores legato play). */
    void setupGlide(std::uint8_t note, bool force);

    float getGlideOffset() const { return glide.current; }
    const Ramp& getGlide() const { return glide; }
    const Ramp& getFadeIn() const { return fadeIn; }
    /** The next fade-in gain, one sample on. */
    float nextFadeInGain()
    {
        if (fadeIn.remaining <= 0) return fadeIn.current;
        fadeIn.current += fadeIn.step;
        if (--fadeIn.remaining == 0) fadeIn.current = fadeIn.end;
        return fadeIn.current;
    }

    std::int32_t glideSteps = 0;
    Ramp glide;
    Ramp fadeIn;
    bool pitchChanged = true;
    float transposeRatio = 1.0f;
    float pitchShiftRatio = 1.0f;
    float pitchRatio = 1.0f;

protected:
    /** A parameter value of the voice's copy; 0 past its end. */
    float parameter(std::int32_t index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < modulations.size() ? modulations[index] : 0.0f;
    }
    LayerPlayState* getLayerState() const;
    LayerVoicePitch* getParentPitch() const;
    /** Glide length in control ticks for a distance in semitones. */
    std::int32_t glideStepsFor(float semitones);
    /** Hands the glide on to the next voice of a monophonic layer. */
    void shareGlideOffset();

    ReruOsc* osc;

private:
    /** The gains computePan gave last, and the level, pan and gain they came from. */
    struct PanCache
    {
        float level = -1.0f;
        float pan = -1.0f;
        float gain = -1.0f;
        float left = 0.0f;
        float right = 0.0f;
    };

    /** Works out the gains of a level, pan and gain that differ from the cached ones. */
    void updatePanCache(float rawLevel, float rawPan, float gain);

    bool starting = false;
    PanCache panCache;
    /** The parent the pitch interface was looked up for, and what the look-up found: a note's
        start asks for it five times, and the cross-cast costs a thousand instructions. */
    mutable const Vuvazi::IVoice* parentPitchOf = nullptr;
    mutable LayerVoicePitch* parentPitch = nullptr;
    /** The dynamic type of parentPitchOf when parentPitch was found: the same parent at the same
        address and of the same type gives the same answer, note after note. */
    mutable const std::type_info* parentPitchType = nullptr;
};

template <class V> bool ReruOsc::oscillatorTicksAreQuiet()
{
    if (hasParameterChangesPending() || isTempoSyncOn() || getCustomFeedbackPlugin() != nullptr) return false;
    if (ReruBypassModulationProcessor* bypass = getBypassModulation())
        if (bypass->links != nullptr) return false;
    // The sum is taken before the look: a change counted after it makes the next question look.
    const std::uint64_t sum = Vuvazi::QuietTickEpochs::now();
    if (quietVoices.holds(voiceManager.load(std::memory_order_relaxed), sum)) return true;
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return true;
    const std::int64_t count =
        std::min<std::int64_t>(use.manager->getNumActiveVoices(), use.manager->activeVoiceCount());
    Vuvazi::IVoice* const* voices = use.manager->getActiveVoices();
    // Four voices a turn, their pointers or-ed together and their glides' counts kept at the
    // most: one test a turn instead of two per voice.
    std::uintptr_t moving = 0;
    std::int32_t glideLeft = 0;
    const auto look = [&](std::int64_t i) __attribute__((always_inline))
    {
        const auto* voice = static_cast<const V*>(voices[i]);
        moving |= reinterpret_cast<std::uintptr_t>(voice->links) |
                  reinterpret_cast<std::uintptr_t>(voice->linkedVoice);
        glideLeft = std::max(glideLeft, voice->getGlide().remaining);
    };
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        look(i);
        look(i + 1);
        look(i + 2);
        look(i + 3);
        if ((moving != 0) | (glideLeft > 0)) return false;
    }
    for (; i < count; ++i)
        look(i);
    if (moving != 0 || glideLeft > 0) return false;
    quietVoices.keep(use.manager, sum);
    return true;
}
} // namespace Reru
