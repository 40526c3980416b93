#pragma once

#include "dsp/patch/voices/TarnVoiceManager.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** The mix-in through which a DSP object takes voices from its patch's shared pool: it keeps the
    object's own list of active voices (newest first), enforces the object's own polyphony by
    stealing among them, tells the patch of each voice that starts and ends, and gives voices
    back. The pool and the patch call the first three operations when they take a voice away.

    Declick offsets are two floats (left, right) owned by the caller: a voice that is cut off adds
    its last output values to them so that the engine can fade the jump out. */
class TarnVoiceUser
{
public:
    TarnVoiceUser() = default;
    TarnVoiceUser(const TarnVoiceUser&) = delete;
    TarnVoiceUser& operator=(const TarnVoiceUser&) = delete;

    /** The pool hands voice to another user: it leaves this user's list without going back to
        the pool. A voice not in the list only has its output values added. */
    virtual void freeVoice(TarnVoice* voice, float* declick);
    /** voice must stop because a limit was reached: base, it leaves the list and is returned. */
    virtual void stealVoice(TarnVoice* voice, float* declick);
    /** As stealVoice, for a victim that has a note event queued. */
    virtual void stealQueuedVoice(TarnVoice* voice, float* declick);
    /** Returns every voice still held, through the base returnVoice. The patch and the pool must
        still exist. */
    virtual ~TarnVoiceUser();
    /** Takes the patch's pool; call while holding no voices. A null patch (an object outside
        any patch) or a patch without a pool leaves the user unable to take voices. */
    virtual void attachToPatch(TarnPatchBase* patch);
    /** Returns every held voice, newest first, without declick. */
    virtual void releaseAllVoices();
    /** A voice at the head of the list with state 4, group, priority, eventQueued false and
        steal priority 1,000,000, its engine fields as the previous holder left them. Null when
        the user is not attached or the pool has no voice to give (a limit of 0 with nothing
        playing): the caller skips the note. */
    virtual TarnVoice* allocateVoice(int32_t group, float* declick);
    /** Gives an unlinked voice back: the patch forgets it and the pool takes it. */
    virtual void returnVoice(TarnVoice* voice);
    /** Most voices held at once; 0 = no limit of its own. Negative counts as 0. */
    virtual void setPolyphony(int32_t n);
    /** Added to the patch's offset for voices allocated from now on. */
    virtual void setVoicePriority(int32_t n);

    /** Makes a listed voice the head of the list. */
    void moveVoiceToFront(TarnVoice* voice);

    TarnPatchBase* getPatch() const { return patch; }
    TarnVoiceManager* getPool() const { return pool; }
    TarnVoice* getFirstVoice() const { return activeHead; }
    int32_t getActiveVoiceCount() const { return activeCount; }
    int32_t getPolyphony() const { return polyphony; }
    int32_t getVoicePriority() const { return voicePriority; }

protected:
    /** Takes voice out of the list; false when it was not there. */
    bool unlinkVoice(TarnVoice* voice);
    /** Calls render(voice) for every listed voice, newest first; a voice for which it answers
        false (it has ended) leaves the list and goes back to the pool through returnVoice. */
    template <class Render> void renderVoices(Render&& render)
    {
        TarnVoice** link = &activeHead;
        while (TarnVoice* voice = *link)
        {
            if (render(voice))
            {
                link = &voice->nextInUser;
                continue;
            }
            *link = voice->nextInUser;
            voice->nextInUser = nullptr;
            returnVoice(voice);
        }
    }
    /** An engine's process step for its voices: every listed voice renders frames samples from
        offset into the two outputs through render(voice, left, right, frames), which answers
        whether the voice still sounds; with any voice listed the flags word's silent bit is
        cleared. Without outputs the voices run zero frames (they still end and report). */
    template <class Render>
    void processVoices(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset, Render&& render)
    {
        if (activeHead == nullptr) return;
        if (flags != nullptr) *flags &= ~int64_t(2);
        const int32_t n = outputs != nullptr && frames > 0 ? int32_t(frames) : 0;
        float* left = n > 0 ? outputs[0] + offset : nullptr;
        float* right = n > 0 ? outputs[1] + offset : nullptr;
        renderVoices([&](TarnVoice* voice) { return render(voice, left, right, n); });
    }
    /** The same through an engine's own member, engine->render(voice, left, right, frames),
        named at compile time so that the call inlines as a lambda's would. */
    template <auto render, class Engine>
    void processVoicesOf(Engine* engine, float* const* outputs, int64_t frames, int64_t* flags, int64_t offset)
    {
        processVoices(outputs, frames, flags, offset,
                      [engine](TarnVoice* voice, float* left, float* right, int32_t n)
                      { return (engine->*render)(voice, left, right, n); });
    }
    static void addDeclick(const TarnVoice* voice, float* declick);

    TarnPatchBase* patch = nullptr;
    TarnVoiceManager* pool = nullptr;
    TarnVoice* activeHead = nullptr;
    int32_t activeCount = 0;
    int32_t polyphony = 0;
    int32_t voicePriority = 1;
};
} // namespace Duzar::Ruzave
