#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform
{
class CFrame;

struct FileChooserRequest
{
    enum class Mode
    {
        openFile,
        saveFile,
        selectFolder,
    };

    std::string title;
    /** A folder, or a folder and a default file name. */
    std::string initialPath;
    Mode mode = Mode::openFile;
    /** Description and extension ("Wave files", "wav") of each type offered. */
    std::vector<std::pair<std::string, std::string>> fileTypes;
    bool allowMultiple = false;
};

/** Shows a file chooser and answers synchronously: the chosen paths (empty when cancelled), or
    none when no chooser could be shown. */
class FileChooserPresenter
{
public:
    virtual ~FileChooserPresenter() = default;
    virtual std::optional<std::vector<std::string>> choose(const FileChooserRequest& request,
                                                           CFrame* frame) = 0;
};

/** Installs the presenter file choosers use (message thread); none restores the default: JUCE's
    chooser over an on-screen frame, none over a headless one. */
void setFileChooserPresenter(std::shared_ptr<FileChooserPresenter> presenter);
std::optional<std::vector<std::string>> runFileChooser(const FileChooserRequest& request, CFrame* frame);
} // namespace Platform
