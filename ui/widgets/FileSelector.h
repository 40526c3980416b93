#pragma once

#include "platform/gui/FileChooser.h"

#include <string>
#include <utility>
#include <vector>

namespace Platform
{
class CFrame;
}

namespace Vuvazi
{
/** Picks files (or a folder) through the platform's chooser over an editor frame. When no
    chooser can be shown the user is asked whether to try again. */
class FileSelector
{
public:
    using Style = Platform::FileChooserRequest::Mode;
    /** A description and an extension ("Wave files", "wav"). */
    using FileType = std::pair<std::string, std::string>;

    static constexpr const char* errorTitle = "Error opening file selector";
    static constexpr const char* errorText = "An error occured while opening a file selector. Retry ?";

    FileSelector(Platform::CFrame* frame, Style style, std::vector<FileType> fileTypes = {},
                 bool allowMultiple = false);

    /** Shows the chooser (the initial path gives the folder and the default file name) and keeps
        the paths chosen; true when at least one was, false on cancel or when the chooser could
        not be shown and the user did not retry. */
    bool run(const std::string& title, const std::string& initialPath);
    const std::vector<std::string>& getSelectedPaths() const { return paths; }

private:
    Platform::CFrame* frame;
    Style style;
    std::vector<FileType> fileTypes;
    bool allowMultiple;
    std::vector<std::string> paths;
};
} // namespace Vuvazi
