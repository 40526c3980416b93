#pragma once

#include <functional>
#include <list>
#include <vector>

namespace picoevents
{
/** A subscription handle; deleting it ends the subscription. */
class ScopedCallbackIDBase
{
public:
    virtual ~ScopedCallbackIDBase();
};

/** Owns subscription handles; they end, newest first, when the holder dies. */
class ScopedCallbacksHolder
{
public:
    ScopedCallbacksHolder();
    virtual ~ScopedCallbacksHolder();
    ScopedCallbacksHolder(const ScopedCallbacksHolder&) = delete;
    ScopedCallbacksHolder& operator=(const ScopedCallbacksHolder&) = delete;

    /** Ends every held subscription, newest first. */
    void disconnectAll();
    /** Ends one held subscription and forgets its handle; false when the handle is not held. */
    bool disconnect(ScopedCallbackIDBase* id);
    /** Takes ownership of a handle. */
    void hold(ScopedCallbackIDBase* id);
    size_t size() const { return ids.size(); }

private:
    std::vector<ScopedCallbackIDBase*> ids;
};

/** A typed observer event. Callbacks run synchronously in subscription order; a callback may
    connect, disconnect (itself or others) or fire while the event fires. No lock: one thread
    at a time. */
template <typename... Args> class Event
{
    using Entries = std::list<std::function<void(Args...)>>;

public:
    using Callback = std::function<void(Args...)>;
    using Position = typename Entries::iterator;

    class ScopedCallbackID : public ScopedCallbackIDBase
    {
    public:
        explicit ScopedCallbackID(Event& e) : event(&e), position(e.entries.end()) {}
        ~ScopedCallbackID() override { event->disconnect(position); }
        bool isConnected() const { return position != event->entries.end(); }

    private:
        friend class Event;
        Event* event;
        Position position;
    };

    Event() = default;
    ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    /** Adds a callback, before the others when atFront is set. */
    Position connect(Callback callback, bool atFront = false)
    {
        return entries.insert(atFront ? entries.begin() : entries.end(), std::move(callback));
    }

    /** Adds a callback whose handle the holder owns; the subscription ends with the handle. */
    ScopedCallbackID* connectScoped(ScopedCallbacksHolder& holder, Callback callback, bool atFront = false)
    {
        auto* id = new ScopedCallbackID(*this);
        id->position = connect(std::move(callback), atFront);
        holder.hold(id);
        return id;
    }

    /** Calls every callback with the arguments, unless the event is disabled. An exception
        from a callback ends the fire and passes to the caller. */
    void fire(Args... args)
    {
        if (!enabled) return;
        struct Depth
        {
            Event& e;
            explicit Depth(Event& event) : e(event) { ++e.fireDepth; }
            ~Depth()
            {
                if (--e.fireDepth == 0) e.removed.clear();
            }
        } depth(*this);
        auto p = entries.begin();
        while (p != entries.end())
        {
            nextToCall = std::next(p);
            (*p)(args...);
            p = nextToCall;
        }
        nextToCall = entries.end();
    }

    size_t size() const { return entries.size(); }

    /** While false, fire calls nothing. */
    bool enabled = true;

private:
    void disconnect(Position& position)
    {
        if (position == nextToCall) ++nextToCall;
        if (position == entries.end()) return;
        // A callback removed while a fire runs may be the one running: keep it alive until the
        // outermost fire ends instead of destroying it under its own feet.
        if (fireDepth > 0)
            removed.splice(removed.end(), entries, position);
        else
            entries.erase(position);
        position = entries.end();
    }

    Entries entries;
    Entries removed;
    Position nextToCall = entries.end();
    int fireDepth = 0;
};
} // namespace picoevents
