#pragma once

#include "platform/os/MessageBox.h"

#include <deque>
#include <mutex>
#include <vector>

namespace TestSupport
{
/** Takes every message box while it lives: records it and answers as scripted (the default
    button once the script runs out). Restores the previous sink when it goes. */
class AlertRecorder
{
public:
    AlertRecorder();
    ~AlertRecorder();
    AlertRecorder(const AlertRecorder&) = delete;
    AlertRecorder& operator=(const AlertRecorder&) = delete;

    /** Queues the answer to the next unanswered message box. */
    void answerNext(Platform::MessageBoxButton button);

    std::vector<Platform::MessageBoxRequest> alerts() const;
    size_t count() const;
    void clear();

private:
    Platform::MessageBoxButton record(const Platform::MessageBoxRequest& request);

    mutable std::mutex mutex;
    std::vector<Platform::MessageBoxRequest> recorded;
    std::deque<Platform::MessageBoxButton> answers;
    Platform::MessageBoxSink previous;
};
} // namespace TestSupport
