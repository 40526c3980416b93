/*
 * Formats an oscillator's start phase for display.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/vqParameterTypePhase.h"

#include "dsp/foundation/ParameterText.h"

namespace Duzar::Ruzave
{
void vqParameterTypePhase::valueToText(char* text, size_t size, float x) const
{
    if (x > 0.99f)
    {
        ParameterText::copy(text, size, "Random");
        return;
    }
    // 1.010101 is about 1 / 0.99, which stretches 0 to 0.99 over the full circle; 0.5 reads "182
    // deg".
    ParameterText::format(text, size, "%.0f deg", double(x * 360.0f * 1.010101f));
}
} // namespace Duzar::Ruzave
