#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Reru
{
class FileSystem;

/** Module panel presets in a content file system: "panelPresets/" + type key + "/" + folder,
    one ".json" program state per preset. */
namespace PanelPresets
{
/** The name with every character of / \ : * ? " < > removed: what a file name made from state
    may hold. */
std::string stripFileNameCharacters(const std::string& name);
/** The presets of a module type in folder, without ".json" and with '/' between levels, in
    ascending byte order; empty for a null file system. */
std::vector<std::string> list(FileSystem* fileSystem, const std::string& typeKey, const std::string& folder);
/** The file a preset name loads: the name's extension replaced by ".json"; none when the name or
    subfolder would leave the module type's folder. */
std::optional<std::string> loadPath(const std::string& typeKey, const std::string& subfolder,
                                    const std::string& name);
/** The folder and file a user preset of the module named moduleName is saved to; none when the
    stripped name is empty or "..", or folder leaves the module type's folder. */
std::optional<std::pair<std::string, std::string>>
savePath(const std::string& typeKey, const std::string& folder, const std::string& moduleName);
/** The script text that calls plugin.<function> with the uid as one string argument: the uid is
    written as a string literal, so nothing in it runs as script. */
std::string notificationScript(const std::string& function, const std::string& uid);
/** A text as a script string literal in double quotes. */
std::string scriptStringLiteral(const std::string& text);
/** The file name "saveParamsState" writes for a program name: name + "-params", stripped. */
std::string paramsStateName(const std::string& programName);
} // namespace PanelPresets
} // namespace Reru
