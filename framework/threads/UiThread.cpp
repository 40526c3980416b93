/*
 * Forwards the message-thread record and test to the platform layer, keeping no state.
 */
#include "framework/threads/UiThread.h"

#include "platform/os/MessageThread.h"

namespace Vuvazi
{
void setUiThread()
{
    Platform::setMessageThread();
}

bool isUiThread()
{
    return Platform::isMessageThread();
}
} // namespace Vuvazi
