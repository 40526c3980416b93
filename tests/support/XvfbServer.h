#pragma once

#include <string>
#include <sys/types.h>

namespace TestSupport
{
/** An Xvfb server of the test's own, on a display number far from the ones a desktop or a
    plug-in host falls back to (":0"): other test programs running at the same time connect to
    ":0" when DISPLAY is empty, and would lose their connection when this server stops. */
class XvfbServer
{
public:
    /** screen: "WIDTHxHEIGHTxDEPTH". */
    explicit XvfbServer(std::string screen = "640x480x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /** ":N" once the server accepts clients, else empty and error() says why. */
    const std::string& display() const { return displayName; }
    const std::string& error() const { return failure; }

private:
    bool start(int number);

    std::string screen;
    std::string displayName;
    std::string failure;
    pid_t pid = -1;
};
} // namespace TestSupport
