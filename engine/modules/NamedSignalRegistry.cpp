/*
 * Keeps the end points and listeners of an instrument and passes each arrival and departure on to
 * the listeners. Both notices check a copied listener against the live list just before calling
 * it, so one that an earlier reaction removed is passed over. The lists hold plain pointers, and
 * nothing here deletes what they point to.
 */
#include "engine/modules/NamedSignalRegistry.h"

#include <algorithm>

namespace Reru
{
void NamedSignalRegistry::addEndpoint(ReruPlugin* endpoint)
{
    if (endpoint == nullptr || hasEndpoint(endpoint)) return;
    // Entered before the notices go out, so hasEndpoint is already true inside endpointArrived.
    endpoints.push_back(endpoint);
    // A listener may come or go while it reacts: the walk is over a copy.
    const std::vector<Listener*> told = listeners;
    for (Listener* listener : told)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->endpointArrived(endpoint);
}

void NamedSignalRegistry::removeEndpoint(ReruPlugin* endpoint)
{
    if (!hasEndpoint(endpoint)) return;
    const std::vector<Listener*> told = listeners;
    for (Listener* listener : told)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->endpointLeaving(endpoint);
    // Forgotten last: hasEndpoint still finds the end point while listeners drop their links.
    endpoints.erase(std::remove(endpoints.begin(), endpoints.end(), endpoint), endpoints.end());
}

void NamedSignalRegistry::addListener(Listener* listener)
{
    if (listener == nullptr || std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
        return;
    listeners.push_back(listener);
}

void NamedSignalRegistry::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

bool NamedSignalRegistry::hasEndpoint(const ReruPlugin* endpoint) const
{
    return std::find(endpoints.begin(), endpoints.end(), endpoint) != endpoints.end();
}
} // namespace Reru
