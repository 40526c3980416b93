#pragma once

#include "platform/os/Display.h"

#include <string>

namespace Vuvazi
{
class Configuration;
class PluginDescription;

/** The editor's scale factor and the skin sub-folder of the bitmaps drawn for it. */
struct EditorScale
{
    double scale = 1.0;
    std::string folder;
};

/** The user's "scaling" from the configuration when it is not 0; otherwise the largest of the
    description's "uiScales" (in order, with "uiScalesFolders") whose scaled editor still fits strictly
    inside the display; else 1.0. Stores the choice back into the configuration and saves it. */
EditorScale chooseEditorScale(Configuration& configuration, const PluginDescription& description,
                              Platform::DisplaySize display);

/** The process-wide editor scale the skin store draws with. Message thread. */
void setEditorScaling(const std::string& folder, double scale);
EditorScale getEditorScaling();
} // namespace Vuvazi
