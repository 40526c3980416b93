/*
 * Turns a cutoff in hertz into the stage's gain G; prepare must run before update, which uses the
 * rate and half period stored there.
 */
#include "dsp/patch/synthsupport/SynthFilterStage.h"

#include "dsp/foundation/detail/TangentWarp.h"

namespace Duzar::Ruzave
{
void SynthFilterStage::prepare(float rate)
{
    sampleRate = rate;
    halfPeriod = TangentWarp::halfPeriodOf(rate);
    out = Outputs{};
    state = 0.0f;
    feedbackInput = 0.0f;
}

void SynthFilterStage::setCutoff(float hz)
{
    if (hz == cutoff) return;
    cutoff = hz;
    update();
}

void SynthFilterStage::update()
{
    const float g = TangentWarp::gain(cutoff, sampleRate, halfPeriod);
    G = g / (1.0f + g);
}
} // namespace Duzar::Ruzave
