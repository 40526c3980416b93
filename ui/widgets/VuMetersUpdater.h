#pragma once

#include "platform/gui/CVSTGUITimer.h"

#include <cstdint>
#include <vector>

namespace Vuvazi
{
/** The process's level-display refresher: one message-thread timer (33 ms unless set) that
    refreshes every registered display in the order they registered. */
class VuMetersUpdater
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

    VuMetersUpdater();
    ~VuMetersUpdater();
    VuMetersUpdater(const VuMetersUpdater&) = delete;
    VuMetersUpdater& operator=(const VuMetersUpdater&) = delete;

    /** Adds a display at the end of the list (once). */
    void addClient(Client* client);
    void removeClient(Client* client);
    std::size_t getNumClients() const { return clients.size(); }
    bool hasClient(const Client* client) const;

    /** A period of 1000 / fps milliseconds; no frame rate above 0 restores 33 ms. */
    void setFramesPerSecond(double fps);
    std::uint32_t getPeriodMs() const;
    /** Refreshes every display once; a display may leave (or others join) during the pass. */
    void tick();
    Platform::CVSTGUITimer& getTimer() const { return *timer; }

private:
    std::vector<Client*> clients;
    std::size_t cursor = 0;
    bool ticking = false;
    Platform::SharedPointer<Platform::CVSTGUITimer> timer;
};
} // namespace Vuvazi
