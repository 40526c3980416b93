/*
 * Turns a build type number into its text, with a fallback so that an unlisted number still gives
 * one.
 */
#include "analytics/SessionInfo.h"

namespace Analytics
{
juce::String buildTypeName(int buildType)
{
    switch (buildType)
    {
    case 0:
        return "debug";
    case 1:
        return "alpha";
    case 2:
        return "beta";
    case 3:
        return "release";
    default:
        return "unknown";
    }
}
} // namespace Analytics
