#include "engine/modules/ReruEffect.h"

#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/modules/MacroVoice.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "engine/modules/ReruPluginInfo.h"
#include "framework/dsp/QuarterSine.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/OutputGuard.h"

#include <cstring>

namespace Reru
{
ReruEffect::ReruEffect(ReruInstrument* owner, const std::string& uid) : ReruPlugin(owner, uid)
{
    const float rate = getSampleRate();
    bypassFade.length = rate > 0.0f ? static_cast<std::int32_t>(0.2f * rate) : 0;
    bypassFade.inverseLength = bypassFade.length != 0 ? 1.0f / static_cast<float>(bypassFade.length) : 0.0f;
}

std::string ReruEffect::getParameterName(std::int32_t index)
{
    if (index == 3) return "Dry/Wet";
    if (index == 4) return "unused";
    return ReruPlugin::getParameterName(index);
}

float ReruEffect::getParameterDefault(std::int32_t index)
{
    if (index == 3) return 1.0f;
    if (index == 4) return 0.0f;
    return ReruPlugin::getParameterDefault(index);
}

std::string ReruEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index >= 0 && index < numBaseParameters) return ReruPlugin::getParameterDisplay(index, value);
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

void ReruEffect::process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    ReruPlugin::process(inputs, outputs, offset, frames);
}

namespace
{
/** Close to sin(pi x / 2) on 0..1, with the value 1 at x = 1. */
float fastQuarterSine(float x)
{
    const float x2 = x * x;
    return 0.5f * x * (3.1415927f - x2 * (1.2831855f - 0.14159274f * x2));
}

/** The inputs copied into the outputs where the buffers differ: apart, so that a call in place
    (as in a rack) runs without the copy's frame. */
__attribute__((noinline)) void copyInputs(float** inputs, float** outputs, std::int32_t offset,
                                          std::int32_t frames)
{
    for (int c = 0; c < 2; ++c)
        if (inputs[c] != nullptr && outputs[c] != nullptr && inputs[c] != outputs[c])
            std::memmove(outputs[c] + offset, inputs[c] + offset,
                         sizeof(float) * static_cast<std::size_t>(frames));
}
} // namespace

void ReruEffect::computePanGains(float pan, float& left, float& right) const
{
    const float compensation = project != nullptr ? project->getPanCenterGainCompensation() : 1.0f;
    left = Vuvazi::Dsp::foldedWaveEval(fastQuarterSine, 1.0f - pan) * compensation;
    right = Vuvazi::Dsp::foldedWaveEval(fastQuarterSine, pan) * compensation;
}

void ReruEffect::processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    // A rack calls in place: the copy's tests are passed over after the first.
    if (__builtin_expect(inputs != outputs, 0) && inputs != nullptr && frames > 0)
        copyInputs(inputs, outputs, offset, frames);
    // process, which is final, in line. The thread holding the gate (the audio thread in a block)
    // takes no count, so its path has none to give back either: nothing is left to do after the
    // pass, whose calls then need no frame of their own around them.
    if (!useHeldByGate())
    {
        renderCounted(outputs, offset, frames);
        return;
    }
    if (Vuvazi::IVoiceManager* manager = voiceManager.load())
        manager->renderPass(outputs, outputs, offset, frames);
}

void ReruEffect::renderCounted(float** outputs, std::int32_t offset, std::int32_t frames)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->renderPass(outputs, outputs, offset, frames);
}

void ReruEffect::checkRackOutput(float** buffers, std::int32_t offset, std::int32_t frames)
{
    if (!Vuvazi::OutputGuard::allFinite(buffers[0] + offset, buffers[1] + offset, frames))
        silenceAndStopForNonFinite(buffers, 2, offset, frames);
}

void ReruEffect::controlTick()
{
    if (!tickChangesNothing()) ReruPlugin::controlTick();
}

inline __attribute__((always_inline)) bool ReruEffect::tickChangesNothing()
{
    // Each test stands for a step of the module's tick that would act.
    if (isStoppedForNonFinite() || isTempoSyncOn() || hasParameterChangesPending() ||
        getCustomFeedbackPlugin() != nullptr || getBypassModulation()->links != nullptr)
        return false;
    if (isBypassed()) return true;
    // The sum is taken before the look: a change counted after it makes the next question look.
    // The manager is read before the look too: one published during it is not the one kept.
    const std::uint64_t sum = Vuvazi::QuietTickEpochs::now();
    const void* manager = voiceManager.load(std::memory_order_relaxed);
    if (quietVoices.holds(manager, sum)) return true;
    return voicesChangeNothing(manager, sum);
}

bool ReruEffect::voicesChangeNothing(const void* manager, std::uint64_t sum)
{
    bool quiet = false;
    // A module whose voices were found to update more than their links (macro voices) answers
    // for them itself.
    if (tickVoiceType != nullptr && !tickVoiceUpdatesOnlyLinks)
        quiet = macroVoiceTicksChangeNothing();
    else
        // The voices' part: each active voice's update, which for a plain module voice without
        // links or a linked voice returns at once.
        quiet = everyActiveVoiceIs<ReruVoice>([this](ReruVoice & voice) __attribute__((always_inline)) {
            if (voice.links != nullptr || voice.linkedVoice != nullptr) return false;
            const std::type_info* type = &typeid(voice);
            if (type != tickVoiceType) noteTickVoiceType(&voice, type);
            return tickVoiceUpdatesOnlyLinks;
        });
    if (quiet) quietVoices.keep(manager, sum);
    return quiet;
}

