#include "plugin/bridge/PromptMessageThread.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace Reru
{
namespace
{
using Clock = std::chrono::steady_clock;

/** How long the thread stays prompt after a host call: longer than the host's own work between
    the calls of one run. */
constexpr auto promptFor = std::chrono::milliseconds(250);
/** The longest single wait, as long as the sleep it stands in for. */
constexpr int waitMs = 1;
/** The name JUCE gives the thread it runs for the plug-in. */
constexpr const char* pluginThreadName = "JUCE Plugin Message Thread";

/** The run loop's source that stands for "stay prompt": readable while the thread should be. */
class PromptSource
{
public:
    PromptSource() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PromptSource()
    {
        if (fd >= 0) ::close(fd);
    }
    PromptSource(const PromptSource&) = delete;
    PromptSource& operator=(const PromptSource&) = delete;

    int handle() const { return fd; }

    void open()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        until = Clock::now() + promptFor;
        if (readable) return;
        readable = ::eventfd_write(fd, 1) == 0;
    }

    /** Called by the run loop while the source is readable. */
    void serve()
    {
        const juce::Thread* thread = juce::Thread::getCurrentThread();
        const bool onPluginThread =
            thread != nullptr && !thread->threadShouldExit() && thread->getThreadName() == pluginThreadName;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!onPluginThread || Clock::now() >= until)
            {
                close();
                return;
            }
        }
        // JUCE's message queue and whatever else the loop watches, ours left out: the first
        // event ends the wait, and the loop then serves it.
        // Only the plug-in thread gets here: the list is its own, kept from turn to turn.
        watched.clear();
        for (const int source : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (source != fd) watched.push_back({source, POLLIN, 0});
        ::poll(watched.data(), static_cast<nfds_t>(watched.size()), waitMs);
    }

private:
    void close()
    {
        eventfd_t count = 0;
        if (readable) ::eventfd_read(fd, &count);
        readable = false;
    }

    const int fd;
    std::mutex mutex;
    Clock::time_point until{};
    bool readable = false;
    std::vector<pollfd> watched;
};

/** The source joined to JUCE's run loop for one run of JUCE's runtime; JUCE deletes it as the
    runtime ends, while the run loop is still there. */
class Attachment final : public juce::DeletedAtShutdown
{
public:
    explicit Attachment(std::shared_ptr<PromptSource> sourceToJoin) : source(std::move(sourceToJoin))
    {
        // The loop keeps its own reference to the source while it calls it.
        juce::LinuxEventLoop::registerFdCallback(source->handle(), [held = source](int) { held->serve(); });
    }
    ~Attachment() override;

    PromptSource& getSource() { return *source; }

private:
    std::shared_ptr<PromptSource> source;
};

std::mutex attachmentMutex;
Attachment* attachment = nullptr;

Attachment::~Attachment()
{
    juce::LinuxEventLoop::unregisterFdCallback(source->handle());
    const std::lock_guard<std::mutex> lock(attachmentMutex);
    if (attachment == this) attachment = nullptr;
}
} // namespace

void PromptMessageThread::attach()
{
    const std::lock_guard<std::mutex> lock(attachmentMutex);
    if (attachment != nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return;
    auto source = std::make_shared<PromptSource>();
    if (source->handle() < 0) return;
    attachment = new Attachment(std::move(source));
    // The runtime starts as a host asks the bundle for its factory or an instance: its calls follow.
    attachment->getSource().open();
}

void PromptMessageThread::callEnded()
{
    const std::lock_guard<std::mutex> lock(attachmentMutex);
    if (attachment != nullptr) attachment->getSource().open();
}
} // namespace Reru

#else

namespace Reru
{
void PromptMessageThread::attach() {}
void PromptMessageThread::callEnded() {}
} // namespace Reru

#endif
