#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Platform
{
/** The titles the system's message boxes use. */
namespace MessageBoxTitle
{
inline constexpr const char* error = "Error";
inline constexpr const char* warning = "Warning";
inline constexpr const char* fatalError = "Fatal Error";
inline constexpr const char* engine = "Velmor Engine";
} // namespace MessageBoxTitle

/** The button that closed a message box. */
enum class MessageBoxButton
{
    defaultButton = 0, ///< the first button: the system's "OK" or the first caller-given title
    alternate = 1,     ///< "Cancel", or the second caller-given title
    other = 2,         ///< the third caller-given title
    cancelled = 3      ///< closed without a button
};

/** The alert's look: its icon and how urgent the system makes it. */
enum class MessageBoxLook
{
    fromLevel = -1, ///< the level's own look
    stop = 0,
    note = 1,
    caution = 2,
    plain = 3
};

struct MessageBoxRequest
{
    std::string title;
    std::string text;
    /** 0 information, 1 warning, 2 serious. */
    int level = 0;
    /** A "Cancel" button after the default one (used only without caller-given buttons). */
    bool withCancel = false;
    /** Caller-given button titles, default first, at most three; empty for the system's own. */
    std::vector<std::string> buttons;
    /** The look the caller chose; fromLevel leaves it to the level. */
    MessageBoxLook look = MessageBoxLook::fromLevel;
};

using MessageBoxSink = std::function<MessageBoxButton(const MessageBoxRequest&)>;

/** Shows a modal message box through the installed sink and returns the button that closed
    it. Without a sink it writes the title and text to stderr and returns the default button. */
MessageBoxButton showMessageBox(const MessageBoxRequest& request);

/** The most of an alert's text a piece of content may fill: a message quotes what it is about,
    never a whole file or a script's arbitrary text. */
inline constexpr std::size_t longestAlertText = 2000;
/** The most a message quotes of a file's own bytes. */
inline constexpr std::size_t longestQuote = 300;

/** text cut to at most maxBytes (at a UTF-8 character's start), with "..." where it was cut. */
std::string clipForMessage(const std::string& text, std::size_t maxBytes);

/** Installs the sink every message box goes to and returns the previous one; an empty sink
    restores the stderr default. */
MessageBoxSink setMessageBoxSink(MessageBoxSink sink);
} // namespace Platform
