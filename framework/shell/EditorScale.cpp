/*
 * Settles an editor scale and the folder that goes with it, from the stored setting if that holds
 * a usable number, otherwise from the scales the description lists, tried against the display
 * size. The outcome goes back into the configuration as text. Apart from that, a mutex guards one
 * shared scale and folder, which chooseEditorScale neither reads nor sets.
 */
#include "framework/shell/EditorScale.h"

#include "framework/state/Configuration.h"
#include "framework/state/PluginDescription.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace Vuvazi
{
namespace
{
std::mutex scalingMutex;
EditorScale globalScaling;

// A text that is not a plain finite positive number counts as "choose automatically".
double parseScale(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double scale = std::strtod(begin, &end);
    // "abc" leaves end at begin, "inf" is not finite and "-1" is not positive: all give 0.0, the
    // value the caller tests for.
    if (end == begin || !std::isfinite(scale) || scale <= 0.0) return 0.0;
    return scale;
}
} // namespace

EditorScale chooseEditorScale(Configuration& configuration, const PluginDescription& description,
                              Platform::DisplaySize display)
{
    EditorScale chosen;
    chosen.scale = parseScale(configuration.getString("scaling", "0.0"));
    if (chosen.scale != 0.0)
        chosen.folder = configuration.getString("scalingFolder", "");
    else
    {
        const picojson::value& scales = description.getValue("uiScales");
        const picojson::value& folders = description.getValue("uiScalesFolders");
        // The two lists pair up by index, so lists of different lengths are ignored altogether.
        if (scales.is<picojson::array>() && folders.is<picojson::array>() &&
            scales.get<picojson::array>().size() == folders.get<picojson::array>().size())
        {
            const double width = description.getEditorWidth();
            const double height = description.getEditorHeight();
            const auto& scaleList = scales.get<picojson::array>();
            const auto& folderList = folders.get<picojson::array>();
            for (size_t i = 0; i < scaleList.size(); ++i)
            {
                if (!scaleList[i].is<double>()) break;
                const double s = scaleList[i].get<double>();
                // The walk stops at the first scale that does not fit, so the last fitting one
                // before it wins and the list has to ascend. An 800 x 600 editor on a 1920 x 1080
                // display with scales 1, 1.5 and 2 gets 1.5, as 2 would need a height of 1200.
                // Exactly filling the display counts as not fitting.
                if (width * s >= display.width || height * s >= display.height) break;
                chosen.scale = s;
                chosen.folder = folderList[i].is<std::string>() ? folderList[i].get<std::string>() : "";
            }
        }
    }
    // Reached when the lists are missing or unusable, or when even the first scale is too large.
    if (chosen.scale == 0.0)
    {
        chosen.scale = 1.0;
        chosen.folder.clear();
    }
    // Every instance chooses again: the file is written only when the choice it holds changes.
    const std::string scaleText = fmt::format("{:.6f}", chosen.scale);
    if (configuration.holdsString("scaling", scaleText) &&
        configuration.holdsString("scalingFolder", chosen.folder))
        return chosen;
    configuration.setString("scaling", scaleText);
    configuration.setString("scalingFolder", chosen.folder);
    configuration.save();
    return chosen;
}

void setEditorScaling(const std::string& folder, double scale)
{
    std::lock_guard<std::mutex> lock(scalingMutex);
    globalScaling.scale = scale;
    globalScaling.folder = folder;
}

EditorScale getEditorScaling()
{
    std::lock_guard<std::mutex> lock(scalingMutex);
    // The copy is made under the lock, so scale and folder come from the same setEditorScaling
    // call.
    return globalScaling;
}
} // namespace Vuvazi
