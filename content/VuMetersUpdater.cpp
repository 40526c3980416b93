#include "content/VuMetersUpdater.h"

#include <algorithm>

namespace Vuvazi
{
VuMetersUpdater::VuMetersUpdater() : timer(Platform::createTimer(*this, defaultPeriodMs))
{
    timer->start();
}

VuMetersUpdater::~VuMetersUpdater()
{
    timer->stop();
}

void VuMetersUpdater::addClient(Client* client)
{
    if (client != nullptr) clients.push_back(client);
}

void VuMetersUpdater::removeClient(Client* client)
{
    std::erase(clients, client);
}

void VuMetersUpdater::setPeriod(std::uint32_t periodMs)
{
    if (periodMs == timer->getPeriod()) return;
    const bool running = timer->isRunning();
    timer->stop();
    timer = Platform::createTimer(*this, periodMs);
    if (running) timer->start();
}

std::uint32_t VuMetersUpdater::getPeriod() const
{
    return timer->getPeriod();
}

void VuMetersUpdater::timerFired(Platform::Timer&)
{
    // A client may remove itself while refreshing: walk a copy.
    const auto current = clients;
    for (Client* client : current)
        if (std::find(clients.begin(), clients.end(), client) != clients.end()) client->refresh();
}
} // namespace Vuvazi
