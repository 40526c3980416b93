#include "dsp/synthengines/voicemanaged/fm6/Fm6Effect.h"

#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"
#include "dsp/synthengines/voicemanaged/fm6/HostedEffects.h"

#include <thread>

namespace Duzar::Ruzave::FM6
{
namespace
{
constexpr int32_t firstEffectGroup = 48;
} // namespace

/** What the hosted effect owns as its observer: the slot lives as long as the engine, the
    effect only as long as it is hosted. */
class Fm6Effect::Forwarder : public vqObserver
{
public:
    explicit Forwarder(Fm6Effect& slot) : slot(slot) {}
    void notify(vqDSP* source, int32_t kind, int64_t index, void* data, int64_t size, float value) override
    {
        slot.notify(source, kind, index, data, size, value);
    }
    void resetNotice() override {}

private:
    Fm6Effect& slot;
};

Fm6Effect::~Fm6Effect()
{
    if (vqDSP* fx = effect.exchange(nullptr))
    {
        fx->setObserver(nullptr);
        delete fx;
    }
}

void Fm6Effect::attach(FM6* engine, int32_t slot)
{
    owner = engine;
    slotIndex = slot;
}

int32_t Fm6Effect::firstRow() const
{
    return Row::firstEffectParameter + blockRows * int32_t(slotIndex);
}

bool Fm6Effect::request(float value)
{
    const vqParameterType* type = owner->table.descriptors[Row::firstEffect + slotIndex].type;
    const int32_t index = optionIndex(value, type->getStepCount());
    int32_t count = 0;
    const char* const* options = type->getOptions(&count);
    // An empty position of the list, or one whose text begins with "-", stands for no effect.
    const char* text = options != nullptr && index < count ? options[index] : nullptr;
    requestedType = text == nullptr || text[0] == '\0' || text[0] == '-' ? 0 : index;
    return requestedType != currentType;
}

void Fm6Effect::waitForNoUsers() const
{
    while (users.load() != 0)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void Fm6Effect::copyDescriptor(vqDSP* fx, int32_t position)
{
    const int32_t row = firstRow() + position;
    vqParameterDescriptor& d = owner->table.descriptors[row];
    if (const vqParameterDescriptor* source = fx->getParameterDescriptor(position)) d = *source;
    d.index = row;
    d.group = firstEffectGroup + int32_t(slotIndex);
}

void Fm6Effect::fillBlock(vqDSP* fx)
{
    FM6& e = *owner;
    hostedCount = fx != nullptr ? int32_t(std::min<int64_t>(fx->getParameterCount(0), blockRows)) : 0;
    for (int32_t i = 0; i < blockRows; ++i)
    {
        const int32_t row = firstRow() + i;
        if (i < hostedCount)
        {
            copyDescriptor(fx, i);
            e.vqDSP::setParameter(row, fx->getParameter(i));
            continue;
        }
        e.table.descriptors[row] = {
            "--", "--", &e.types.percentType, "", row, firstEffectGroup + int32_t(slotIndex), 0.0f, 0};
        // Without an effect the rows keep their values; past a hosted effect's own they read 0.
        if (fx != nullptr) e.vqDSP::setParameter(row, 0.0f);
    }
}

void Fm6Effect::build()
{
    FM6& e = *owner;
    const int32_t type = requestedType;
    vqDSP* fx = HostedEffects::create(type, &e, e.streamInfo);
    if (fx != nullptr)
    {
        fx->prepare(e.streamInfo);
        fx->resetParametersToDefaults();
        fx->setObserver(new Forwarder(*this));
    }
    // Everything the block takes from the new effect is read before the render can reach it:
    // from the swap on, the render's control tick may write its designated parameter.
    fillBlock(fx);
    const int64_t d = HostedEffects::designatedParameter(type);
    if (fx != nullptr && d >= 0)
    {
        const float v = fx->getParameter(d);
        e.values[size_t(Row::firstEffectModulation + slotIndex)] = v;
        modRowValue.store(v);
    }
    // No designated parameter while the effects change hands, so that the tick never drives
    // the old index into the new effect.
    designated.store(-1);
    vqDSP* old = effect.exchange(fx);
    // A render holding the old effect finishes with it first; a suspended engine renders none.
    if (!e.suspended.load()) waitForNoUsers();
    designated.store(d);
    changes.fetch_add(1);
    currentType = type;
    clearPending.store(false);
    if (e.observer != nullptr)
        for (int32_t i = 0; i < blockRows; ++i)
            e.observer->notify(&e, vqObserver::kindDescriptor, firstRow() + i, nullptr, 0, 0.0f);

    if (old != nullptr)
    {
        old->setObserver(nullptr);
        delete old;
    }
}

void Fm6Effect::setBlockRow(int32_t position, float value)
{
    FM6& e = *owner;
    {
        Use use(*this);
        vqDSP* fx = effect.load();
        // The effect's own count, not the block's: the render may meet an effect just swapped in.
        if (fx != nullptr && position < fx->getParameterCount(0)) fx->setParameter(position, value);
    }
    if (position == designated.load()) changes.fetch_add(1);
    const int32_t modRow = Row::firstEffectModulation + int32_t(slotIndex);
    if (position == designated.load() && value != e.values[size_t(modRow)])
    {
        e.values[size_t(modRow)] = value;
        e.vqDSP::setParameter(modRow, value);
        modRowValue.store(value, std::memory_order_relaxed);
    }
}

void Fm6Effect::setModulationRow(float value)
{
    modRowValue.store(value, std::memory_order_relaxed);
    const int64_t d = designated.load();
    if (d < 0) return;
    const int32_t row = firstRow() + int32_t(d);
    owner->values[size_t(row)] = value;
    owner->vqDSP::setParameter(row, value);
}

void Fm6Effect::setEnabled(bool on)
{
    enabled.store(on, std::memory_order_relaxed);
    if (!on) clear();
}

void Fm6Effect::clear()
{
    if (effect.load() == nullptr) return;
    if (std::this_thread::get_id() == owner->ownerThread || !HostedEffects::clearingAllocates(currentType))
        prepareEffect();
    else
        clearPending.store(true);
}

void Fm6Effect::clearIfPending()
{
    if (clearPending.exchange(false)) prepareEffect();
}

void Fm6Effect::prepareEffect()
{
    Use use(*this);
    if (vqDSP* fx = effect.load()) fx->prepare(owner->streamInfo);
}

void Fm6Effect::tempoChanged(int32_t flags, float value)
{
    Use use(*this);
    if (vqDSP* fx = effect.load()) fx->tempoChanged(flags, value);
}

bool Fm6Effect::process(float* left, float* right, int64_t frames, int64_t flags)
{
    // An empty slot costs no users count: its pointer is only compared, never followed.
    if (!enabled.load(std::memory_order_relaxed) || effect.load() == nullptr) return false;
    Use use(*this);
    vqDSP* fx = effect.load();
    if (fx == nullptr) return false;
    float* channels[2] = {left, right};
    int64_t word = flags;
    fx->process(channels, channels, frames, &word, 0);
    return (word & vqDSP::flagOutputSilent) == 0;
}

void Fm6Effect::pushModulated(float scale, float offset)
{
    const float raw = modRowValue.load(std::memory_order_relaxed) * scale + offset;
    const float v = raw > 0.0f ? (raw < 1.0f ? raw : 1.0f) : 0.0f;
    // Nothing moved since the last push: no effect, no designated parameter, no value changed.
    const uint32_t seen = changes.load();
    if (v == lastPushed && seen == lastChanges) return;
    {
        Use use(*this);
        vqDSP* fx = effect.load();
        const int64_t d = designated.load();
        if (fx != nullptr && d >= 0 && fx->getParameter(d) != v) fx->setParameter(d, v);
    }
    lastPushed = v;
    lastChanges = seen;
}

void Fm6Effect::notify(vqDSP* source, int32_t kind, int64_t index, void*, int64_t, float)
{
    FM6& e = *owner;
    if (kind != vqObserver::kindDescriptor || e.observer == nullptr || source == nullptr) return;
    // Only the rows the block mirrors: a notice about a parameter past them has no row here.
    if (index < 0 || index >= hostedCount) return;
    copyDescriptor(source, int32_t(index));
    const int32_t row = firstRow() + int32_t(index);
    e.vqDSP::setParameter(row, source->getParameter(index));
    e.observer->notify(&e, vqObserver::kindDescriptor, row, nullptr, 0, 0.0f);
}
} // namespace Duzar::Ruzave::FM6
