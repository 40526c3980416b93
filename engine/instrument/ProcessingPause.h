#pragma once

#include "engine/instrument/ReruInstrument.h"

namespace Reru
{
/** Keeps an instrument from rendering for the life of the object (message thread): what scripts
    change here is never seen half-written by the audio thread. A null instrument pauses nothing. */
class ProcessingPause
{
public:
    explicit ProcessingPause(ReruInstrument* instrument) : instrument(instrument)
    {
        if (instrument != nullptr) instrument->blockProcessing();
    }
    ~ProcessingPause()
    {
        if (instrument != nullptr) instrument->unblockProcessing();
    }
    ProcessingPause(const ProcessingPause&) = delete;
    ProcessingPause& operator=(const ProcessingPause&) = delete;

private:
    ReruInstrument* instrument;
};
} // namespace Reru
