#include "content/VuMetersUpdater.h"

#include <algorithm>

namespace Vuvazi
{
VuMetersTicker::VuMetersTicker() : timer(Platform::createTimer(*this, defaultPeriodMs))
{
    timer->start();
}

VuMetersTicker::~VuMetersTicker()
{
    timer->stop();
}

void VuMetersTicker::addClient(Client* client)
{
    if (client != nullptr) clients.push_back(client);
}

void VuMetersTicker::removeClient(Client* client)
{
    std::erase(clients, client);
}

void VuMetersTicker::setPeriod(std::uint32_t periodMs)
{
    if (periodMs == timer->getPeriod()) return;
    const bool running = timer->isRunning();
    timer->stop();
    timer = Platform::createTimer(*this, periodMs);
    if (running) timer->start();
}

std::uint32_t VuMetersTicker::getPeriod() const
{
    return timer->getPeriod();
}

void VuMetersTicker::timerFired(Platform::Timer&)
{
    // A client may remove itself while refreshing: walk a copy.
    const auto current = clients;
    for (Client* client : current)
        if (std::find(clients.begin(), clients.end(), client) != clients.end()) client->refresh();
}
} // namespace Vuvazi
