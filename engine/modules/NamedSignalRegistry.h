#pragma once

#include <vector>

namespace Reru
{
class ReruPlugin;

/** The routing end points of one instrument that other modules reach by uid (named outputs and
    effects buses), and the modules that link to them. A link is made and dropped on the message
    thread only, so the audio thread never meets an end point that is gone: an end point tells the
    linked modules before it goes, and they let go first. Message thread only. */
class NamedSignalRegistry
{
public:
    /** A module that holds links to end points. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** An end point now exists (built, or its uid may now match a link). */
        virtual void endpointArrived(ReruPlugin* endpoint) {}
        /** The end point is going away: every link to it must be dropped before this returns. */
        virtual void endpointLeaving(ReruPlugin* endpoint) = 0;
    };

    NamedSignalRegistry() = default;
    NamedSignalRegistry(const NamedSignalRegistry&) = delete;
    NamedSignalRegistry& operator=(const NamedSignalRegistry&) = delete;

    /** Enters the end point and tells every listener. */
    void addEndpoint(ReruPlugin* endpoint);
    /** Tells every listener, then forgets the end point. */
    void removeEndpoint(ReruPlugin* endpoint);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    bool hasEndpoint(const ReruPlugin* endpoint) const;
    std::size_t getNumListeners() const { return listeners.size(); }

private:
    std::vector<ReruPlugin*> endpoints;
    std::vector<Listener*> listeners;
};
} // namespace Reru
