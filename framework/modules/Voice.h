#pragma once

#include "framework/midi/MidiEventsProcessor.h"

#include <cstdint>

namespace Vuvazi
{
class InternalSynth;

/** Anything that generates sound. */
class IGenerator
{
public:
    virtual ~IGenerator() = default;
};

/** One sounding note of a module, lent out by the module's voice manager. */
class IVoice : public IGenerator, public MidiEventsProcessor
{
public:
    explicit IVoice(InternalSynth* synth);
    ~IVoice() override;

    IVoice(const IVoice&) = delete;
    IVoice& operator=(const IVoice&) = delete;

    /** Output channels the voice writes itself (1 = mono). */
    virtual std::int32_t getNumChannels() = 0;
    virtual void controlUpdate() {}
    /** Adds frames samples from offset into the outputs; false once the voice has finished. */
    virtual bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) = 0;
    virtual void setParameter(std::int32_t index, float value) {}
    virtual void reset() {}
    /** Stamps the voice's start order and clears a stop request. */
    virtual void markAllocated();
    virtual void refresh() {}
    virtual void notify() {}
    /** Takes the voice out of its synth's manager, back into the pool. */
    virtual void remove();
    virtual bool isFinished() { return false; }
    /** Key down: stores note, velocity and channel. */
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    /** Key up: stamps the release order. */
    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    virtual void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity);
    /** Key up under the sustain pedal: the release waits for the pedal (velocity 0 waits as 1). */
    virtual void deferNoteOff(std::uint8_t releaseVelocity);
    /** Tells the parent voice this voice leaves it, then forgets the parent. */
    virtual void detachOwner();
    virtual void childVoiceDestroyed(IVoice* voice) {}
    virtual void childVoiceDetached(IVoice* voice) {}
    virtual void childVoiceAttached(IVoice* voice) {}
    /** Told by a child voice that keeps its parent informed (one that says so) each time it
        comes to answer, or stops answering, exactly 1 as its first output while not finished. */
    virtual void childLevelChanged(IVoice* child, bool heldAtOne) {}
    /** True while a fade-out is under way; never for a voice without a fade. Not virtual: a
        render pass asks it of every voice it renders. */
    bool isFadingOut() const;

    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t channel = 0;
    bool held = false;
    bool stopRequested = false;
    std::uint8_t pendingReleaseVelocity = 0;

private:
    friend class IVoiceWithFadeout;
    /** Set by IVoiceWithFadeout's constructor: the voice is one, with a fade to look at. */
    bool hasFade = false;

public:
    std::int32_t releaseOrder = 0;
    std::int32_t startOrder = 0;
    IVoice* parentVoice = nullptr;
    InternalSynth* synth;
    /** The voice's place among its pool's items, kept by the pool (LockFreePtrPool). */
    std::int64_t poolSlot = -1;
    /** The voice's place in its manager's active list while it is there, kept by the manager;
        past a list's end or at another voice's place once it left. */
    std::int64_t activeSlot = -1;

protected:
    /** The next order stamp of the synth's manager; current when there is no manager. */
    std::int32_t nextOrderStamp(std::int32_t current);
};

/** A voice that can fade in and out along a square-law ramp. */
class IVoiceWithFadeout : public IVoice
{
public:
    explicit IVoiceWithFadeout(InternalSynth* synth) : IVoice(synth) { hasFade = true; }

    /** A step of 0 silences at once. */
    virtual void startFadeOut(float step);
    virtual void startFadeIn(float step);
    virtual void resetFade();

    void markAllocated() override;
    bool isFinished() override { return fadedOut; }
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;

    /** Advances the fade by one step and answers the gain to apply (the square of the position). */
    float nextFadeGain()
    {
        float g = fadeGain - fadeStep;
        if (g < 0.0f)
        {
            fadedOut = true;
            fadeStep = 0.0f;
            g = 0.0f;
        }
        else if (g > 1.0f)
        {
            fadeStep = 0.0f;
            g = 1.0f;
        }
        fadeGain = g;
        return g * g;
    }
    /** IVoice::isFadingOut, for a voice known to have a fade. */
    bool isFadingOut() const { return fadeStep > 0.0f; }
    bool isFadingIn() const { return fadeStep < 0.0f; }
    bool isFadedOut() const { return fadedOut; }

    bool fadedOut = false;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;
    float defaultFadeStep = 1.0f / 128.0f;
};

inline bool IVoice::isFadingOut() const
{
    return hasFade && static_cast<const IVoiceWithFadeout*>(this)->isFadingOut();
}
} // namespace Vuvazi
