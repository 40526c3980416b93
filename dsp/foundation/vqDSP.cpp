/*
 * Gives DSP objects their parameter values, descriptor lookup, stream description and observer.
 * setParameterTable sizes the value array and loads the defaults; setParameter and getParameter
 * then work on that array behind an index check. The observer, if one is set, hears of
 * setParameter, reset and release, but not of defaults being loaded. The base process renders
 * nothing: it only zeroes the outputs when the flags word asks for it.
 */
#include "dsp/foundation/vqDSP.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
vqDSP::vqDSP(vqDSP_Parent* parentSide, vqStreamInfo* info) : parent(parentSide), streamInfo(info) {}

vqDSP::~vqDSP()
{
    values.reset();
    observer.reset();
}

void vqDSP::release()
{
    // The observer is told first, while the object is still whole; after the delete nothing may
    // touch it.
    if (observer) observer->notify(this, vqObserver::kindRelease, -1, 0, 0, 0.0f);
    delete this;
}

bool vqDSP::prepare(vqStreamInfo* info)
{
    // Only the pointer is kept and process reads through it later, so the description must stay
    // alive; null keeps the earlier one.
    if (info != nullptr) streamInfo = info;
    return true;
}

int64_t vqDSP::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                       int64_t offset)
{
    if (flags == nullptr || (*flags & flagClearOutputs) == 0) return 0;
    *flags &= ~flagClearOutputs;
    // Without a description the object cannot know how many outputs the host gave it.
    const int32_t channels = streamInfo != nullptr ? std::min(streamInfo->outputs, maxClearedOutputs) : 0;
    // The flag is already cleared here, so a call with unusable buffers or frames still uses up
    // the request.
    if (outputs == nullptr || frames <= 0 || offset < 0) return 0;
    for (int32_t c = 0; c < channels; ++c)
        if (outputs[c] != nullptr) std::fill(outputs[c] + offset, outputs[c] + offset + frames, 0.0f);
    return 0;
}

void vqDSP::reset()
{
    if (observer) observer->resetNotice();
}

int64_t vqDSP::getParameterCount(int32_t which) const
{
    return which == 0 ? visibleCount : totalCount;
}

int64_t vqDSP::findParameter(const char* id, int32_t hint) const
{
    if (id == nullptr) return -1;
    const int64_t start = (hint >= 0 && hint < totalCount) ? hint : 0;
    for (int64_t n = 0; n < totalCount; ++n)
    {
        // The search wraps round from the hint: with 5 parameters and hint 3 it visits 3, 4, 0, 1,
        // 2.
        const int64_t i = (start + n) % totalCount;
        const vqParameterDescriptor* d = getParameterDescriptor(i);
        if (d != nullptr && d->id != nullptr && std::strcmp(d->id, id) == 0) return i;
    }
    return -1;
}

void vqDSP::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    values[index] = value;
    if (observer) observer->notify(this, vqObserver::kindValue, index, 0, 0, value);
}

int32_t vqDSP::getParameterGroup(int64_t index) const
{
    const vqParameterDescriptor* d = getParameterDescriptor(index);
    return d != nullptr ? d->group : 0;
}

float vqDSP::getParameter(int64_t index) const
{
    return isParameterIndex(index) ? values[index] : 0.0f;
}

void vqDSP::resetParametersToDefaults()
{
    if (parameterTable == nullptr) return;
    for (int64_t i = 0; i < totalCount; ++i)
        values[i] = parameterTable[i].defaultValue;
}

const vqParameterDescriptor* vqDSP::getParameterDescriptor(int64_t index) const
{
    if (parameterTable == nullptr || !isParameterIndex(index)) return nullptr;
    return parameterTable + index;
}

void vqDSP::setParameterTable(const vqParameterDescriptor* table, int64_t visible, int64_t total)
{
    total = std::max<int64_t>(total, 0);
    parameterTable = table;
    totalCount = total;
    visibleCount = std::clamp<int64_t>(visible, 0, total);
    // Runs in constructors, never on the audio path: growing here keeps a later, larger table
    // from writing past the array.
    if (!values || total > valueCapacity)
    {
        // At least one element is allocated, so values is non-null even for an empty table.
        auto grown = std::make_unique<float[]>(size_t(std::max<int64_t>(total, 1)));
        if (values) std::copy(values.get(), values.get() + valueCapacity, grown.get());
        values = std::move(grown);
        valueCapacity = total;
    }
    for (int64_t i = 0; i < totalCount; ++i)
        if (const vqParameterDescriptor* d = getParameterDescriptor(i)) values[i] = d->defaultValue;
}

void vqDSP::setObserver(vqObserver* newObserver)
{
    // Resetting to the pointer already held would delete the observer still in use.
    if (newObserver == observer.get()) return;
    observer.reset(newObserver);
}
} // namespace Duzar::Ruzave
