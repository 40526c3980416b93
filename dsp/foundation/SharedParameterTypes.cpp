/*
 * Builds one set of parameter types for the effects and hands it out by const reference. The
 * decibel flags are cleared inside the constructor because callers of sharedParameterTypes get no
 * mutable access afterwards.
 */
#include "dsp/foundation/SharedParameterTypes.h"

namespace Duzar::Ruzave
{
SharedParameterTypes::SharedParameterTypes()
    : inputOutputSwitch("Out|In", 1), lfoRate("Hz", 0.01f, 10.0f),
      lowFrequency("Hz", nullptr, 20.0f, 1000.0f), highFrequency("Hz", nullptr, 1000.0f, 20000.0f),
      lowFrequencyTabled("Hz", nullptr, 20.0f, 1000.0f),
      highFrequencyTabled("Hz", nullptr, 1000.0f, 20000.0f),
      levelTabled("%+.1f", "dB", -100.0f, 0.0f, "-Inf"),
      levelBoostTabled("%+.1f", "dB", -100.0f, 12.0f, "-Inf")
{
    // The library's decibel objects carry a cleared flag.
    levelTabled.setFlag(false);
    levelBoostTabled.setFlag(false);
}

const SharedParameterTypes& sharedParameterTypes()
{
    static const SharedParameterTypes types;
    return types;
}
} // namespace Duzar::Ruzave
