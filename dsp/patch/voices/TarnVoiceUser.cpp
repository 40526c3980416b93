/*
 * Keeps one user's linked list of voices and its count in step with the pool and the patch. A
 * voice enters at the head in allocateVoice. It leaves by being unlinked first and then passed to
 * returnVoice, which tells the patch, gives the slot to the pool and lowers the count. In
 * freeVoice the pool is the caller and keeps the slot, so only the patch and the count are
 * updated.
 */
#include "dsp/patch/voices/TarnVoiceUser.h"

#include "dsp/foundation/TarnPatch.h"
#include "dsp/patch/voices/TarnVoiceManager.h"

namespace Duzar::Ruzave
{
TarnVoiceUser::~TarnVoiceUser()
{
    // Overrides no longer apply here: the base return is what runs.
    while (activeHead != nullptr)
    {
        TarnVoice* voice = activeHead;
        activeHead = voice->nextInUser;
        voice->nextInUser = nullptr;
        TarnVoiceUser::returnVoice(voice);
    }
}

void TarnVoiceUser::addDeclick(const TarnVoice* voice, float* declick)
{
    if (declick == nullptr) return;
    declick[0] += voice->getOutputLeft();
    declick[1] += voice->getOutputRight();
}

bool TarnVoiceUser::unlinkVoice(TarnVoice* voice)
{
    // Walks the links rather than the voices, so removing the head needs no case of its own.
    TarnVoice** link = &activeHead;
    while (*link != nullptr && *link != voice)
        link = &(*link)->nextInUser;
    if (*link == nullptr) return false;
    *link = voice->nextInUser;
    voice->nextInUser = nullptr;
    return true;
}

void TarnVoiceUser::freeVoice(TarnVoice* voice, float* declick)
{
    addDeclick(voice, declick);
    // A voice that is not listed must stop here, or the patch would hear of its end twice and the
    // count would drop twice.
    if (!unlinkVoice(voice)) return;
    if (patch != nullptr) patch->voiceEnded(voice);
    --activeCount;
}

void TarnVoiceUser::stealVoice(TarnVoice* voice, float* declick)
{
    addDeclick(voice, declick);
    if (unlinkVoice(voice)) returnVoice(voice);
}

void TarnVoiceUser::stealQueuedVoice(TarnVoice* voice, float* declick)
{
    addDeclick(voice, declick);
    if (unlinkVoice(voice)) returnVoice(voice);
}

// The list is cleared, not returned: a voice still held would stay active in the old pool.
void TarnVoiceUser::attachToPatch(TarnPatchBase* newPatch)
{
    patch = newPatch;
    pool = newPatch != nullptr ? newPatch->getVoiceManager() : nullptr;
    activeHead = nullptr;
    activeCount = 0;
}

void TarnVoiceUser::releaseAllVoices()
{
    while (activeHead != nullptr)
    {
        TarnVoice* voice = activeHead;
        activeHead = voice->nextInUser;
        voice->nextInUser = nullptr;
        returnVoice(voice);
    }
}

TarnVoice* TarnVoiceUser::allocateVoice(int32_t group, float* declick)
{
    if (pool == nullptr) return nullptr;
    // Raised before the steal, whose returnVoice lowers it again. Only one victim goes per call,
    // so a user holding 8 voices when its polyphony drops to 4 counts 9, then 8, and stays at 8.
    const int32_t before = activeCount++;
    if (polyphony != 0 && before >= polyphony)
    {
        TarnVoice* victim = TarnVoiceManager::findVoiceToSteal(activeHead, false);
        if (victim != nullptr)
        {
            if (victim->eventQueued)
                stealQueuedVoice(victim, declick);
            else
                stealVoice(victim, declick);
        }
    }
    // At its limit the pool may take a voice from this same user through freeVoice, which edits
    // the list, so activeHead is read only after this call.
    TarnVoice* voice = pool->allocateVoice(this);
    if (voice == nullptr)
    {
        // The pool has nothing to give (a limit of 0 with nothing playing): the count raised
        // above must not stand for a voice that never came.
        --activeCount;
        return nullptr;
    }
    voice->nextInUser = activeHead;
    activeHead = voice;
    voice->state = 4;
    // The patch's own voice-group rules read the group; it is recorded here so that it holds
    // whatever the patch does with it.
    voice->group = group;
    const int32_t offset = patch != nullptr ? patch->voiceStarted(voice, group) : 1;
    voice->priority = float(offset + voicePriority);
    voice->eventQueued = false;
    return voice;
}

void TarnVoiceUser::returnVoice(TarnVoice* voice)
{
    if (patch != nullptr) patch->voiceEnded(voice);
    if (pool != nullptr) pool->returnVoice(voice);
    --activeCount;
}

void TarnVoiceUser::setPolyphony(int32_t n)
{
    polyphony = n > 0 ? n : 0;
}

void TarnVoiceUser::setVoicePriority(int32_t n)
{
    voicePriority = n;
}

void TarnVoiceUser::moveVoiceToFront(TarnVoice* voice)
{
    // Moving a voice changes only its place; activeCount stays as it is.
    if (voice == activeHead) return;
    if (!unlinkVoice(voice)) return;
    voice->nextInUser = activeHead;
    activeHead = voice;
}
} // namespace Duzar::Ruzave
