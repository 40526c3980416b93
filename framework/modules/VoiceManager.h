#pragma once

#include "framework/modules/InternalSynth.h"
#include "framework/modules/Voice.h"
#include "framework/modules/VoiceStorage.h"
#include "framework/threads/LockFreePtrPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace Vuvazi
{
/** Lends pooled voices to notes, routes note-off, sustain, pitch bend and all-notes-off to the
    sounding ones, renders them and takes finished voices back. Allocates nothing after
    construction; no lock of its own (one thread at a time). */
class IVoiceManager
{
public:
    IVoiceManager(std::int32_t numChannels, std::int64_t capacity);
    /** Detaches and returns every active voice, then deletes every voice of the pool. */
    virtual ~IVoiceManager();

    IVoiceManager(const IVoiceManager&) = delete;
    IVoiceManager& operator=(const IVoiceManager&) = delete;

    /** Clears frames samples from offset of every output channel, then renders the voices into them. */
    virtual bool processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    /** Adds every active voice into the outputs; answers whether voices remain active. */
    virtual bool renderVoices(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    /** As renderVoices, without the virtual call where the manager renders the default way (a
        VoiceManager, whose renderVoices is final). Always in line: a copy of its own would save
        and restore every register of the one voice's pass a second time. */
    __attribute__((always_inline)) bool renderPass(float** inputs, float** outputs, std::int32_t offset,
                                                   std::int32_t frames)
    {
        if (!rendersByDefault) return renderVoices(inputs, outputs, offset, frames);
        // The default pass: one voice in line, more (or none) through the loop, called directly.
        if (activeCount != 1) return IVoiceManager::renderVoices(inputs, outputs, offset, frames);
        return renderOneVoice(inputs, outputs, offset, frames);
    }
    /** Called when the pool is empty; a voice taken from elsewhere, or null to drop the note. */
    virtual IVoice* acquireVoice(std::uint8_t note, std::uint8_t velocity, std::int8_t channel,
                                 IVoice* parent)
    {
        return nullptr;
    }
    virtual std::int32_t getNumActiveVoices() { return static_cast<std::int32_t>(activeCount); }
    /** Half the pool, or 1 for a pool of one. */
    virtual std::int32_t getVoiceLimit();
    virtual void onVoiceLimitReached(IVoice* voice) {}
    virtual void resetVoices();
    virtual void setVoicesParameter(std::int32_t index, float value);
    /** Starts a pooled voice; a velocity of 0 or above 127 starts it released. Null when no voice is free. */
    virtual IVoice* noteOn(std::uint8_t note, std::uint8_t velocity, std::int8_t channel, IVoice* parent);
    /** Releases the held voices of the note, or defers their release while the pedal is down. */
    virtual void noteOff(std::uint8_t note, std::uint8_t velocity, std::int8_t channel);
    /** Releases every voice of the channel (every voice for -1) with velocity 127. */
    virtual void allNotesOff(std::int8_t channel);
    virtual void pitchBend(std::int8_t channel, float value);
    virtual void setSustain(std::int8_t channel, bool down);
    /** Deferred: asks every voice to stop at the next render; otherwise returns them all at once. */
    virtual void stopAllVoices(bool deferred);
    virtual void refreshActiveVoices();
    virtual void notifyActiveVoices();
    /** Delivers each release deferred by the pedal on the channel, once. */
    virtual void releaseSustainedNotes(std::int8_t channel);
    /** Detaches the voice and returns it to the pool (a voice not lent out is left alone). */
    virtual void releaseVoice(IVoice* voice);

    /** Immediate: returns every voice at once; otherwise asks each to stop at the next render. */
    void killAllVoices(bool immediate);
    void removeFinishedVoices();
    void addActiveVoice(IVoice* voice, bool checkLimit);
    IVoice* getActiveVoice(std::int64_t i) const { return i >= 0 && i < activeCount ? active[i] : nullptr; }
    /** The active voices, getNumActiveVoices of them (for a manager that counts its own way, at
        most activeVoiceCount). */
    IVoice* const* getActiveVoices() const { return active.get(); }
    std::int64_t activeVoiceCount() const { return activeCount; }
    IVoice* getLastActiveVoice() const { return activeCount > 0 ? active[activeCount - 1] : nullptr; }
    IVoice* getPoolVoice(std::int64_t i) const { return pool.getItem(i); }

    /** Takes a voice out of the active list and returns it to the pool, when it is there. */
    void removeVoice(IVoice* voice);
    /** The last free voice, out of the pool and not started; null when none is free. */
    IVoice* takePoolVoice()
    {
        IVoice* voice = pool.take();
        if (voice != nullptr) lentVoices.store(true, std::memory_order_relaxed);
        return voice;
    }
    /** Whether a voice of the pool was ever lent out (by a note or taken): until then every voice
        is as it was built, but for calls that change nothing in an idle voice of its type. */
    bool hasLentVoices() const { return lentVoices.load(std::memory_order_relaxed); }
    /** The next start or release stamp. */
    std::int32_t nextOrderStamp()
    {
        orderCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(orderCounter) + 1u);
        return orderCounter;
    }

    /** From this many active voices on, a walk over them asks for what the coming voices read
        ahead of their turns: fewer stay in the nearest caches from one walk to the next, and
        the asking costs them more than it saves. */
    static constexpr std::int64_t prefetchingVoices = 32;

    std::int32_t getNumChannels() const { return numChannels; }
    std::int64_t getFadingVoices() const { return fadingVoices; }
    std::int64_t getCapacity() const { return pool.getCapacity(); }
    std::int64_t getNumFreeVoices() const { return pool.getNumFree(); }
    bool isSustainDown(std::int8_t channel) const;

protected:
    /** The default render pass over a single active voice (the one voice of a module at a
        processing level other than 0), as renderVoices's loop runs it. */
    bool renderOneVoice(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
    {
        IVoice* voice = active[0];
        const std::int64_t fading = voice->isFadingOut() ? 1 : 0;
        const std::int32_t channelsWritten = voice->getNumChannels();
        if (voice->stopRequested || !voice->render(inputs, outputs, offset, frames))
        {
            releaseVoice(voice);
            removeActiveAt(0);
        }
        return finishRender(outputs, offset, frames, channelsWritten, fading);
    }
    /** Detaches every active voice and gives it back to the pool. */
    void returnActiveVoices();
    /** While filling the pool at construction: adds one voice, free. */
    void addPoolVoice(IVoice* voice) { pool.add(voice); }
    /** Takes the voice at position out of the active list; the last active voice takes its place. */
    void removeActiveAt(std::int64_t position);
    /** Puts the voice at the end of the active list, when the list has room. */
    void appendActive(IVoice* voice);
    /** Ends a render pass: the channels past those the voices wrote copy the written ones in
        turn, and the pass's count of fading voices is kept. True while any voice is active. */
    bool finishRender(float** outputs, std::int32_t offset, std::int32_t frames, std::int32_t channelsWritten,
                      std::int64_t fading)
    {
        // Most passes write every channel: only the others leave the line, after one test.
        if (channelsWritten < numChannels && channelsWritten >= 1 && frames > 0)
            copyWrittenChannels(outputs, offset, frames, channelsWritten);
        fadingVoices = fading;
        return activeCount > 0;
    }
    /** The channels past those written copy the written ones in turn. */
    void copyWrittenChannels(float** outputs, std::int32_t offset, std::int32_t frames,
                             std::int32_t channelsWritten);

    std::int32_t numChannels;
    std::int32_t orderCounter = 0;
    std::int64_t fadingVoices = 0;
    std::unique_ptr<IVoice*[]> active;
    std::int64_t activeCount = 0;
    LockFreePtrPool<IVoice> pool;
    std::uint8_t sustain[16] = {};
    std::atomic<bool> lentVoices{false};
    /** Set by VoiceManager, whose renderVoices is the default pass and final. */
    bool rendersByDefault = false;
};

/** A manager whose pool is filled with voices of type V, each built with the module as its synth:
    one voice when the module's processing level is not 0, else the module's voice pool size. The
    voices live in storage the manager owns (a pool is built and torn down whole, and often). */
template <class V> class VoiceManager : public IVoiceManager
{
public:
    explicit VoiceManager(InternalSynth* synth)
        : IVoiceManager(synth->getNumOutputs(),
                        synth->getProcessingLevel() != 0 ? 1 : synth->getVoicePoolSize())
    {
        rendersByDefault = true;
        pool.setOwnsItems(false);
        storage.reserve(getCapacity());
        try
        {
            for (std::int64_t i = 0; i < getCapacity(); ++i)
                addPoolVoice(new (storage.slot(i)) V(synth));
        }
        catch (...)
        {
            destroyVoices();
            throw;
        }
    }
    /** Returns the active voices, then ends every voice in the pool's order. */
    ~VoiceManager() override { destroyVoices(); }
    /** The default pass, final so that renderPass may run it without the virtual call. */
    bool renderVoices(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) final
    {
        return IVoiceManager::renderVoices(inputs, outputs, offset, frames);
    }

private:
    void destroyVoices()
    {
        returnActiveVoices();
        for (std::int64_t i = 0; i < pool.getNumItems(); ++i)
            static_cast<V*>(pool.getItem(i))->~V();
        pool.forgetItems();
        storage.release();
    }

    VoiceStorage<V> storage;
};
} // namespace Vuvazi
