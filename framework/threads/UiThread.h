#pragma once

namespace Vuvazi
{
/** Records the calling thread as the message thread of the process (the last caller wins). */
void setUiThread();

/** True when the calling thread is the recorded message thread. */
bool isUiThread();
} // namespace Vuvazi
