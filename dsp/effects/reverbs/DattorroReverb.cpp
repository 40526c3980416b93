#include "dsp/effects/reverbs/DattorroReverb.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared speedType("%.2f", "Hz", 0.01f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeString modeType("Once|Infinite", -1);

const vqParameterDescriptor table[] = {
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 0, 0, 0.25f, 0},
    {"PreLowCut", "Pre-Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 1, 0, 0.5f, 0},
    {"PreHighCut", "Pre-High Cut", &sharedParameterTypes().highFrequency, nullptr, 2, 0, 0.5f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Decay", "Decay", &percentType, nullptr, 4, 0, 0.75f, 0},
    {"DampingLowCut", "Damping (Low)", &sharedParameterTypes().lowFrequency, nullptr, 5, 0, 0.5f, 0},
    {"DampingHighCut", "Damping (High)", &sharedParameterTypes().highFrequency, nullptr, 6, 0, 0.5f, 0},
    {"OctaveMix", "Octaves", &percentType, nullptr, 7, 0, 0.25f, 0},
    {"OctaveMode", "Octaves Mode", &modeType, nullptr, 8, 0, 0.0f, 0},
    {"OctaveFeedback", "Octaves Feedback", &biPercentType, nullptr, 9, 0, 0.5f, 0},
    {"ModulationSpeed", "Modulation Speed", &speedType, nullptr, 10, 0, 0.0f, 0},
    {"ModulationAmount", "Modulation Amount", &percentType, nullptr, 11, 0, 0.0f, 0},
    {"StereoWidth", "Stereo Width", &percentType, nullptr, 12, 0, 0.5f, 0},
    {"Mix", "Dry/Wet Mix", &percentType, nullptr, 13, 0, 0.15f, 0},
};
} // namespace

// ---- octave shifter ---------------------------------------------------------------------------

void DattorroReverb::OctaveShifter::prepare(float sampleRate)
{
    const int32_t m = std::max(int32_t(0.75f * sampleRate), 4);
    if (m == length) return;
    buffer.allocate(size_t(m));
    length = m;
    write = 0;
    clearedAt = 0;
    pushes = 0;
    heads = _mm_setr_epi32(1, m / 4, m / 2, int32_t((3 * int64_t(m)) / 4));
    slope = 2.0f / float(m);
}

void DattorroReverb::OctaveShifter::clear()
{
    buffer.noteRingWrites(size_t(clearedAt), size_t(std::min<uint64_t>(pushes, uint64_t(length))));
    buffer.clear();
    clearedAt = write;
    pushes = 0;
}

// ---- effect -----------------------------------------------------------------------------------

const vqParameterDescriptor* DattorroReverb::descriptors()
{
    return table;
}

DattorroReverb::DattorroReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : PlateReverbEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DattorroReverb::~DattorroReverb() = default;

bool DattorroReverb::prepare(vqStreamInfo* info)
{
    const float rate = preparePlate(info);
    shifter.prepare(rate);
    shifter.clear();
    settlePlate(parameterCount);
    return true;
}

void DattorroReverb::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = values[index];
    setPlateControl<DattorroReverb>(index, x);
}

bool DattorroReverb::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == fourCharCode("gain"))
    {
        wetGain = 0.25f;
        return true;
    }
    return false;
}

int64_t DattorroReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    const float b = 0.75f * values[octaveMix];
    const float fb = values[octaveFeedback] - 0.5f;
    const bool infinite = values[octaveMode] >= 0.5f;
    auto shift = [this, b, fb](float u) { return b * shifter.process(u, fb) + (1.0f - b) * u; };
    const PlateNetwork::Pass pass;
    return processPlate(inputs, outputs, frames, flags, offset, values[decay],
                        1.0f - 2.0f * values[stereoWidth], wetGain,
                        [&](const float* inL, const float* inR, float* outL, float* outR, int32_t n,
                            bool ramping, const PlateNetwork::BlockSettings& block)
                        {
                            if (infinite)
                                network.render(inL, inR, outL, outR, n, ramping, block, pass, shift);
                            else
                                network.render(inL, inR, outL, outR, n, ramping, block, shift, pass);
                        });
}
} // namespace Duzar::Ruzave
