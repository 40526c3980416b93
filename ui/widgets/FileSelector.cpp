#include "ui/widgets/FileSelector.h"

#include "platform/gui/CFrame.h"
#include "platform/os/MessageBox.h"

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
    Platform::SharedPointer<Platform::CFrame> keep(frame);
    for (;;)
    {
        if (auto chosen = Platform::runFileChooser(request, frame))
        {
            paths = std::move(*chosen);
            if (!allowMultiple && paths.size() > 1) paths.resize(1);
            return !paths.empty();
        }
        Platform::MessageBoxRequest question;
        question.title = errorTitle;
        question.text = errorText;
        question.level = 1;
        question.withCancel = true;
        if (Platform::showMessageBox(question) != Platform::MessageBoxButton::defaultButton) return false;
    }
}
} // namespace Vuvazi
