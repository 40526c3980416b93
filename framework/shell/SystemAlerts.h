#pragma once

#include "platform/os/MessageBox.h"

#include <string>
#include <vector>

namespace Vuvazi
{
/** The engine's only ways to show the user a message. An alert that answers the user's own
    input to the editor is modal and blocks the message thread until answered; any other (raised
    in a host call, a timer, a load, another thread) shows without waiting and answers as if its
    default button was chosen. Texts are UTF-8. Level: 0 informational, 1 warning, 2 serious. */

/** The system's default button and, with withCancel, "Cancel". Levels 0, 1 and 2 look like a
    note, a caution and a plain alert. True unless the default button was chosen. */
bool showAlert(const char* title, const char* message, int level, bool withCancel);
bool showAlertForStrings(const std::string& title, const std::string& message, int level, bool withCancel);

/** Up to three caller-given buttons (default, alternate, other; further titles are ignored, none
    shows the system's default button). Levels 0, 1 and 2 look like a note, a caution and a stop
    alert, any other level like a note. Answers 0, 1 or 2 for the button chosen, 3 when dismissed. */
int showAlertWithButtons(const std::string& title, const std::string& message, int level,
                         const std::vector<std::string>& buttonTitles);

/** An alert that content caused (a file, a preset, a state, the samples it names), shown as
    showAlertForStrings shows it. Inside a load (ContentAlertScope) only the first alert of each
    kind shows, and the others of that kind are counted once when the load ends: kind names the
    cause, the same for every file it happens to. A merged alert answers true, as if cancelled. */
bool showContentAlert(const std::string& kind, const std::string& title, const std::string& message,
                      int level);

/** The looks the two kinds of alert give a level, for callers that build their own request (such
    as the script host, which merges repeated alerts before showing one). */
Platform::MessageBoxLook lookOfPlainAlert(int level);
Platform::MessageBoxLook lookOfButtonsAlert(int level);

/** Opens a file or folder with the desktop's default application. The path reaches the opener
    as one argument, never through a shell; a path that opens nothing reports nothing. */
void openWithSystem(const std::string& path);
} // namespace Vuvazi
