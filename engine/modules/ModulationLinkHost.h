#pragma once

#include "framework/threads/ThreadCalls.h"

#include <cstdint>
#include <string>

namespace Vuvazi
{
class InternalPlugin;
struct ModulationLinkPool;
} // namespace Vuvazi

namespace Reru
{
/** What a modulator asks of the instrument that owns it while it links itself to other modules:
    the module of a uid, the audio thread kept out while links change, the count of links a state
    read announces, the pool its voices take their links from, and the message thread's call queue. The
   instrument implements it; the modulator sees only this, so the instrument calls into the modulator and
   never the reverse. */
class ModulationLinkHost : public Vuvazi::IThreadCallsProvider
{
public:
    /** The registered module of the uid, or null. */
    virtual Vuvazi::InternalPlugin* findModule(const std::string& uid) const = 0;
    /** Waits for the render in progress, then keeps the audio thread from rendering. */
    virtual void blockProcessing() = 0;
    virtual void unblockProcessing() = 0;
    /** A state read announced count more links, still to be resolved. */
    virtual void announceLinks(std::int64_t count) = 0;
    /** The links every module of the instrument takes from. */
    virtual Vuvazi::ModulationLinkPool& getLinkPool() = 0;

protected:
    ~ModulationLinkHost() override = default;
};
} // namespace Reru
