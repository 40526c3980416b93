#pragma once

#include <string>

namespace Reru
{
/** A MIDI player that publishes a current layer-group name, which the layer-group filters of the
    layers read for each note-on. The name is written and read on the audio thread only. */
class MidiLayerGroupSource
{
public:
    virtual ~MidiLayerGroupSource() = default;

    const std::string& getGroup() const { return group; }

    /** The current group name; empty until the first choice. */
    std::string group;
};
} // namespace Reru
