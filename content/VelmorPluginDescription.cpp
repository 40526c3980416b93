/*
 * Loads a plug-in's JSON description out of a content container or folder and lays an optional
 * second JSON text over it. loadFromPath() clears the earlier state, checks that the path exists,
 * opens it and hands the file system to readFromFileSystem(), which parses both texts. Failures
 * found on the way go through alertLoadFailure(), which shows the message and keeps it for
 * getLoadFailure().
 */
#include "content/VelmorPluginDescription.h"

#include "content/FileSystem.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonText.h"
#include "platform/os/MessageBox.h"

#include <filesystem>

namespace Reru
{
void VelmorPluginDescription::alertLoadFailure(const std::string& text)
{
    // Kept for the editor, which says the same while the content cannot be used.
    loadFailure = text;
    Vuvazi::showContentAlert("plug-in description", Platform::MessageBoxTitle::engine, text, 0);
}

bool VelmorPluginDescription::readReported(Vuvazi::JsonPluginDescription& description,
                                           const std::string& text, const std::string& name)
{
    // Cleared first, so that a reason left by an earlier parse is not shown for this text; when
    // the parser leaves none, the alert says "not an object".
    Vuvazi::setLastJsonError({});
    if (description.setState(text)) return true;
    const std::string& reason = Vuvazi::getLastJsonError();
    alertLoadFailure(name + ": invalid JSON (" + (reason.empty() ? std::string("not an object") : reason) +
                     ")");
    return false;
}

VelmorPluginDescription::VelmorPluginDescription() = default;

VelmorPluginDescription::VelmorPluginDescription(const std::string& path)
{
    // The result is dropped here, so a caller learns of a failure from getLoadFailure().
    loadFromPath(path);
}

bool VelmorPluginDescription::loadFromPath(const std::string& path)
{
    // Reset before any check, so an early return leaves an empty object and not the previous
    // content.
    description = picojson::value(picojson::object());
    loadFailure.clear();

    // The messages name the file and say what a user can do: the plug-in goes on without content
    // and plays silence until it is put right.
    std::error_code absoluteError;
    // The error_code overloads report through their argument instead of throwing filesystem_error;
    // without an absolute path the alerts show the path as given.
    const auto absolute = std::filesystem::absolute(path, absoluteError);
    const std::string shown = absoluteError ? path : absolute.string();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
    {
        alertLoadFailure("The content file " + shown +
                         " is missing. Install the content there and load the plug-in again; until "
                         "then it plays silence.");
        return false;
    }

    auto fileSystem = FileSystem::create(path, true);
    // A path that does not open as given is tried once more with a slash at its end: "/a/b"
    // becomes "/a/b/". An empty path is left out, as the slash would turn it into the root folder.
    if (!fileSystem && !path.empty() && path.back() != '/') fileSystem = FileSystem::create(path + "/", true);
    if (!fileSystem)
    {
        alertLoadFailure("The content file " + shown +
                         " cannot be opened: it is not a content container, or it is damaged. Install "
                         "the content again and load the plug-in again; until then it plays silence.");
        return false;
    }
    // Probed here to give an alert with advice on installing; readFromFileSystem() reads the text
    // again.
    const std::string text = fileSystem->readWholeFile(fileName, true);
    if (text.empty())
    {
        alertLoadFailure("The content file " + shown +
                         " is not a content container this plug-in can use: " + fileName +
                         " is missing from it. Install the content again and load the plug-in again; "
                         "until then it plays silence.");
        return false;
    }
    return readFromFileSystem(*fileSystem);
}

bool VelmorPluginDescription::readFromFileSystem(FileSystem& fileSystem)
{
    const std::string text = fileSystem.readWholeFile(fileName, true);
    if (text.empty())
    {
        alertLoadFailure(std::string(fileName) + ": empty or missing");
        return false;
    }
    readReported(*this, text, fileName);

    const std::string overlayName = std::string(fileName) + overlaySuffix;
    const std::string overlayText = fileSystem.readWholeFile(overlayName, true);
    if (!overlayText.empty())
    {
        Vuvazi::JsonPluginDescription overlay;
        if (!readReported(overlay, overlayText, overlayName)) return true;
        picojson::value overlayValue;
        overlay.getJson(overlayValue);
        if (!description.is<picojson::object>()) description = picojson::value(picojson::object());
        auto& members = description.get<picojson::object>();
        // Members are replaced whole, not merged: {"a":{"x":1,"y":2}} under {"a":{"x":3}} gives
        // {"a":{"x":3}}. Keys found only in the main text stay.
        for (const auto& [key, value] : overlayValue.get<picojson::object>())
            members[key] = value;
    }
    return true;
}
} // namespace Reru
