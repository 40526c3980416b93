/*
 * Builds the paths under which panel presets are listed, loaded and saved, and the script text
 * that tells a panel about a change. Paths have the form root, type key, folder, name, and the
 * parts given by the caller are checked for confinement before they are joined; a refused part
 * gives an empty list or no path. No preset is read or written here: the caller does that with the
 * path it gets.
 */
#include "engine/modules/PanelPresets.h"

#include "content/FileSystem.h"
#include "content/PathConfinement.h"
#include "framework/shell/VstPlugin.h"

#include <algorithm>
#include <cstdio>

namespace Reru::PanelPresets
{
namespace
{
constexpr const char* root = "panelPresets";
constexpr const char* jsonExtension = ".json";

std::string typeFolder(const std::string& typeKey)
{
    return std::string(root) + "/" + typeKey;
}

std::string withoutExtension(const std::string& path)
{
    const std::string extension = FileSystem::extensionOf(path);
    return path.substr(0, path.size() - extension.size());
}
} // namespace

std::string stripFileNameCharacters(const std::string& name)
{
    std::string kept;
    kept.reserve(name.size());
    for (char c : name)
        if (std::string_view("/\\:*?\"<>").find(c) == std::string_view::npos) kept.push_back(c);
    return kept;
}

std::vector<std::string> list(FileSystem* fileSystem, const std::string& typeKey, const std::string& folder)
{
    std::vector<std::string> names;
    if (fileSystem == nullptr || !PathConfinement::isConfined(folder) ||
        !PathConfinement::isConfined(typeKey))
        return names;
    fileSystem->enumerate(
        [&names](const std::string& path)
        {
            if (FileSystem::extensionOf(path) != jsonExtension) return;
            std::string name = withoutExtension(path);
            // Listed names use forward slashes whichever separator the file system reports.
            std::replace(name.begin(), name.end(), '\\', '/');
            names.push_back(std::move(name));
        },
        typeFolder(typeKey) + "/" + folder, -1);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> loadPath(const std::string& typeKey, const std::string& subfolder,
                                    const std::string& name)
{
    // An empty subfolder means the type's own folder, but an empty name has no file to point to.
    if (!PathConfinement::isConfined(typeKey) || !PathConfinement::isConfined(subfolder) ||
        !PathConfinement::isConfined(name) || name.empty())
        return std::nullopt;
    std::string path = Vuvazi::appendToPath(root, typeKey);
    if (!subfolder.empty()) path = Vuvazi::appendToPath(path, subfolder);
    path = Vuvazi::appendToPath(path, name);
    // The name may come with or without its extension: "Lead" and "Lead.json" both end as
    // "Lead.json".
    return withoutExtension(path) + jsonExtension;
}

std::optional<std::pair<std::string, std::string>>
savePath(const std::string& typeKey, const std::string& folder, const std::string& moduleName)
{
    const std::string name = stripFileNameCharacters(moduleName);
    // The check is made on the stripped name, which is the one that goes into the path.
    if (!PathConfinement::isPlainFileName(name) || !PathConfinement::isConfined(folder) ||
        !PathConfinement::isConfined(typeKey))
        return std::nullopt;
    std::string directory = typeFolder(typeKey) + "/" + folder;
    // First the directory, then the full path of the file in it.
    return std::make_pair(directory, directory + "/" + name + jsonExtension);
}

std::string scriptStringLiteral(const std::string& text)
{
    std::string literal = "\"";
    // Unsigned, because as negative chars the bytes of UTF-8 text above 0x7F would pass the c <
    // 0x20 test and be escaped one by one.
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"':
            literal += "\\\"";
            break;
        case '\\':
            literal += "\\\\";
            break;
        case '\n':
            literal += "\\n";
            break;
        case '\r':
            literal += "\\r";
            break;
        case '\t':
            literal += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                literal += escaped;
            }
            else
                literal.push_back(static_cast<char>(c));
        }
    }
    // Line and paragraph separators end a line inside a literal in older script dialects.
    std::string::size_type at = 0;
    // Done after the loop above, which would have doubled the backslashes of these escapes. Each
    // separator is three bytes in UTF-8, and its replacement does not contain it, so the search
    // comes to an end.
    for (const char* separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"})
        while ((at = literal.find(separator)) != std::string::npos)
            literal.replace(at, 3, separator[2] == '\xA8' ? "\\u2028" : "\\u2029");
    return literal + "\"";
}

std::string notificationScript(const std::string& function, const std::string& uid)
{
    // Only the uid is quoted and escaped. The function goes in as it stands and must be a plain
    // method name.
    return "plugin." + function + "(" + scriptStringLiteral(uid) + ");";
}

std::string paramsStateName(const std::string& programName)
{
    // Stripped as a whole, so "Lead/Pad" gives "LeadPad-params"; names that differ only in
    // stripped characters share one state name.
    return stripFileNameCharacters(programName + "-params");
}
} // namespace Reru::PanelPresets
