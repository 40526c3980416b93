/*
 * Turns alert calls into message box requests for the platform layer and translates the pressed
 * button into a bool or an int. The plain and content alerts share one request builder, while
 * alerts with their own button titles fill a request separately, with a different look for level
 * 2. Content alerts go through the merger of the current ContentAlertScope when there is one, and
 * straight to the platform otherwise.
 */
#include "framework/shell/SystemAlerts.h"

#include "framework/shell/AlertMerger.h"
#include "framework/shell/ContentAlertScope.h"

#include "platform/os/MessageBox.h"
#include "platform/os/OpenWithSystem.h"

#include <utility>

namespace Vuvazi
{
using Platform::MessageBoxLook;

MessageBoxLook lookOfPlainAlert(int level)
{
    switch (level)
    {
    case 1:
        return MessageBoxLook::caution;
    case 2:
        return MessageBoxLook::plain;
    default:
        return MessageBoxLook::note;
    }
}

// Differs from lookOfPlainAlert at level 2 alone, which gives stop here and plain there; levels
// other than 1 and 2, negative ones included, fall back to note.
MessageBoxLook lookOfButtonsAlert(int level)
{
    switch (level)
    {
    case 1:
        return MessageBoxLook::caution;
    case 2:
        return MessageBoxLook::stop;
    default:
        return MessageBoxLook::note;
    }
}

bool showAlert(const char* title, const char* message, int level, bool withCancel)
{
    // A std::string must not be built from a null pointer, so null becomes empty text.
    return showAlertForStrings(title ? title : "", message ? message : "", level, withCancel);
}

namespace
{
Platform::MessageBoxRequest plainAlert(const std::string& title, const std::string& message, int level,
                                       bool withCancel)
{
    Platform::MessageBoxRequest request;
    request.title = title;
    request.text = message;
    request.level = level;
    request.withCancel = withCancel;
    request.look = lookOfPlainAlert(level);
    return request;
}
} // namespace

bool showAlertForStrings(const std::string& title, const std::string& message, int level, bool withCancel)
{
    // True means a button other than the default one was pressed, so a plain confirmation yields
    // false.
    return Platform::showMessageBox(plainAlert(title, message, level, withCancel)) !=
           Platform::MessageBoxButton::defaultButton;
}

bool showContentAlert(const std::string& kind, const std::string& title, const std::string& message,
                      int level)
{
    Platform::MessageBoxRequest request = plainAlert(title, message, level, false);
    // Without a merger, kind goes unused.
    AlertMerger* merger = ContentAlertScope::current();
    const Platform::MessageBoxButton pressed =
        merger != nullptr ? merger->show(std::move(request), kind) : Platform::showMessageBox(request);
    return pressed != Platform::MessageBoxButton::defaultButton;
}

int showAlertWithButtons(const std::string& title, const std::string& message, int level,
                         const std::vector<std::string>& buttonTitles)
{
    Platform::MessageBoxRequest request;
    request.title = title;
    request.text = message;
    request.level = level;
    request.look = lookOfButtonsAlert(level);
    // At most three titles are passed on: five given keep the first three, and none leaves the
    // list empty.
    const std::size_t count = buttonTitles.size() < 3 ? buttonTitles.size() : 3;
    request.buttons.assign(buttonTitles.begin(), buttonTitles.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(Platform::showMessageBox(request));
}

void openWithSystem(const std::string& path)
{
    Platform::openWithSystem(path);
}
} // namespace Vuvazi
