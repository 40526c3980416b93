/*
 * Sizes and empties the two rings that push() fills backwards; allocate() leaves new memory unset
 * and the write positions as they were, so clear() must follow it before the rings are read.
 */
#include "dsp/effects/pitch/VoiceInputHistory.h"

#include "dsp/foundation/TarnEffect.h"

#include <algorithm>
#include <iterator>

namespace Duzar::Ruzave
{
void VoiceInputHistory::allocate(int32_t n, float sampleRate)
{
    if (n != inputLength || !input)
    {
        input.reset(new float[size_t(n + 2)]);
        inputLength = n;
    }
    // Checked apart from n because the quarter length can survive a change: 4800 and 4803 both
    // give 1200.
    if (n / 4 != quarterLength || !analysis)
    {
        analysis.reset(new float[size_t(n / 4 + 2)]);
        quarterLength = n / 4;
    }
    highPassCoefficient = onePoleCoefficient(25.0f / sampleRate);
    lowPassCoefficient = onePoleCoefficient(1200.0f / (0.25f * sampleRate));
}

void VoiceInputHistory::clear()
{
    if (input) std::fill(input.get(), input.get() + inputLength + 2, 0.0f);
    if (analysis) std::fill(analysis.get(), analysis.get() + quarterLength + 2, 0.0f);
    std::fill(std::begin(accumulator), std::end(accumulator), 0.0f);
    accumulated = 0;
    inputWrite = analysisWrite = 0;
    highPass1 = highPass2 = lowPass1 = lowPass2 = 0.0f;
}
} // namespace Duzar::Ruzave
