/*
 * Wraps the shared plate network as an eleven-control reverb and adds no processing of its own
 * inside the network. The base class does the preparing, the translating of controls and the block
 * handling, while this class supplies the table, the parameter positions and a render callback.
 * Each stored control is offered to setPlateControl when it is set; decay and width are also read
 * from values at each process call.
 */
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "framework/dsp/Avx2Clones.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared speedType("%.2f", "Hz", 0.01f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

// The fifth field is the parameter index and matches both the row's place and the enum in the
// header, because values, setParameter and process address a control by that number. Defaults are
// normalised, so 0.15 for Mix means 15 %.
const vqParameterDescriptor table[] = {
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 0, 0, 0.25f, 0},
    {"PreLowCut", "Pre-Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 1, 0, 0.5f, 0},
    {"PreHighCut", "Pre-High Cut", &sharedParameterTypes().highFrequency, nullptr, 2, 0, 0.5f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Decay", "Decay", &percentType, nullptr, 4, 0, 0.75f, 0},
    {"DampingLowCut", "Damping (Low)", &sharedParameterTypes().lowFrequency, nullptr, 5, 0, 0.5f, 0},
    {"DampingHighCut", "Damping (High)", &sharedParameterTypes().highFrequency, nullptr, 6, 0, 0.5f, 0},
    {"ModulationSpeed", "Modulation Speed", &speedType, nullptr, 7, 0, 0.0f, 0},
    {"ModulationAmount", "Modulation Amount", &percentType, nullptr, 8, 0, 0.0f, 0},
    {"StereoWidth", "Stereo Width", &percentType, nullptr, 9, 0, 0.5f, 0},
    {"Mix", "Dry/Wet Mix", &percentType, nullptr, 10, 0, 0.15f, 0},
};
} // namespace

const vqParameterDescriptor* DattorroReverbSimplified::descriptors()
{
    return table;
}

DattorroReverbSimplified::DattorroReverbSimplified(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : PlateReverbEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DattorroReverbSimplified::~DattorroReverbSimplified() = default;

bool DattorroReverbSimplified::prepare(vqStreamInfo* info)
{
    // The plate is prepared for the stream before its controls are settled, so the settling works
    // on a network that already fits the new stream.
    preparePlate(info);
    settlePlate(parameterCount);
    return true;
}

void DattorroReverbSimplified::setParameter(int64_t index, float value)
{
    // The value is stored before the index is checked here, and x is read back from values, so the
    // network gets what was stored rather than the raw argument.
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = values[index];
    setPlateControl<DattorroReverbSimplified>(index, x);
}

namespace
{
/** The network over a block without hooks: built a second time for AVX2, where the plate's
    passes take eight frames at once. */
PLUME_AVX2_CLONES void renderPlainPlate(PlateNetwork& network, const float* inL, const float* inR,
                                        float* outL, float* outR, int32_t n, bool ramping,
                                        const PlateNetwork::BlockSettings& block)
{
    // The same Pass fills both hook places, the input and the tank, where ModReverb puts its
    // shifters.
    const PlateNetwork::Pass pass;
    network.render(inL, inR, outL, outR, n, ramping, block, pass, pass);
}
} // namespace

int64_t DattorroReverbSimplified::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                          int64_t* flags, int64_t offset)
{
    // The lambda hands its frames to the free function because that is what carries the AVX2
    // clones.
    return processPlate(inputs, outputs, frames, flags, offset, values[decay], 1.0f - values[stereoWidth],
                        wetLevel,
                        [&](const float* inL, const float* inR, float* outL, float* outR, int32_t n,
                            bool ramping, const PlateNetwork::BlockSettings& block)
                        { renderPlainPlate(network, inL, inR, outL, outR, n, ramping, block); });
}
} // namespace Duzar::Ruzave
