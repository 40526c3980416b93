/*
 * Stands in for the message box display by installing a sink that calls record, which stores the
 * request and takes the oldest scripted answer. One mutex guards both the requests and the
 * answers, so boxes may come from other threads. The sink holds this object's address, so
 * recorders that overlap must be destroyed in reverse order.
 */
#include "tests/support/AlertRecorder.h"

#include <utility>

namespace TestSupport
{
AlertRecorder::AlertRecorder()
{
    previous = Platform::setMessageBoxSink([this](const Platform::MessageBoxRequest& request)
                                           { return record(request); });
}

AlertRecorder::~AlertRecorder()
{
    Platform::setMessageBoxSink(std::move(previous));
}

void AlertRecorder::answerNext(Platform::MessageBoxButton button)
{
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(button);
}

// Returns a copy, so the caller can inspect it without holding the lock.
std::vector<Platform::MessageBoxRequest> AlertRecorder::alerts() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

size_t AlertRecorder::count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded.size();
}

void AlertRecorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
    answers.clear();
}

Platform::MessageBoxButton AlertRecorder::record(const Platform::MessageBoxRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(request);
    if (answers.empty()) return Platform::MessageBoxButton::defaultButton;
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
}
} // namespace TestSupport
