/*
 * Renders an event as text by walking its parallel key and value arrays, so pairs appear in the
 * order their keys were first set.
 */
#include "analytics/Event.h"

namespace Analytics
{
juce::String describeEvent(const Event& event)
{
    juce::String text;
    text << "{"
         << "  \"name\": \"" << event.name << "\","
         << "  \"params\": [";
    const auto& keys = event.properties.getAllKeys();
    const auto& values = event.properties.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        text << "    \"" << keys[i] << "\": \"" << values[i] << "\",";
    text << "  ]"
         << "}";
    return text;
}
} // namespace Analytics
