/*
 * Runs the platform's file chooser over an editor frame and repeats it as long as no chooser could
 * be shown and the user asks to retry.
 */
#include "ui/widgets/FileSelector.h"

#include "framework/shell/SystemAlerts.h"
#include "platform/gui/CFrame.h"

namespace Vuvazi
{
FileSelector::FileSelector(Platform::CFrame* frame, Style style, std::vector<FileType> fileTypes,
                           bool allowMultiple)
    : frame(frame), style(style), fileTypes(std::move(fileTypes)), allowMultiple(allowMultiple)
{
}

bool FileSelector::run(const std::string& title, const std::string& initialPath)
{
    paths.clear();
    Platform::FileChooserRequest request;
    request.title = title;
    request.initialPath = initialPath;
    request.mode = style;
    request.fileTypes = fileTypes;
    request.allowMultiple = allowMultiple;
    // Holds the frame until run returns, across the chooser and each alert.
    Platform::SharedPointer<Platform::CFrame> keep(frame);
    for (;;)
    {
        if (auto chosen = Platform::runFileChooser(request, frame))
        {
            paths = std::move(*chosen);
            // Cuts the list to one path should the chooser give several although one was asked
            // for.
            if (!allowMultiple && paths.size() > 1) paths.resize(1);
            return !paths.empty();
        }
        // True unless the user asked to retry with the default button.
        if (showAlertForStrings(errorTitle, errorText, 1, true)) return false;
    }
}
} // namespace Vuvazi
