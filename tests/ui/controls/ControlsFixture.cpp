/*
 * Connects the test root to its hub. The constructor makes the instrument's script classes known
 * to the script context, then listens to the hub's note, controller and pitch bend requests. Each
 * request appends one record ending in a bar to the shared log, so tests can check both content
 * and order.
 */
#include "ControlsFixture.h"

#include <cstdio>

namespace ControlsTesting
{
namespace
{
std::string midi(const char* kind, int a, int b, int channel, bool host)
{
    return std::string(kind) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(channel) + (host ? " host|" : "|");
}
} // namespace

ControlsRoot::ControlsRoot()
{
    // Has to run before a script names one of these classes.
    Reru::registerScriptItemClasses(ctx);
    hub.noteOnRequest.connect([this](unsigned char note, unsigned char velocity, unsigned char channel,
                                     bool host) { log += midi("note", note, velocity, channel, host); });
    hub.controlChangeRequest.connect([this](unsigned char cc, unsigned char value, unsigned char channel,
                                            bool host) { log += midi("cc", cc, value, channel, host); });
    hub.pitchBendRequest.connect(
        [this](float value, unsigned char channel, bool host)
        {
            char text[16];
            std::snprintf(text, sizeof text, "%.2f", value);
            log += std::string("bend ") + text + " " + std::to_string(channel) + (host ? " host|" : "|");
        });
}
} // namespace ControlsTesting
