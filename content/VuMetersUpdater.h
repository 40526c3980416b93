#pragma once

#include "platform/gui/Timer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vuvazi
{
/** The process-wide ticker whose period the project's "vuMetersFps" sets; the displays' own
    updater (ui/widgets) follows that period. Every tick refreshes each client in list order.
    Message thread only. */
class VuMetersTicker : public Platform::TimerTarget
{
public:
    /** Something refreshed at every tick. */
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void refresh() = 0;
    };

    static constexpr std::uint32_t defaultPeriodMs = 33;

    /** Starts its timer at once with the default period. */
    VuMetersTicker();
    ~VuMetersTicker() override;
    VuMetersTicker(const VuMetersTicker&) = delete;
    VuMetersTicker& operator=(const VuMetersTicker&) = delete;

    void addClient(Client* client);
    void removeClient(Client* client);
    /** Restarts the timer with another period. */
    void setPeriod(std::uint32_t periodMs);
    std::uint32_t getPeriod() const;
    Platform::Timer& getTimer() { return *timer; }

    void timerFired(Platform::Timer& sender) override;

private:
    std::unique_ptr<Platform::Timer> timer;
    std::vector<Client*> clients;
};
} // namespace Vuvazi
