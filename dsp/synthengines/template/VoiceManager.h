#pragma once

#include "dsp/synthengines/template/TarnGrovoSynthVoiceBase.h"

#include <cstddef>
#include <vector>

namespace Duzar::Ruzave
{
/** A fixed pool of N voices the owner registers; the first count entries are the active ones.
    Never allocates. */
template <size_t N> class VoiceManager
{
public:
    virtual ~VoiceManager() = default;

    /** The next voice, now active; null when all N are. */
    virtual TarnGrovoSynthVoiceBase* allocate()
    {
        if (count >= N) return nullptr;
        return voices[count++];
    }
    /** Every voice inactive at once. */
    virtual void deactivateAll() { count = 0; }

    /** Takes a voice out of the active part (its place goes to the last active one); a voice
        that is not active changes nothing. */
    void removeActive(TarnGrovoSynthVoiceBase* voice)
    {
        for (size_t i = 0; i < count; ++i)
        {
            if (voices[i] != voice) continue;
            voices[i] = voices[count - 1];
            voices[count - 1] = voice;
            --count;
            return;
        }
    }

    TarnGrovoSynthVoiceBase* voices[N] = {};
    size_t count = 0;
};

template <size_t N, size_t U> class UnisonVoiceManager;

/** One note of a unison engine: the engine voices it drives, each a copy of the note with its
    unison index in the spare byte. It holds the note's budget units; its engine voices hold none. */
template <size_t N, size_t U> class UnisonVoice final : public TarnGrovoSynthVoiceBase
{
public:
    UnisonVoice() { engineVoices.reserve(U); }

    void start(const TarnNoteOn& n) override
    {
        for (size_t k = 0; k < engineVoices.size(); ++k)
        {
            TarnGrovoSynthVoiceBase* v = engineVoices[k];
            v->budgetUnits = 0;
            v->note = copyFor(n, k);
            v->keyHeld = true;
            v->releasedFast = false;
            v->finished = false;
            v->sustained = sustained;
            v->id = id;
            v->start(v->note);
        }
    }
    void retrigger(const TarnNoteOn& n) override { follow(n, true, &TarnGrovoSynthVoiceBase::retrigger); }
    void moveTo(const TarnNoteOn& n) override { follow(n, true, &TarnGrovoSynthVoiceBase::moveTo); }
    void returnTo(const TarnNoteOn& n) override { follow(n, false, &TarnGrovoSynthVoiceBase::returnTo); }
    void release(const TarnNoteOn& off) override
    {
        for (auto* v : engineVoices)
        {
            if (!v->keyHeld) continue;
            v->keyHeld = false;
            if (!v->releasedFast && !v->sustained) v->release(off);
        }
    }
    void fastRelease() override
    {
        for (auto* v : engineVoices)
        {
            if (v->releasedFast) continue;
            v->releasedFast = true;
            v->fastRelease();
        }
    }
    void stop() override
    {
        for (auto* v : engineVoices)
        {
            if (!v->releasedFast)
            {
                v->releasedFast = true;
                v->finished = true;
                v->stop();
            }
            // A stopped note renders no more, so nothing else would hand its engine voices
            // back: left active they would starve the next notes of the engine's pool.
            manager->enginePool->removeActive(v);
        }
        engineVoices.clear();
    }
    bool render(float* left, float* right, int64_t frames) override
    {
        lastLeft = 0.0f;
        lastRight = 0.0f;
        bool any = false;
        for (size_t k = 0; k < engineVoices.size();)
        {
            TarnGrovoSynthVoiceBase* v = engineVoices[k];
            const bool on = v->render(left, right, frames);
            lastLeft += v->lastLeft;
            lastRight += v->lastRight;
            if (on)
            {
                any = true;
                ++k;
                continue;
            }
            manager->enginePool->removeActive(v);
            engineVoices[k] = engineVoices.back();
            engineVoices.pop_back();
        }
        return any;
    }
    float level() const override
    {
        float loudest = 0.0f;
        for (auto* v : engineVoices)
            loudest = v->level() > loudest ? v->level() : loudest;
        return loudest;
    }
    bool isStealable() const override
    {
        if (!engineVoices.empty()) return engineVoices.front()->isStealable();
        return !finished && !releasedFast;
    }
    void setSustain(bool on) override
    {
        for (auto* v : engineVoices)
            v->setSustain(on);
        TarnGrovoSynthVoiceBase::setSustain(on);
    }

    /** The engine voices in unison order. */
    std::vector<TarnGrovoSynthVoiceBase*> engineVoices;
    UnisonVoiceManager<N, U>* manager = nullptr;

private:
    static TarnNoteOn copyFor(const TarnNoteOn& n, size_t k)
    {
        TarnNoteOn copy = n;
        copy.spare = uint8_t(k);
        return copy;
    }
    void follow(const TarnNoteOn& n, bool takeId,
                void (TarnGrovoSynthVoiceBase::*operation)(const TarnNoteOn&))
    {
        for (size_t k = 0; k < engineVoices.size(); ++k)
        {
            TarnGrovoSynthVoiceBase* v = engineVoices[k];
            if (takeId) v->id = id;
            const TarnNoteOn copy = copyFor(n, k);
            (v->*operation)(copy);
            v->keyHeld = true;
            v->finished = false;
            v->note = copy;
        }
    }
};

/** The note layer of a unison engine: N unison voices, each taking unisonCount engine voices
    from the engine's own pool when it starts a note. */
template <size_t N, size_t U> class UnisonVoiceManager final : public VoiceManager<N>
{
public:
    explicit UnisonVoiceManager(VoiceManager<N>* enginePool) : enginePool(enginePool)
    {
        for (size_t i = 0; i < N; ++i)
        {
            unisonVoices[i].manager = this;
            this->voices[i] = &unisonVoices[i];
        }
    }

    /** The next unison voice with up to unisonCount fresh engine voices (fewer, possibly none,
        when the engine pool runs out); null when all N unison voices are active. */
    TarnGrovoSynthVoiceBase* allocate() override
    {
        auto* voice = static_cast<UnisonVoice<N, U>*>(VoiceManager<N>::allocate());
        if (voice == nullptr) return nullptr;
        for (auto* v : voice->engineVoices)
            enginePool->removeActive(v);
        voice->engineVoices.clear();
        for (size_t k = 0; k < unisonCount; ++k)
        {
            TarnGrovoSynthVoiceBase* v = enginePool->allocate();
            if (v == nullptr) break;
            voice->engineVoices.push_back(v);
        }
        return voice;
    }

    void deactivateAll() override
    {
        this->count = 0;
        enginePool->deactivateAll();
        // Stale lists would hand back engine voices another note has taken meanwhile.
        for (auto& u : unisonVoices)
            u.engineVoices.clear();
    }

    VoiceManager<N>* enginePool;
    /** Engine voices per note, set by the engine. */
    size_t unisonCount = 1;
    UnisonVoice<N, U> unisonVoices[N];
};
} // namespace Duzar::Ruzave
