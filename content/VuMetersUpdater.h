#pragma once

#include "platform/gui/Timer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vuvazi
{
/** The process's level-display refresher: one message-thread timer (33 ms unless set) that
    refreshes every registered display in the order they registered. There is one per process,
    held by its singleton holder so that the project settings and the displays share it. */
class VuMetersUpdater : public Platform::TimerTarget
{
public:
    /** A display the updater refreshes. */
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void update() = 0;
    };

    static constexpr std::uint32_t defaultPeriodMs = 33;

    /** The process's updater, made (and its timer started) on first use. */
    static VuMetersUpdater& get();

    /** Starts its timer at once with the default period. */
    VuMetersUpdater();
    ~VuMetersUpdater() override;
    VuMetersUpdater(const VuMetersUpdater&) = delete;
    VuMetersUpdater& operator=(const VuMetersUpdater&) = delete;

    /** Adds a display at the end of the list (once). */
    void addClient(Client* client);
    void removeClient(Client* client);
    std::size_t getNumClients() const { return clients.size(); }
    bool hasClient(const Client* client) const;

    /** Restarts the timer with another period (at least 1 ms). */
    void setPeriod(std::uint32_t periodMs);
    std::uint32_t getPeriod() const;
    /** A period of 1000 / fps milliseconds; no frame rate above 0 restores 33 ms. */
    void setFramesPerSecond(double fps);
    Platform::Timer& getTimer() { return *timer; }

    /** Refreshes every display once; a display may leave (or others join) during the pass. */
    void tick();
    void timerFired(Platform::Timer& sender) override;

private:
    std::unique_ptr<Platform::Timer> timer;
    std::vector<Client*> clients;
    std::size_t cursor = 0;
    bool ticking = false;
};
} // namespace Vuvazi
