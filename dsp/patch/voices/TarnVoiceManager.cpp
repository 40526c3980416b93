#include "dsp/patch/voices/TarnVoiceManager.h"

#include "dsp/patch/voices/TarnVoiceUser.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Duzar::Ruzave
{
namespace
{
constexpr size_t slotAlignment = 32;

size_t slotSize(size_t requested)
{
    const size_t size = std::max(requested, TarnVoice::engineStateOffset);
    return (size + slotAlignment - 1) / slotAlignment * slotAlignment;
}
} // namespace

TarnVoiceManager::TarnVoiceManager(size_t size, size_t count)
    : voiceSize(size), voiceCount(std::min(count, size_t(maxVoices)))
{
    // More than 64 voices would run past the entries; the pool's users never see the difference
    // but a smaller limit.
    const size_t bytes = slotSize(voiceSize);
    Entry* previous = nullptr;
    for (size_t i = 0; i < voiceCount; ++i)
    {
        void* storage = ::operator new(bytes, std::align_val_t(slotAlignment));
        std::memset(storage, 0, bytes);
        auto* voice = new (storage) TarnVoice();
        voice->poolIndex = int32_t(i);
        entries[i].voice = voice;
        if (previous != nullptr) previous->next = &entries[i];
        previous = &entries[i];
    }
    freeHead = voiceCount > 0 ? &entries[0] : nullptr;
    voiceLimit = requestedLimit = hardLimit = int32_t(voiceCount);
}

TarnVoiceManager::~TarnVoiceManager()
{
    for (size_t i = 0; i < voiceCount; ++i)
    {
        entries[i].voice->~TarnVoice();
        ::operator delete(static_cast<void*>(entries[i].voice), std::align_val_t(slotAlignment));
    }
}

TarnVoiceManager::Entry* TarnVoiceManager::lowestStealPriority() const
{
    // The entries are scanned in slot order, whose loads do not wait on each other as a walk of
    // the list does; the list decides only between equal values, where the entry nearest the
    // head (taken last) is the one chosen.
    float lowest = 0.0f;
    int32_t ties = 0;
    const Entry* chosen = nullptr;
    for (size_t i = 0; i < voiceCount; ++i)
    {
        const Entry& e = entries[i];
        if (!e.active) continue;
        const float value = e.voice->stealPriority;
        if (chosen == nullptr || value < lowest)
        {
            lowest = value;
            chosen = &e;
            ties = 1;
        }
        else if (value == lowest)
        {
            ++ties;
        }
    }
    if (ties <= 1) return const_cast<Entry*>(chosen);
    Entry* e = activeHead;
    while (e->voice->stealPriority != lowest)
        e = e->next;
    return e;
}

TarnVoice* TarnVoiceManager::allocateVoice(TarnVoiceUser* user)
{
    Entry* entry = nullptr;
    if (activeCount < voiceLimit && freeHead != nullptr)
    {
        ++activeCount;
        entry = freeHead;
        freeHead = entry->next;
        entry->previous = nullptr;
        entry->active = true;
        entry->next = activeHead;
        if (activeHead != nullptr) activeHead->previous = entry;
        activeHead = entry;
    }
    else
    {
        if (activeHead == nullptr) return nullptr;
        entry = lowestStealPriority();
        // The holder lets the voice go without a declick; the entry keeps its place.
        if (entry->user != nullptr) entry->user->freeVoice(entry->voice, nullptr);
    }
    entry->voice->owner = user;
    entry->user = user;
    entry->voice->stealPriority = freshStealPriority;
    return entry->voice;
}

void TarnVoiceManager::unlinkActive(Entry* entry)
{
    if (entry->previous != nullptr)
        entry->previous->next = entry->next;
    else
        activeHead = entry->next;
    if (entry->next != nullptr) entry->next->previous = entry->previous;
    entry->previous = nullptr;
    entry->active = false;
}

void TarnVoiceManager::returnVoice(TarnVoice* voice)
{
    Entry* entry = &entries[voice->poolIndex];
    voice->owner = nullptr;
    entry->user = nullptr;
    --activeCount;
    unlinkActive(entry);
    entry->next = freeHead;
    freeHead = entry;
}

void TarnVoiceManager::stealVoice(bool release)
{
    if (activeHead == nullptr) return;
    Entry* entry = lowestStealPriority();
    TarnVoice* voice = entry->voice;
    TarnVoiceUser* holder = entry->user;
    if (release)
    {
        if (holder != nullptr) holder->stealVoice(voice, nullptr);
        return;
    }
    if (holder != nullptr) holder->freeVoice(voice, nullptr);
    returnVoice(voice);
}

void TarnVoiceManager::setVoiceLimit(int32_t n)
{
    requestedLimit = std::min(n, int32_t(voiceCount));
    voiceLimit = std::min(requestedLimit, hardLimit);
}

TarnVoice* TarnVoiceManager::getVoice(int32_t index) const
{
    return index >= 0 && size_t(index) < voiceCount ? entries[index].voice : nullptr;
}

TarnVoice* TarnVoiceManager::findVoiceToSteal(TarnVoice* first, bool weighted)
{
    if (first == nullptr) return nullptr;
    TarnVoice* candidate = first;
    float candidateValue = first->stealPriority;
    if (!weighted)
    {
        for (TarnVoice* v = first->nextInUser; v != nullptr; v = v->nextInUser)
        {
            if (candidateValue >= v->stealPriority && v->state > 0)
            {
                candidate = v;
                candidateValue = v->stealPriority;
            }
        }
        return candidate;
    }
    // Single precision on purpose: at priorities near 1,000,000 a small bonus no longer counts,
    // which is how older voices stop being favoured far down a long list.
    float bonus = 1.0f;
    for (TarnVoice* v = first->nextInPatch; v != nullptr; v = v->nextInPatch)
    {
        const float value = v->stealPriority + bonus;
        if (candidateValue >= value && v->state > 0)
        {
            candidate = v;
            candidateValue = value;
        }
        bonus *= 0.9f;
    }
    return candidate;
}
} // namespace Duzar::Ruzave
