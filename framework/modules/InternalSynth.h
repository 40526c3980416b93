#pragma once

#include "framework/modules/InternalPlugin.h"

#include <atomic>
#include <cstdint>
#include <memory>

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

/** An identity of the calling thread, for comparing only: never null, and no two running threads
    share one. On x86-64 Linux it is the thread pointer, which the ABI keeps at %fs:0, read in one
    instruction where a use of a voice manager asks for it (dozens of times a block); elsewhere the
    address of a thread-local. */
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
inline const void* currentThreadToken()
{
    const void* self;
    asm("mov %%fs:0, %0" : "=r"(self));
    return self;
}
#else
const void* currentThreadToken();
#endif

/** Lets one thread hold the voice managers of many modules at once, for a stretch such as an audio
    block that works through them dozens of times: inside the hold, that thread's uses of a module
    sharing the gate take no count of their own (the count is a locked instruction, and an idle
    instrument spent a fifth of its block on them). Replacing a manager waits for the hold too. */
class VoiceManagerGate
{
public:
    /** Held for its scope; one inside another on the same thread does nothing. */
    class Hold
    {
    public:
        explicit Hold(VoiceManagerGate* gate);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        VoiceManagerGate* gate = nullptr;
    };

    /** Whether the calling thread holds the gate now. */
    bool heldByThisThread() const
    {
        // A token is never null: an empty holder compares unequal without a test of its own.
        return holder.load(std::memory_order_relaxed) == currentThreadToken();
    }

private:
    friend class InternalSynth;
    std::atomic<std::int64_t> users{0};
    // Only the holding thread writes its own token here, and only it clears it; another thread
    // reads a token that is never its own, so it keeps counting whatever it reads.
    std::atomic<const void*> holder{nullptr};
};

/** A module that renders its notes through voices of one manager it owns. */
class InternalSynth : public InternalPlugin, public IVoiceProvider
{
public:
    using InternalPlugin::InternalPlugin;
    ~InternalSynth() override;

    /** Holds the use count while a code path works through the manager. Always in line: a copy
        of its own would be a call, and a struct in memory, for a few loads and tests. */
    struct VoiceManagerUse
    {
        __attribute__((always_inline)) explicit VoiceManagerUse(InternalSynth& synth)
            : synth(synth), counted(!synth.useHeldByGate())
        {
            if (counted) synth.voiceManagerUsers.fetch_add(1);
            manager = synth.voiceManager.load();
        }
        __attribute__((always_inline)) ~VoiceManagerUse()
        {
            if (counted) synth.voiceManagerUsers.fetch_sub(1);
        }
        VoiceManagerUse(const VoiceManagerUse&) = delete;
        VoiceManagerUse& operator=(const VoiceManagerUse&) = delete;

        InternalSynth& synth;
        const bool counted;
        IVoiceManager* manager;
    };

    /** Joins the module to a gate (null for none). Only before the module is used on another thread. */
    void shareVoiceManagerGate(std::shared_ptr<VoiceManagerGate> shared) { gate = std::move(shared); }
    /** Whether the calling thread holds the module's gate: a use of what the module publishes (its
        manager, or anything that a writer follows with waitForGateHolds) needs no count then. */
    bool useHeldByGate() const { return gate != nullptr && gate->heldByThisThread(); }
    /** Waits until no other thread holds the module's gate: a use inside such a hold, which took no
        count of its own, has ended then. Never on the audio thread. */
    void waitForGateHolds() const;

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

private:
    std::shared_ptr<VoiceManagerGate> gate;
};
} // namespace Vuvazi
