#pragma once

#include <juce_core/juce_core.h>

namespace Analytics
{
/** One analytics event: a name and text properties. Keys compare ignoring case; setting a
    key again replaces its value and keeps its place. */
struct Event
{
    Event() = default;
    explicit Event(const juce::String& eventName) : name(eventName) {}

    /** Sets one property and returns the event, for building events in one expression. */
    Event& with(const juce::String& key, const juce::String& value)
    {
        properties.set(key, value);
        return *this;
    }

    juce::String name;
    juce::StringPairArray properties{true};
};

/** The event as one line: {  "name": "<name>",  "params": [    "<key>": "<value>",  ]} */
juce::String describeEvent(const Event& event);
} // namespace Analytics
