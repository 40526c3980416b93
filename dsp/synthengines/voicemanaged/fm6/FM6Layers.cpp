// The engine's side of its effect slots and of its attack sample: the render's effect order, the
// loading of the sample and the "Sample Looped" display.
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

namespace Duzar::Ruzave::FM6
{
namespace
{
constexpr int32_t rowSampleLooped = Row::sample + 1;
} // namespace

void FM6::tempoChanged(int32_t flags, float value)
{
    vqDSP::tempoChanged(flags, value);
    for (Fm6Effect& slot : effectSlots)
        slot.tempoChanged(flags, value);
}

void FM6::returnVoice(TarnVoice* voice)
{
    if (voice != nullptr) FM6Voice::of(voice).attack.stop();
    TarnVoiceUser::returnVoice(voice);
}

void FM6::processEffects(float* left, float* right, int64_t frames, bool voicesSounded, bool& sounded)
{
    const int64_t busFlags = renderFlags & ~vqDSP::flagClearOutputs;
    bool busesSounded = false;
    for (int32_t b = 0; b < 3; ++b)
        busesSounded =
            effectSlots[b].process(busBuffers[b], busBuffers[3 + b], frames, busFlags) || busesSounded;
    for (int64_t i = 0; i < frames; ++i)
    {
        left[i] = busBuffers[0][i] + busBuffers[1][i] + busBuffers[2][i];
        right[i] = busBuffers[3][i] + busBuffers[4][i] + busBuffers[5][i];
    }
    // Nothing sounded in this chunk before them: the global effects hear a silent input.
    const bool quiet = !voicesSounded && !busesSounded;
    const int64_t globalFlags = (busFlags & ~vqDSP::flagInputSilent) | (quiet ? vqDSP::flagInputSilent : 0);
    bool globalsSounded = false;
    for (int32_t g = 3; g < 5; ++g)
        globalsSounded = effectSlots[g].process(left, right, frames, globalFlags) || globalsSounded;
    sounded = sounded || voicesSounded || busesSounded || globalsSounded;
}

void FM6::loadAttackSample()
{
    // Without a content folder the request waits for one.
    if (contentRoot.empty()) return;
    attack.load(contentManager, contentRoot, requestedAttackIndex, !suspended.load());
    loadedAttackIndex = requestedAttackIndex;
    Sample* s = attack.acquire();
    if (s != nullptr)
    {
        const bool looped = s->loopLength != 0;
        if ((values[size_t(rowSampleLooped)] >= 0.5f) != looped)
        {
            setParameter(rowSampleLooped, looped ? 1.0f : 0.0f);
            if (observer != nullptr)
                observer->notify(this, vqObserver::kindDescriptor, rowSampleLooped, nullptr, 0, 0.0f);
        }
    }
    attack.releaseUse();
    updateVoiceCost();
}

void FM6::setSampleLooped(float value)
{
    const vqParameterType* type = value >= 0.5f ? static_cast<const vqParameterType*>(&types.sampleDecayType)
                                                : &types.sampleDecayOffType;
    vqParameterDescriptor& decay = table.descriptors[Row::sampleDecay];
    if (decay.type == type) return;
    decay.type = type;
    vqDSP::setParameter(Row::sampleDecay, values[size_t(Row::sampleDecay)]);
    if (observer != nullptr)
        observer->notify(this, vqObserver::kindDescriptor, Row::sampleDecay, nullptr, 0, 0.0f);
}
} // namespace Duzar::Ruzave::FM6
