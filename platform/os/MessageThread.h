#pragma once

namespace Platform
{
/** Records the calling thread as the message thread, for the whole process. */
void setMessageThread();

/** Whether the calling thread is the message thread: the installed check's answer when one is
    installed, else whether it is the thread last recorded by setMessageThread (false before any). */
bool isMessageThread();

/** Answers whether the calling thread may act as the message thread. */
using MessageThreadCheck = bool (*)();

/** Installs the check isMessageThread answers with from now on, for a host whose message thread is
    its toolkit's own (and a thread that holds that toolkit's message lock); null goes back to the
    recorded thread. Install it before any engine object asks. */
void setMessageThreadCheck(MessageThreadCheck check);
} // namespace Platform
