#pragma once

#include "framework/PicoEvents.h"

#include <string>

namespace picojson
{
class value;
}

namespace Vuvazi
{
class CustomPluginUI;
class LocalEvents;
} // namespace Vuvazi

namespace Reru
{
class PluginEvents;

/** The event hub of the plug-in an owner UI edits, or none (no UI, no plug-in). */
Vuvazi::LocalEvents* localEventsOf(Vuvazi::CustomPluginUI* owner);
/** The engine's hub of that plug-in, or none when the plug-in is no engine plug-in. */
PluginEvents* pluginEventsOf(Vuvazi::CustomPluginUI* owner);

/** Marks a panel item of kind T as one of the instrument's own; adds nothing else. */
template <class T> class CustomReruItem : public T
{
public:
    using T::T;
};

/** An instrument item that follows preset loads: from init until it is destroyed it hears the
    hub's presetLoadStarting (to let go of engine objects the load may replace) and
    presetChanged (to find them again). */
template <class T>
class CustomReruItemWithStateWatch : public CustomReruItem<T>, public picoevents::ScopedCallbacksHolder
{
public:
    using CustomReruItem<T>::CustomReruItem;

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;

    virtual void presetChanged() = 0;
    virtual void presetLoadStarting() = 0;

    /** Subscribes the two hooks to a hub (init does it with the owner's). */
    void watch(PluginEvents& events);
};
} // namespace Reru

#include "engine/PluginEvents.h"

namespace Reru
{
template <class T>
void CustomReruItemWithStateWatch<T>::init(const picojson::value& description, const std::string& name,
                                           const std::string& className, Vuvazi::CustomPluginUI* owner)
{
    T::init(description, name, className, owner);
    if (PluginEvents* events = pluginEventsOf(owner)) watch(*events);
}

template <class T> void CustomReruItemWithStateWatch<T>::watch(PluginEvents& events)
{
    events.presetChanged.connectScoped(*this, [this] { presetChanged(); });
    events.presetLoadStarting.connectScoped(*this, [this] { presetLoadStarting(); });
}
} // namespace Reru
