#include "platform/os/MessageBox.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace Platform
{
namespace
{
std::mutex sinkMutex;
std::shared_ptr<const MessageBoxSink> installedSink;

const char* levelName(int level)
{
    switch (level)
    {
    case 1:
        return "warning";
    case 2:
        return "serious";
    default:
        return "info";
    }
}
} // namespace

MessageBoxButton showMessageBox(const MessageBoxRequest& request)
{
    std::shared_ptr<const MessageBoxSink> sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sink = installedSink;
    }
    // The sink runs outside the lock: it may be modal and may itself show a message box.
    if (sink != nullptr) return (*sink)(request);
    std::fprintf(stderr, "[%s] %s: %s\n", levelName(request.level), request.title.c_str(),
                 request.text.c_str());
    return MessageBoxButton::defaultButton;
}

std::string clipForMessage(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return text;
    const char* ellipsis = "...";
    std::size_t keep = maxBytes > 3 ? maxBytes - 3 : 0;
    // Back up to the start of a character, so the cut leaves valid UTF-8 behind.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return text.substr(0, keep) + ellipsis;
}

MessageBoxSink setMessageBoxSink(MessageBoxSink sink)
{
    auto next = sink ? std::make_shared<const MessageBoxSink>(std::move(sink)) : nullptr;
    std::shared_ptr<const MessageBoxSink> previous;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        previous = std::exchange(installedSink, std::move(next));
    }
    return previous != nullptr ? *previous : MessageBoxSink();
}
} // namespace Platform
