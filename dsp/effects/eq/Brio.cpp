/*
 * Turns two normalised knob values into the shelf gains of an owned ParametricEQ, which does the
 * whole audio pass. The constructor lays the equaliser out, with both mid bands' In values at
 * zero. After that setParameter moves only the shelf gains and handleCommand only the shelf
 * frequencies.
 */
#include "dsp/effects/eq/Brio.h"

#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeBiPercent toneType("%+.0f", "%", -100.0f, 100.0f);

const vqParameterDescriptor table[Brio::parameterCount] = {
    {"BrioLow", "Low", &toneType, nullptr, 0, 0, 0.5f, 0},
    {"BrioHi", "High", &toneType, nullptr, 1, 0, 0.5f, 0},
};
} // namespace

const vqParameterDescriptor* Brio::parameterTable()
{
    return table;
}

Brio::Brio(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), equaliser(std::make_unique<ParametricEQ>(parentSide, info))
{
    setParameterTable(table, parameterCount, parameterCount);
    equaliser->setParameter(ParametricEQ::lowFreq, 0.4114f);  // 100 Hz
    equaliser->setParameter(ParametricEQ::highFreq, 0.5721f); // 6 kHz
    equaliser->setParameter(ParametricEQ::lowMidIn, 0.0f);
    equaliser->setParameter(ParametricEQ::highMidIn, 0.0f);
}

Brio::~Brio() = default;

bool Brio::prepare(vqStreamInfo* info)
{
    // The inner equaliser is an effect with a setup of its own, so new stream settings have to
    // reach both objects.
    TarnEffect::prepare(info);
    equaliser->prepare(info);
    return true;
}

void Brio::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = Equalisers::unitRange(value);
    // The clamped value is stored here as well, so the knob and the equaliser agree: an input of
    // 1.3 becomes 1.0 in both.
    vqDSP::setParameter(index, x);
    // The shelves' ±12 dB laws turn -100 … +100 % into -12 … +12 dB.
    equaliser->setParameter(index == low ? ParametricEQ::lowGain : ParametricEQ::highGain, x);
}

int64_t Brio::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset)
{
    return equaliser->process(inputs, outputs, frames, flags, offset);
}

bool Brio::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != commandLowFrequency && code != commandHighFrequency) return false;
    // A null pointer or another size leaves the frequency as it was. An accepted value bypasses
    // this effect's own parameter store.
    if (data != nullptr && argument == sizeof(float))
        equaliser->setParameter(code == commandLowFrequency ? ParametricEQ::lowFreq : ParametricEQ::highFreq,
                                *static_cast<const float*>(data));
    return true;
}
} // namespace Duzar::Ruzave
