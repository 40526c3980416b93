/*
 * Refreshes registered displays from one shared timer. Clients are held as plain pointers, so each
 * must be removed before it is destroyed. The cursor is a member so that removeClient can correct
 * it during a pass.
 */
#include "ui/widgets/VuMetersUpdater.h"

#include "content/VuMetersUpdater.h"
#include "framework/threads/Executionner.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
VuMetersUpdater& VuMetersUpdater::get()
{
    static VuMetersUpdater updater;
    return updater;
}

VuMetersUpdater::VuMetersUpdater()
    : timer(new Platform::CVSTGUITimer([this](Platform::CVSTGUITimer*) { tick(); }, defaultPeriodMs, true),
            true)
{
    clients.reserve(64);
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

void VuMetersUpdater::setFramesPerSecond(double fps)
{
    std::uint32_t period = defaultPeriodMs;
    // Truncated to whole milliseconds and at least 1: 60 gives 16, 2000 gives 1.
    if (fps > 0.0 && std::isfinite(fps))
        period = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(1000.0 / fps));
    timer->setFireTime(period);
}

std::uint32_t VuMetersUpdater::getPeriodMs() const
{
    return timer->getFireTime();
}

void VuMetersUpdater::tick()
{
    // An update that leads back here must not restart the shared cursor.
    if (ticking) return;
    // The project's "vuMetersFps" sets the rate of the content's ticker: the displays follow it.
    if (const auto* rate = Executionner<VuMetersTicker>::getInstanceIfExists())
        if (rate->getPeriod() != getPeriodMs()) timer->setFireTime(rate->getPeriod());
    ticking = true;
    // The cursor moves on before the update and the size is read again each turn. With A, B, C, if
    // B leaves in its own update, the cursor drops from 2 to 1, where C now is; displays added
    // meanwhile are reached in the same pass.
    for (cursor = 0; cursor < clients.size();)
        clients[cursor++]->update();
    ticking = false;
}
} // namespace Vuvazi
