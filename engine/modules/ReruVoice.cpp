#include "engine/modules/ReruVoice.h"

#include "engine/modules/ModuleOwner.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/QuietTickEpochs.h"
#include "framework/modules/VoiceManager.h"

namespace Reru
{
namespace
{
/** The most module values a note start keeps on the stack between its two passes over them. */
constexpr std::int32_t keptValueCount = 128;
} // namespace

ReruPlugin::ReruVoice::ReruVoice(ReruPlugin* module)
    : Vuvazi::IVoiceWithFadeout(module), Vuvazi::ModulationTarget(module->getNumParameters()), module(module)
{
}

ReruPlugin::ReruVoice::~ReruVoice() = default;

bool ReruPlugin::ReruVoice::renderAsOnlySource(float* left, float* right, std::int32_t frames,
                                               float& lastLeft, float& lastRight)
{
    // The last frame is rendered into a zero, so that the voice's own last sample is known.
    float* target[2] = {left, right};
    const std::int32_t last = frames - 1;
    const float heldLeft = left[last];
    const float heldRight = right[last];
    left[last] = 0.0f;
    right[last] = 0.0f;
    const bool kept =
        !readyToRenderAsSource() || module->isStoppedForNonFinite() || renderAndCheck(target, frames);
    lastLeft = left[last];
    lastRight = right[last];
    left[last] = heldLeft + lastLeft;
    right[last] = heldRight + lastRight;
    return kept;
}

std::int32_t ReruPlugin::ReruVoice::renderRunAsOnlySources(const OnlySourceJob* jobs, std::int32_t count,
                                                           float* left, float* right, std::int32_t frames)
{
    for (std::int32_t i = 0; i < count; ++i)
        if (!jobs[i].source->renderAsOnlySource(left, right, frames, *jobs[i].lastLeft, *jobs[i].lastRight))
            return i;
    return count;
}

void ReruPlugin::ReruVoice::controlUpdate()
{
    updateModulations();
    if (linkedVoice != nullptr) linkedVoice->controlUpdate();
}

void ReruPlugin::ReruVoice::markAllocated()
{
    const std::int32_t count = module->getNumParameters();
    // The module's values are read once for both passes over them when nothing between the
    // passes can write them: the fade's reset and the start stamp touch the voice alone, and no
    // voice's setParameter writes its module's values. Another module's voice, removed or
    // started here, is not looked into: the values are read again after one.
    float values[keptValueCount];
    bool kept = count <= keptValueCount;
    if (kept)
    {
        readModuleValues(values, count);
        Vuvazi::ModulationTarget::setModulations(values, count);
    }
    else
    {
        for (std::int32_t i = 0; i < count; ++i)
            Vuvazi::ModulationTarget::setModulation(i, module->getParameter(i));
    }
    Vuvazi::IVoiceWithFadeout::markAllocated();
    if (linkedVoice != nullptr)
    {
        Vuvazi::IVoice* linked = linkedVoice;
        linkedVoice = nullptr;
        linked->remove();
        kept = false;
    }
    if (ReruPlugin* feedback = module->getCustomFeedbackPlugin())
    {
        linkedVoice = feedback->startLinkedVoice(note, velocity, static_cast<std::int8_t>(channel), this);
        Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::linkedVoiceStarted);
        kept = false;
    }
    // Every parameter reaches the concrete voice once per note, changed or not; the manager is
    // looked up once for all of them. A slot whose value is the mark of none keeps the mark.
    {
        VoiceManagerUse use(*module);
        beginNoteStartParameters(kept);
        if (kept)
            applyKeptValues(use.manager, values, count);
        else
            for (std::int32_t i = 0; i < count; ++i)
            {
                const float value = module->getParameter(i);
                if (value != -1.0f)
                    storeAndApplyIn(use.manager, i, value);
                else
                    Vuvazi::ModulationTarget::setModulation(i, -1.0f);
            }
        endNoteStartParameters();
    }
    prepare();
}

void ReruPlugin::ReruVoice::readModuleValues(float* values, std::int32_t count) const
{
    // What getParameter answers, which no module changes: the stored value, 0 past them.
    const auto stored = static_cast<std::int64_t>(module->parameterValues.size());
    for (std::int32_t i = 0; i < count; ++i)
        values[i] = i < stored ? module->parameterValues[static_cast<std::size_t>(i)] : 0.0f;
}

