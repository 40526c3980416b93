/*
 * Calls update() on a list of registered displays at a steady pace from one shared timer. Clients
 * are held as plain pointers, so each must call removeClient() before it is destroyed. tick() and
 * removeClient() share the cursor, which lets a display leave in the middle of a pass.
 */
#include "content/VuMetersUpdater.h"

#include "framework/threads/Executionner.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
VuMetersUpdater& VuMetersUpdater::get()
{
    return *Executionner<VuMetersUpdater>::getInstance();
}

VuMetersUpdater::VuMetersUpdater() : timer(Platform::createTimer(*this, defaultPeriodMs))
{
    clients.reserve(64);
    timer->start();
}

VuMetersUpdater::~VuMetersUpdater()
{
    timer->stop();
}

void VuMetersUpdater::addClient(Client* client)
{
    if (!client || hasClient(client)) return;
    clients.push_back(client);
}

void VuMetersUpdater::removeClient(Client* client)
{
    const auto it = std::find(clients.begin(), clients.end(), client);
    if (it == clients.end()) return;
    const auto index = static_cast<std::size_t>(it - clients.begin());
    clients.erase(it);
    // A display leaving during a pass: the one after it is next.
    if (ticking && index < cursor) --cursor;
}

bool VuMetersUpdater::hasClient(const Client* client) const
{
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

// A changed period needs a new timer, which is started only if the old one was running.
void VuMetersUpdater::setPeriod(std::uint32_t periodMs)
{
    periodMs = std::max<std::uint32_t>(1, periodMs);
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

void VuMetersUpdater::setFramesPerSecond(double fps)
{
    std::uint32_t period = defaultPeriodMs;
    // The fraction is dropped: 60 frames per second give 16 ms. Rates above 1000 are held at 1 ms,
    // and zero, negative or non-finite ones use the default period.
    if (fps > 0.0 && std::isfinite(fps))
        period = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min(1000.0 / fps, 1.0e6)));
    setPeriod(period);
}

void VuMetersUpdater::tick()
{
    // An update that leads back here must not restart the pass, as both would move the same
    // cursor.
    if (ticking) return;
    ticking = true;
    // The cursor moves on before the call: if client 2 removes itself, the cursor goes from 3 back
    // to 2, where its successor now is. Clients added meanwhile are reached in the same pass.
    for (cursor = 0; cursor < clients.size();)
        clients[cursor++]->update();
    ticking = false;
}

void VuMetersUpdater::timerFired(Platform::Timer&)
{
    tick();
}
} // namespace Vuvazi
