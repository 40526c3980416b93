#pragma once

#include "framework/modules/InternalPlugin.h"

#include <atomic>
#include <cstdint>

namespace Vuvazi
{
class IVoice;
class IVoiceManager;

/** Starts and stops voices of a module on behalf of another voice (a macro or mirrored voice). */
class IVoiceProvider
{
public:
    virtual ~IVoiceProvider() = default;
    /** Starts a voice as a note-on of the manager would; null when none could start. */
    virtual IVoice* startLinkedVoice(std::uint8_t note, std::uint8_t velocity, std::int8_t channel,
                                     IVoice* parent) = 0;
    /** Releases the voice's note (velocity 0) on its channel. */
    virtual void stopLinkedVoice(IVoice* voice) = 0;
    /** Takes the last free voice out of the pool without starting it; null when the pool is empty. */
    virtual IVoice* takePoolVoice() = 0;
};

/** A module that renders its notes through voices of one manager it owns. */
class InternalSynth : public InternalPlugin, public IVoiceProvider
{
public:
    using InternalPlugin::InternalPlugin;
    ~InternalSynth() override;

    /** Holds the use count while a code path works through the manager. */
    struct VoiceManagerUse
    {
        explicit VoiceManagerUse(InternalSynth& synth) : synth(synth)
        {
            synth.voiceManagerUsers.fetch_add(1);
            manager = synth.voiceManager.load();
        }
        ~VoiceManagerUse() { synth.voiceManagerUsers.fetch_sub(1); }
        VoiceManagerUse(const VoiceManagerUse&) = delete;
        VoiceManagerUse& operator=(const VoiceManagerUse&) = delete;

        InternalSynth& synth;
        IVoiceManager* manager;
    };

    /** Installs a manager (owned from now on); waits until nobody works through the old one, then
        deletes it. Never on the audio thread. */
    void setVoiceManager(IVoiceManager* manager);

    /** 0 renders per note; any other level renders through one permanent voice. */
    virtual std::int32_t getProcessingLevel() { return 0; }
    /** How many voices a manager of this module holds at processing level 0. */
    virtual std::int64_t getVoicePoolSize() { return defaultVoicePoolSize; }

    IVoice* startLinkedVoice(std::uint8_t note, std::uint8_t velocity, std::int8_t channel,
                             IVoice* parent) override;
    void stopLinkedVoice(IVoice* voice) override;
    IVoice* takePoolVoice() override;

    static constexpr std::int64_t defaultVoicePoolSize = 64 * 4;

    std::atomic<IVoiceManager*> voiceManager{nullptr};
    std::atomic<std::int64_t> voiceManagerUsers{0};
};
} // namespace Vuvazi