void ReruPlugin::ReruVoice::applyKeptValues(Vuvazi::IVoiceManager* manager, const float* values,
                                            std::int32_t count)
{
    // storeAndApplyIn of each value but the mark of none, which the slot keeps, in index order.
    // The slots' writes are counted together after the pass: nothing a voice's setParameter
    // does reads the count.
    const std::int32_t slots = writableSlots(count);
    float* const slot = modulations.data();
    for (std::int32_t i = 0; i < count; ++i)
    {
        const float value = values[i];
        if (i < slots) slot[i] = value;
        if (value == -1.0f) continue;
        setParameter(i, value);
        if (manager == nullptr) continue;
        Vuvazi::IVoice* newest = manager->getLastActiveVoice();
        if (newest == nullptr || newest == this)
            module->modulatedParameterValues.set(static_cast<std::size_t>(i), value);
    }
    noteSlotWrites(slots);
}

void ReruPlugin::ReruVoice::detachOwner()
{
    removeAllLinks();
    Vuvazi::IVoiceWithFadeout::detachOwner();
    if (linkedVoice != nullptr)
    {
        Vuvazi::IVoice* linked = linkedVoice;
        linkedVoice = nullptr;
        linked->remove();
    }
}

void ReruPlugin::ReruVoice::childVoiceDestroyed(Vuvazi::IVoice* voice)
{
    if (voice == linkedVoice) linkedVoice = nullptr;
}

void ReruPlugin::ReruVoice::childVoiceDetached(Vuvazi::IVoice* voice)
{
    if (voice == linkedVoice) linkedVoice = nullptr;
}

float ReruPlugin::ReruVoice::getModuleParameter(std::int32_t index)
{
    return module->getParameter(index);
}

bool ReruPlugin::ReruVoice::isModuleParameterBipolar(std::int32_t index)
{
    return module->isBipolarParameter(index);
}

void ReruPlugin::ReruVoice::reloadParameters()
{
    prepare();
    const std::int32_t count = module->getNumParameters();
    for (std::int32_t i = 0; i < count; ++i)
        setParameter(i, getModulation(i));
    prepare();
}

void ReruPlugin::ReruVoice::startWithoutParent()
{
    if (parentVoice == nullptr) updateModulations();
}

void ReruPlugin::ReruVoice::applyParameter(std::int32_t index, float value)
{
    if (getModulation(index) == value) return;
    storeAndApply(index, value);
}

void ReruPlugin::ReruVoice::storeAndApply(std::int32_t index, float value)
{
    VoiceManagerUse use(*module);
    storeAndApplyIn(use.manager, index, value);
}

void ReruPlugin::ReruVoice::storeAndApplyIn(Vuvazi::IVoiceManager* manager, std::int32_t index, float value)
{
    Vuvazi::ModulationTarget::setModulation(index, value);
    setParameter(index, value);
    if (manager == nullptr) return;
    Vuvazi::IVoice* newest = manager->getLastActiveVoice();
    if (newest == nullptr || newest == this)
        module->modulatedParameterValues.set(static_cast<std::size_t>(index), value);
}

void ReruPlugin::ReruVoice::bypassChanged(bool bypassed)
{
    if (!bypassed || linkedVoice == nullptr) return;
    auto* linked = dynamic_cast<ReruVoice*>(linkedVoice);
    if (linked == nullptr || linked->module->isBypassed()) return;
    linked->bypassChanged(true);
    linked->bypassChanged(false);
}

Vuvazi::IVoice* ReruPlugin::ReruVoice::findVoiceOfModule(std::int64_t serialNumber)
{
    if (module->getSerialNumber() == serialNumber) return this;
    if (auto* linked = dynamic_cast<ReruVoice*>(linkedVoice)) return linked->findVoiceOfModule(serialNumber);
    return nullptr;
}

float ReruPlugin::ReruVoice::getModulation(std::int32_t index)
{
    return Vuvazi::ModulationTarget::getModulation(index);
}

float ReruPlugin::ReruVoice::getUnmodulatedValue(std::int32_t index)
{
    return module->getParameter(index);
}

bool ReruPlugin::ReruVoice::isBipolarSlot(std::int32_t index)
{
    return module->isBipolarParameter(index);
}

const Vuvazi::TuningScale& ReruPlugin::ReruVoice::getTuningScale() const
{
    const ModuleOwner* owner = module->getModuleOwner();
    return owner != nullptr ? owner->getTuning() : Vuvazi::TuningScale::getDefault();
}
} // namespace Reru
