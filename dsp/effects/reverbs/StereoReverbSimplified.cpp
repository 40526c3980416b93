/*
 * Wraps a full stereo reverb behind a few controls and leaves all signal processing to it. The
 * first four parameters are forwarded one to one through passThrough, while a change of mode or
 * setup makes applyPreset copy one row of fourteen numbers into the other inner parameters. Values
 * and descriptors of the forwarded four are read back from the inner reverb, so it is their single
 * source; mode and setup are answered from this object's own values and table.
 */
#include "dsp/effects/reverbs/StereoReverbSimplified.h"

#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent placeholderType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString modeType("Hall|Stadium|Room|Abstract", -1);
const vqParameterTypeString setupType("Synth|Darur|3|4|5|6|7|8|9|10", -1);

// Rows must stay in the order of the Parameter enum, because getParameterDescriptor returns
// &table[index]. The first four keep the indices aligned; their descriptors are fetched from the
// inner reverb instead.
const vqParameterDescriptor table[] = {
    {"LowCut", "UNUSED", &placeholderType, nullptr, 0, 0, 0.0f, 0},
    {"Time", "UNUSED", &placeholderType, nullptr, 1, 0, 0.0f, 0},
    {"HiCut", "UNUSED", &placeholderType, nullptr, 2, 0, 0.5f, 0},
    {"Mix", "UNUSED", &placeholderType, nullptr, 3, 0, 1.0f, 0},
    {"Mode", "Mode", &modeType, nullptr, 4, 0, 0.5f, 0},
    {"Setup", "Setup", &setupType, nullptr, 5, 0, 0.0f, 0},
};

constexpr int64_t passThrough[4] = {StereoReverb::lowCutParameter, StereoReverb::timeMain,
                                    StereoReverb::highCutParameter, StereoReverb::mix};

// Column k of a bank row is written to the inner parameter columns[k], so this list and both banks
// must be reordered together. For the first row of generalBank, 0.05 goes to preDelay, 0.84 to
// roomSize and the last number, 0.85, to erGain. None of the four pass-through parameters appears
// here, so loading a preset leaves them as the user set them.
constexpr int64_t columns[StereoReverbSimplified::presetColumns] = {
    StereoReverb::preDelay, StereoReverb::roomSize, StereoReverb::erType,      StereoReverb::erSpread,
    StereoReverb::inWidth,  StereoReverb::outWidth, StereoReverb::reverbDelay, StereoReverb::ambience,
    StereoReverb::density,  StereoReverb::timeHigh, StereoReverb::freqHigh,    StereoReverb::timeLow,
    StereoReverb::freqLow,  StereoReverb::erGain};

constexpr float generalBank[4][StereoReverbSimplified::presetColumns] = {
    {0.05f, 0.84f, 0.7433333f, 1.0f, 0.5f, 0.5f, 0.0f, 0.5f, 1.0f, 0.4f, 0.6f, 0.6f, 0.3f, 0.85f},
    {0.5f, 1.0f, 0.6766667f, 1.0f, 0.5f, 0.5f, 0.2f, 0.44f, 1.0f, 0.2f, 0.7f, 0.8f, 0.2f, 0.4f},
    {0.1f, 0.42f, 0.5433333f, 0.79f, 0.5f, 0.5f, 0.25f, 0.87f, 0.9f, 0.5f, 0.75f, 0.5f, 0.0f, 0.25f},
    {0.0f, 0.2f, 0.1433333f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.5f, 0.5f, 0.75f, 0.5f, 0.0f, 0.25f},
};

constexpr float darurBank[4][StereoReverbSimplified::presetColumns] = {
    {0.1f, 1.0f, 0.5433333f, 1.0f, 0.5f, 0.5f, 0.0f, 0.2f, 1.0f, 0.0f, 0.3f, 0.6f, 0.5f, 0.6f},
    {0.1f, 1.0f, 0.5433333f, 1.0f, 0.5f, 0.5f, 0.2f, 0.78f, 0.8f, 0.25f, 0.45f, 0.5f, 0.5f, 0.28f},
    {0.06f, 0.5f, 0.5433333f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 0.2f, 0.4f, 0.5f, 0.5f, 0.37f},
    {0.0f, 0.35f, 0.5433333f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.77f, 0.3f, 0.33f, 0.5f, 0.66f, 0.18f},
};

constexpr int32_t darurVariant = 1;
} // namespace

int64_t StereoReverbSimplified::innerIndex(int64_t index)
{
    return index >= 0 && index < 4 ? passThrough[index] : -1;
}

const int64_t* StereoReverbSimplified::presetTargets()
{
    return columns;
}

const float* StereoReverbSimplified::presetRow(int32_t variant, int32_t modeIndex)
{
    // The row index is used unchecked: callers must pass 0 to 3, which applyPreset ensures before
    // it calls.
    return (variant == darurVariant ? darurBank : generalBank)[modeIndex];
}

StereoReverbSimplified::StereoReverbSimplified(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), reverb(std::make_unique<StereoReverb>(parentSide, info))
{
    // The table's defaults are read through getParameterDescriptor, so the pass-through entries
    // start at the inner reverb's defaults.
    setParameterTable(table, visibleParameterCount, parameterCount);
}

StereoReverbSimplified::~StereoReverbSimplified() = default;

bool StereoReverbSimplified::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    reverb->prepare(info);
    return true;
}

int64_t StereoReverbSimplified::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                        int64_t* flags, int64_t offset)
{
    return reverb->process(inputs, outputs, frames, flags, offset);
}

void StereoReverbSimplified::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = values[index];
    switch (index)
    {
    case lowCut:
    case time:
    case highCut:
    case mix:
        reverb->setParameter(passThrough[index], x);
        break;
    case mode:
    {
        const int32_t m = modeType.normalisedToIndex(x);
        // With currentMode starting at -1, the first valid mode loads its preset; later values
        // that map to the same mode write nothing to the inner reverb.
        if (m != currentMode) applyPreset(m);
        break;
    }
    case setup:
    {
        const int32_t v = setupType.normalisedToIndex(x);
        if (v != setupVariant)
        {
            setupVariant = v;
            // Before a mode has been loaded there is no row to refresh. The variant is only
            // remembered, and the first mode then takes its row from that bank.
            if (currentMode >= 0) applyPreset(currentMode);
        }
        break;
    }
    default:
        break;
    }
}

float StereoReverbSimplified::getParameter(int64_t index) const
{
    if (index >= 0 && index < 4) return reverb->getParameter(passThrough[index]);
    if (index == mode || index == setup) return values[index];
    return 0.0f;
}

const vqParameterDescriptor* StereoReverbSimplified::getParameterDescriptor(int64_t index) const
{
    if (index >= 0 && index < 4) return reverb->getParameterDescriptor(passThrough[index]);
    if (index == mode || index == setup) return &table[index];
    return nullptr;
}

void StereoReverbSimplified::applyPreset(int32_t modeIndex)
{
    // An index outside the banks is dropped before it can reach presetRow, and currentMode keeps
    // its old value.
    if (modeIndex < 0 || modeIndex >= modeCount) return;
    currentMode = modeIndex;
    const float* row = presetRow(setupVariant, modeIndex);
    for (int32_t k = 0; k < presetColumns; ++k)
        reverb->setParameter(columns[k], row[k]);
}
} // namespace Duzar::Ruzave