void ReruEffect::noteTickVoiceType(ReruVoice* voice, const std::type_info* type)
{
    tickVoiceUpdatesOnlyLinks = dynamic_cast<MacroVoiceBase*>(voice) == nullptr &&
                                dynamic_cast<ReruModulator::ModulatorVoice*>(voice) == nullptr &&
                                dynamic_cast<ReruOsc::OscVoice*>(voice) == nullptr;
    tickVoiceType = type;
}

bool ReruEffect::instrumentLoadsState() const
{
    return moduleOwner != nullptr && moduleOwner->inPlaceListEdits;
}

void ReruEffect::setBypassed(bool bypass)
{
    if (supportsBypassFade() && !instrumentLoadsState())
    {
        const float g = bypass ? 0.0f : 1.0f;
        if (g != bypassFade.target)
        {
            bypassFade.remaining = bypassFade.length;
            bypassFade.target = g;
            if (bypassFade.length != 0)
            {
                bypassFade.step = (g - bypassFade.gain) * bypassFade.inverseLength;
            }
            else
            {
                bypassFade.gain = g;
                bypassFade.step = 0.0f;
            }
            // The module stays active while its voices fade the wet share out; the voice that
            // ends the fade bypasses it.
            if (bypassFade.gain != 0.0f && bypass) return;
        }
    }
    ReruPlugin::setBypassed(bypass);
}

void ReruEffect::changeProcessingLevel(std::uint8_t level)
{
    setProcessingLevel(level);
    rebuildVoices(true, true);
}

void ReruEffect::voicesRebuilt()
{
    if (PluginEvents* events = getEvents()) events->effectProcessingLevelChanged.fire(this);
}

void ReruEffect::EffectVoiceWithLatency::setBlockSizeLog2(std::int32_t k)
{
    k = std::clamp(k, 0, 24);
    blockSize = 1 << k;
    mask = blockSize - 1;
    for (auto& buffer : buffers)
        buffer.assign(static_cast<std::size_t>(blockSize), 0.0f);
    position = 0;
}

void ReruEffect::EffectVoiceWithLatency::setBlockSize(std::int32_t n)
{
    if (n < 1 || n == blockSize) return;
    std::int32_t k = 0;
    while (k < 24 && (2 << k) <= n)
        ++k;
    if ((1 << k) != blockSize) setBlockSizeLog2(k);
}

float ReruEffect::EffectVoiceWithLatency::dryWetValue()
{
    return modulations.size() > static_cast<std::size_t>(dryWetParameter)
               ? modulations[static_cast<std::size_t>(dryWetParameter)]
               : 0.0f;
}

void ReruEffect::EffectVoiceWithLatency::mix(float** inputs, float** outputs, std::int32_t offset,
                                             std::int32_t frames)
{
    const float m = dryWetValue();
    for (int c = 0; c < 2; ++c)
    {
        const float* wet = buffers[2 + c].data();
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float dry = compensateDry ? buffers[c][static_cast<std::size_t>((position + i) & mask)]
                                            : inputs[c][offset + i];
            outputs[c][offset + i] = dry + (wet[(position + i) & mask] - dry) * m;
        }
    }
}

void ReruEffect::EffectVoiceWithLatency::mixSmoothed(float** inputs, float** outputs, std::int32_t offset,
                                                     std::int32_t frames, DryWetSmoother& smoother)
{
    const bool wasSettled = smoother.settled;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float m = smoother.next();
        for (int c = 0; c < 2; ++c)
        {
            const float dry = inputs[c][offset + i];
            outputs[c][offset + i] =
                dry + (buffers[2 + c][static_cast<std::size_t>((position + i) & mask)] - dry) * m;
        }
    }
    if (!wasSettled) smoother.endBlock();
}

bool ReruEffect::EffectVoiceWithLatency::render(float** inputs, float** outputs, std::int32_t offset,
                                                std::int32_t frames)
{
    if (blockSize == 0) return playing;
    while (frames > 0)
    {
        const std::int32_t c = std::min(blockSize - position, frames);
        // The input is copied first: in a rack the inputs and outputs are the same buffers.
        std::memcpy(buffers[0].data() + position, inputs[0] + offset,
                    sizeof(float) * static_cast<std::size_t>(c));
        std::memcpy(buffers[1].data() + position, inputs[1] + offset,
                    sizeof(float) * static_cast<std::size_t>(c));
        mix(inputs, outputs, offset, c);
        position += c;
        if (position >= blockSize)
        {
            float* in[2] = {buffers[0].data(), buffers[1].data()};
            float* out[2] = {buffers[2].data(), buffers[3].data()};
            playing = processBlock(in, out, blockSize);
            position = 0;
        }
        offset += c;
        frames -= c;
    }
    return playing;
}

void ReruEffect::EffectVoiceWithLatency::reprepare()
{
    for (auto& buffer : buffers)
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    position = 0;
    ReruVoice::reprepare();
}
} // namespace Reru
