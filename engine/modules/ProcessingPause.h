#pragma once

#include "engine/modules/ModuleOwner.h"

namespace Reru
{
/** Keeps an instrument from rendering for the life of the object (message thread): what scripts
    and the editor change of its modules is never seen half-written by the audio thread. A null
    owner pauses nothing. */
class ProcessingPause
{
public:
    explicit ProcessingPause(ModuleOwner* owner) : owner(owner)
    {
        if (owner != nullptr) owner->blockProcessing();
    }
    ~ProcessingPause()
    {
        if (owner != nullptr) owner->unblockProcessing();
    }
    ProcessingPause(const ProcessingPause&) = delete;
    ProcessingPause& operator=(const ProcessingPause&) = delete;

private:
    ModuleOwner* owner;
};
} // namespace Reru
