// The product bundle's composition: the engine offers the product editor and the panel script
// classes from the first instance on, its alerts show as alert windows on a display, and each
// engine starts at the rate the bridge expects its host to prepare it at.
#include "framework/shell/VstPlugin.h"
#include "plugin/PlumeDarur.h"
#include "plugin/bridge/JuceAlertSink.h"
#include "plugin/editor/ProductEditor.h"

#include <filesystem>
#include <string>

namespace Reru
{
void composeBundle(double startingSampleRate);
std::string contentStamp();

std::string contentStamp()
{
    // The engine reads its content and the record of its last layout from the install folder:
    // the name, size and time of each of the folder's entries tell when one of them changed.
    std::string stamp;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(PlumeDarur::installFolder(), error), end;
         !error && entry != end; entry.increment(error))
    {
        std::error_code entryError;
        const auto size = entry->is_regular_file(entryError) ? entry->file_size(entryError) : 0;
        const auto time = entry->last_write_time(entryError).time_since_epoch().count();
        stamp += entry->path().filename().string() + ":" + std::to_string(size) + ":" + std::to_string(time) +
                 "\n";
    }
    return stamp;
}

void composeBundle(double startingSampleRate)
{
    installJuceAlerts();
    installProductEditor();
    Vuvazi::VstPlugin::setStartingSampleRate(static_cast<float>(startingSampleRate));
}
} // namespace Reru
