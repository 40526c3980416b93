#pragma once

#include "engine/PluginEvents.h"
#include "tests/ui/editor/EditorFixture.h"
#include "ui/controls/ScriptItemClasses.h"

#include <string>

namespace ControlsTesting
{
/** A scripted root holding the instrument's classes too, and a hub whose MIDI requests are
    written down as "note 60 100 255 host|", "cc 1 127 255 host|", "bend 0.50 0 host|". */
struct HubHolder
{
    Reru::PluginEvents hub{nullptr};
};

/** The hub comes first so that it outlives the root and the items on it, as a plug-in's does. */
struct ControlsRoot : HubHolder, EditorTesting::ScriptedRoot
{
    ControlsRoot();
    std::string take() { return std::exchange(log, {}); }

    std::string log;
};
} // namespace ControlsTesting
