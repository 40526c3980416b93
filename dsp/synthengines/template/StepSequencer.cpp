#include "dsp/synthengines/template/StepSequencer.h"

#include <string>

namespace Duzar::Ruzave
{
ParameterTypeStringStepSeqNote::ParameterTypeStringStepSeqNote() : vqParameterTypeString(optionList(), -1) {}

const char* ParameterTypeStringStepSeqNote::optionList()
{
    // Built on first use; a function-local static is initialised once even when several engines
    // are built on several threads.
    static const std::string list = []
    {
        static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                              "F#", "G",  "G#", "A",  "A#", "B"};
        std::string text;
        for (int32_t note = 0; note < 128; ++note)
        {
            if (note != 0) text += '|';
            text += names[note % 12];
            text += std::to_string(note / 12);
        }
        return text + "|Tie|None";
    }();
    return list.c_str();
}

namespace Midi
{
// The two sequencers the engines embed.
template class StepSequencer<32, 4>;
template class StepSequencer<128, 1>;
} // namespace Midi
} // namespace Duzar::Ruzave
