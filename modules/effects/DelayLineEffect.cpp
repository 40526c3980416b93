#include "modules/effects/DelayLineEffect.h"

#include "engine/modules/ReruPluginInfo.h"
#include "platform/os/MessageBox.h"

#include <cmath>

namespace Reru
{
void DelayLineEffect::setSampleRate(float rate)
{
    resizeFailed = false;
    ReruEffect::setSampleRate(rate);
    if (resizeFailed)
        reportBufferFailure("there is not enough memory for its buffers at the new sample rate; it keeps "
                            "those of the previous rate");
    resizeFailed = false;
}

float DelayLineEffect::sizingRate() const
{
    const float rate = getSampleRate();
    if (!(rate >= 1.0f)) return 1.0f;
    return std::fmin(rate, 3840000.0f);
}

void DelayLineEffect::reportBufferFailure(const std::string& what)
{
    Platform::MessageBoxRequest request;
    request.title = Platform::MessageBoxTitle::error;
    request.text = getPluginInfo().displayName + std::string(": ") + what;
    request.level = 1;
    Platform::showMessageBox(request);
}
} // namespace Reru
