#pragma once

namespace Platform
{
/** Records the calling thread as the message thread, for the whole process. */
void setMessageThread();

/** Whether the calling thread is the one last recorded by setMessageThread; false before any. */
bool isMessageThread();
} // namespace Platform
