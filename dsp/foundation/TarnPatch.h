#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqDSP.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
// The voice pool and its voices belong to the patch engine above this folder; the patch only
// hands them on, so their names are enough here.
class TarnVoice;
class TarnVoiceManager;

/** What the library's instrument patch (TarnPatch, in the patch engine above this folder) offers
    the objects under it: the parametric equaliser finds its part and reads the patch's values of
    its parameters for the curve it draws, and voice users take their voices from the patch's
    shared pool and tell the patch when a voice starts and ends. This system hosts effects through
    its adapter, never under such a patch. */
class TarnPatchBase : public vqDSP
{
public:
    /** The property a patch answers with itself: the data pointer is the patch (size 8). */
    static constexpr uint32_t propertyFindPatch = fourCharCode("Tnpp");

    /** pool: lent to every voice user attached to the patch; not owned, may be null. */
    TarnPatchBase(vqDSP_Parent* parent, vqStreamInfo* info, TarnVoiceManager* pool)
        : vqDSP(parent, info), voicePool(pool)
    {
    }
    explicit TarnPatchBase(TarnVoiceManager* pool = nullptr) : TarnPatchBase(nullptr, nullptr, pool) {}

    /** The index of the part whose DSP is dsp, −1 when none. */
    virtual int64_t findPart(const vqDSP* dsp) const = 0;
    /** The normalised value of one parameter of one part. */
    virtual float getPartParameter(int64_t part, int64_t index) const = 0;

    /** The shared voice pool the patch was given, or null. */
    virtual TarnVoiceManager* getVoiceManager() const { return voicePool; }
    /** A voice user took voice for voice group group (0 = none); answers the patch's priority
        offset, which the user adds to its own voice priority. Until the patch keeps its own
        voice list and limits, nothing is counted. */
    virtual int32_t voiceStarted(TarnVoice* voice, int32_t group) { return 1; }
    /** A voice user gave voice up (to the pool or to another user). */
    virtual void voiceEnded(TarnVoice* voice) {}

    /** Answers propertyFindPatch with the patch itself, so that the patch's parts find it. */
    const void* getProperty(uint32_t code, size_t* size) override
    {
        if (code != propertyFindPatch) return vqDSP::getProperty(code, size);
        if (size != nullptr) *size = sizeof(TarnPatchBase*);
        return static_cast<TarnPatchBase*>(this);
    }

private:
    TarnVoiceManager* voicePool = nullptr;
};

/** The patch that owns a DSP object whose parent is parent: the parent's answer to
    propertyFindPatch, or null outside a patch (or for a null parent). */
inline TarnPatchBase* findPatch(vqDSP_Parent* parent)
{
    if (parent == nullptr) return nullptr;
    size_t size = 0;
    const void* data = parent->getProperty(TarnPatchBase::propertyFindPatch, &size);
    if (data == nullptr || size != sizeof(TarnPatchBase*)) return nullptr;
    return static_cast<TarnPatchBase*>(const_cast<void*>(data));
}
} // namespace Duzar::Ruzave
