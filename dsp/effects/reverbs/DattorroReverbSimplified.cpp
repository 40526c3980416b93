#include "dsp/effects/reverbs/DattorroReverbSimplified.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared speedType("%.2f", "Hz", 0.01f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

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
    : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DattorroReverbSimplified::~DattorroReverbSimplified() = default;

bool DattorroReverbSimplified::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    network.prepare(info != nullptr && info->sampleRate > 0.0f ? info->sampleRate : 44100.0f);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    network.settleRamps();
    return true;
}

void DattorroReverbSimplified::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = values[index];
    switch (index)
    {
    case preDelay:
        network.setPreDelay(x);
        break;
    case preLowCut:
        network.setPreLowCut(x);
        break;
    case preHighCut:
        network.setPreHighCut(x);
        break;
    case diffusion:
        network.setDiffusion(x);
        break;
    case dampingLowCut:
        network.setDampingLowCut(x);
        break;
    case dampingHighCut:
        network.setDampingHighCut(x);
        break;
    case modulationSpeed:
        network.setModulationSpeed(x);
        break;
    case modulationAmount:
        network.setModulationAmount(x);
        break;
    case mix:
        network.setMix(x);
        break;
    default:
        break;
    }
}

int64_t DattorroReverbSimplified::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                          int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!plateTailGate(flagWord, tailCountdown, tailLength, frames, network.isRampPending())) return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr || network.getPreDelayLength() == 0) return 0;

    const bool ramping = network.startRamps(rampStep);
    PlateNetwork::BlockSettings block;
    block.decayGain = PlateNetwork::decayGain(values[decay]);
    block.widthFactor = 1.0f - values[stereoWidth];
    block.wetGain = wetLevel;
    auto pass = [](float u) { return u; };
    network.render(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset, outputs[1] + offset,
                   int32_t(frames), ramping, block, pass, pass);

    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
