/*
 * Runs four oscillator lanes side by side in SSE registers and sums them into one panned stereo
 * voice. Changes to shape, interval and pulse width are converted as they reach the voice, while
 * level and phase are read at the start of each render pass. That pass also refreshes a changed
 * pitch and the shape masks before samples are added to the outputs, directly or through a small
 * buffer while a fade runs. The module side names and formats the parameters and offers a provider
 * that draws a single lane with the same shape code.
 */
#include "modules/oscillators/DuviZIda.h"

#include "engine/modules/PluginFactory.h"
#include "framework/SampleProvider.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace Reru::Osc
{
namespace
{
using Duzar::Ruzave::MiniClone::QuadOscillator;
using Duzar::Ruzave::MiniClone::QuadShapes;
using Vuvazi::Dsp::FourLanes;

// Indexed by parameter index minus numOscParameters, so the order must follow the parameter
// constants: six groups of four, one entry per lane.
constexpr std::array<const char*, 24> ownNames{
    "Shape1",     "Shape2",     "Shap3",      "Shape4",     "Level1", "Level2", "Level3", "Level4",
    "Transpose1", "Transpose2", "Transpose3", "Transpose4", "Fine1",  "Fine2",  "Fine3",  "Fine4",
    "PW1",        "PW2",        "PW3",        "PW4",        "Phase1", "Phase2", "Phase3", "Phase4",
};

const ReruPluginInfo& zazeInfo()
{
    static const ReruPluginInfo* info = findModuleTypeInfo("@DuviZIda");
    static const ReruPluginInfo fallback{"@DuviZIda", "Zaze-Z Osc", "", 0xA, 0, 0.25f};
    return info != nullptr ? *info : fallback;
}

/** trunc of a value no parameter should hold still gives a number. */
std::int64_t truncated(double x)
{
    if (!std::isfinite(x)) return 0;
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined behaviour.
    return static_cast<std::int64_t>(std::trunc(std::clamp(x, -1.0e9, 1.0e9)));
}

/** The increment a lane's edge corrections divide by: never 0, so a still lane stays finite. */
FourLanes safeInverse(FourLanes o)
{
    return _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(o.v, _mm_set1_ps(1e-6f)));
}

// The aligned load needs each row of masks to start on a 16-byte boundary.
void loadMasks(const float (*masks)[4], __m128 (&out)[QuadOscillator::typeCount])
{
    for (int t = 0; t < QuadOscillator::typeCount; ++t)
        out[t] = _mm_load_ps(masks[t]);
}

// Row t gets all bits set in the lanes whose type is t and zero elsewhere. Types {4, 0, 0, 5} set
// lane 0 in row 4, lanes 1 and 2 in row 0 and lane 3 in row 5, which lets the shape be selected
// per lane without branching.
void buildMasks(const QuadOscillator& oscillator, float (*masks)[4])
{
    const __m128i types = _mm_load_si128(reinterpret_cast<const __m128i*>(oscillator.types));
    for (int t = 0; t < QuadOscillator::typeCount; ++t)
        _mm_store_ps(masks[t], _mm_castsi128_ps(_mm_cmpeq_epi32(types, _mm_set1_epi32(t))));
}

/** One lane's waveform over the provider's points, unscaled by its level, from a local
    four-lane oscillator. */
class LaneWaveform : public Vuvazi::SampleProvider
{
public:
    LaneWaveform(DuviZIda& module, int lane, int count, int periods)
        : module(module), buffer(static_cast<std::size_t>(std::max(count, 0)), 0.0f), lane(lane),
          periods(periods)
    {
        // Data version 0 draws nothing here: the buffer stays at zeros until setVersion receives a
        // different number.
        if (module.getDataVersion() != 0) setVersion(module.getDataVersion());
    }

    std::uint64_t size() override { return buffer.size(); }
    float getValue(std::uint64_t index) override { return index < buffer.size() ? buffer[index] : 0.0f; }
    bool setVersion(int newVersion) override
    {
        if (newVersion == version) return false;
        version = newVersion;
        // Redrawn before the notification, so whoever reacts to it reads the new points.
        redraw();
        notifyChanged();
        return true;
    }

private:
    void redraw()
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // Only lanes 0..3 exist: another selector draws nothing.
        if (buffer.empty() || lane < 0 || lane > 3) return;
        // A local oscillator keeps the drawing independent of the phases of sounding voices.
        QuadOscillator oscillator;
        oscillator.restart();
        alignas(16) float pw[4];
        alignas(16) float w[4];
        for (int k = 0; k < 4; ++k)
        {
            oscillator.setWaveform(k, DuviZIda::shapeType(module.getParameter(DuviZIda::shapeParameter + k)));
            // Maps 0..1 onto 0.05..0.95, as the voice does, so a pulse never narrows to nothing.
            pw[k] = 0.9f * module.getParameter(DuviZIda::pulseWidthParameter + k) + 0.05f;
            w[k] = QuadOscillator::frac(
                oscillator.phase[k] +
                std::clamp(module.getParameter(DuviZIda::phaseParameter + k), 0.0f, 1.0f));
        }
        alignas(16) float maskRows[QuadOscillator::typeCount][4];
        buildMasks(oscillator, maskRows);
        __m128 masks[QuadOscillator::typeCount];
        loadMasks(maskRows, masks);
        // With 2 periods over 200 points the step is 0.02, so the phase wraps four times across
        // the buffer. The cap of 0.5 keeps phase plus step below 2, which the single subtraction
        // in the loop relies on.
        const float step = std::min(
            2.0f * static_cast<float>(std::max(periods, 0)) / static_cast<float>(buffer.size()), 0.5f);
        const FourLanes o = FourLanes::all(step);
        const FourLanes inverseO = safeInverse(o);
        const FourLanes widths = FourLanes::load(pw);
        FourLanes phase = FourLanes::load(w);
        for (auto& value : buffer)
        {
            alignas(16) float shape[4];
            QuadShapes::select(phase, o, inverseO, widths, masks).store(shape);
            // All four lanes are computed and only the requested one is kept.
            value = shape[lane];
            phase = phase + o;
            phase =
                phase - FourLanes(_mm_and_ps(_mm_cmpge_ps(phase.v, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f)));
        }
    }

    // Held by reference and read at every redraw, so the module must outlive the provider.
    DuviZIda& module;
    std::vector<float> buffer;
    int lane;
    int periods;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Module

DuviZIda::DuviZIda(ReruInstrument* owner, const std::string& uid) : ReruOsc(owner, uid)
{
    resizeParameterValues(numParameters);
    // The storage must be resized before these writes. The qualified call bypasses this class's
    // setParameter and with it the dataChanged notification.
    for (std::int32_t i = numOscParameters; i < numParameters; ++i)
        InternalPlugin::setParameter(i, getParameterDefault(i));
}

DuviZIda::~DuviZIda()
{
    // Done here, while the members of this class still exist, rather than in a base destructor.
    setVoiceManager(nullptr);
}

const ReruPluginInfo& DuviZIda::getPluginInfo()
{
    return zazeInfo();
}

Vuvazi::IVoiceManager* DuviZIda::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

std::string DuviZIda::getParameterName(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::getParameterName(index);
    if (index < numParameters) return ownNames[static_cast<std::size_t>(index - numOscParameters)];
    return {};
}

float DuviZIda::getParameterDefault(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::getParameterDefault(index);
    // Only the first lane is audible by default. The 0.5 returned further down means no
    // transposition, no fine offset, a half-width pulse and a phase of half a cycle.
    if (index == levelParameter) return 1.0f;
    if (index > levelParameter && index < transposeParameter) return 0.0f;
    if (index >= transposeParameter && index < numParameters) return 0.5f;
    return 0.0f;
}

bool DuviZIda::isBipolarParameter(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::isBipolarParameter(index);
    return index >= transposeParameter && index < pulseWidthParameter;
}

std::int32_t DuviZIda::shapeType(float value)
{
    // Rounds to the nearest of six types: 0.5 gives 2.5 + 0.5 = 3, "Ramp". The clamp keeps values
    // outside 0..1 within the types, and a non-finite value becomes type 0.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(truncated(5.0 * value + 0.5), 0, 5));
}

float DuviZIda::laneInterval(float transpose, float fine)
{
    // Transpose moves in whole steps from -24 to 24, while fine adds -1..1 continuously. Transpose
    // 0.75 and fine 0.75 give 12 + 0.5 = 12.5.
    return static_cast<float>(truncated(48.0 * transpose) - 24) + (2.0f * fine - 1.0f);
}

const char* DuviZIda::shapeName(std::int32_t type)
{
    static constexpr const char* names[6] = {"Triangle", "Fat Triangle", "Half Tri/Saw",
                                             "Ramp",     "Saw",          "Pulse"};
    return names[std::clamp(type, 0, 5)];
}

std::string DuviZIda::getParameterDisplay(std::int32_t index, float value)
{
    if (index < numOscParameters) return ReruOsc::getParameterDisplay(index, value);
    if (index >= shapeParameter && index < levelParameter) return shapeName(shapeType(value));
    // Uses the same truncation as laneInterval, so the number shown is the step that sounds.
    if (index >= transposeParameter && index < fineParameter)
        return fmt::format("{}", truncated(48.0 * value) - 24);
    // Shows hundredths of a step: 0.75 reads 50, matching the 0.5 that laneInterval adds.
    if (index >= fineParameter && index < pulseWidthParameter)
        return fmt::format("{}", truncated(200.0 * value) - 100);
    return ReruOsc::getParameterDisplay(index, value);
}

void DuviZIda::setParameter(std::int32_t index, float value)
{
    ReruOsc::setParameter(index, value);
    // Shape, pulse width and phase are the parameters LaneWaveform draws from; level and interval
    // do not alter its picture, so they skip the notification.
    if ((index >= shapeParameter && index < levelParameter) ||
        (index >= pulseWidthParameter && index < numParameters))
        dataChanged();
}

std::unique_ptr<Vuvazi::SampleProvider> DuviZIda::getWaveformProvider(int index, int numPoints,
                                                                      int numPeriods)
{
    return std::make_unique<LaneWaveform>(*this, index, numPoints, numPeriods);
}

// ---------------------------------------------------------------------------------------------
// Voice

DuviZIda::Voice::Voice(Vuvazi::InternalSynth* synth) : OscVoice(synth)
{
    oscillator.restart();
}

DuviZIda::Voice::~Voice() = default;

void DuviZIda::Voice::markAllocated()
{
    // appliedPhases records how much of each Phase parameter is already contained in the
    // oscillator's phase. It must be cleared together with the restart, so that the next render
    // applies the full offset again.
    std::fill(std::begin(appliedPhases), std::end(appliedPhases), 0.0f);
    oscillator.restart();
    OscVoice::markAllocated();
}

void DuviZIda::Voice::updateFrequency(float keyTrackedNote)
{
    const Vuvazi::TuningScale& tuning = getTuningScale();
    const float frequency = tuning.noteToFrequency(keyTrackedNote + getGlideOffset() + getPitchOffset());
    const float inverseRate = module != nullptr ? module->getInverseSampleRate() : 1.0f / 44100.0f;
    // Cycles per sample: 441 Hz at 44100 Hz with a pitch ratio of 1 gives 0.01, and a lane with
    // ratio 2 then advances by 0.02.
    float f = frequency * pitchRatio * inverseRate;
    // A bad pitch stops the lanes instead of putting a NaN into the stored phases, where it would
    // persist.
    if (!std::isfinite(f) || f < 0.0f) f = 0.0f;
    for (int k = 0; k < 4; ++k)
        increments[k] = f * ratios[k];
}

void DuviZIda::Voice::setParameter(std::int32_t index, float value)
{
    if (index < numOscParameters)
    {
        OscVoice::setParameter(index, value);
        return;
    }
    const float v = std::isfinite(value) ? value : 0.0f;
    if (index >= shapeParameter && index < levelParameter)
        oscillator.setWaveform(index - shapeParameter, shapeType(v));
    else if (index >= transposeParameter && index < pulseWidthParameter)
    {
        // Transpose and Fine are adjacent groups of four, so the remainder finds the lane for
        // both: Fine2 has offset 5 and gives lane 1.
        const int lane = (index - transposeParameter) % 4;
        // The interval needs both halves, so both are read back through parameter(), which must
        // already return the new value at this point.
        const float s = laneInterval(parameter(transposeParameter + lane), parameter(fineParameter + lane));
        const float ratio = Vuvazi::TuningScale::getDefault().intervalToRatio(s);
        ratios[lane] = std::isfinite(ratio) ? ratio : 0.0f;
        // Deferred to the next render, so several interval changes in between cost one frequency
        // update.
        pitchChanged = true;
    }
    else if (index >= pulseWidthParameter && index < phaseParameter)
        pulseWidths[index - pulseWidthParameter] = 0.9f * std::clamp(v, 0.0f, 1.0f) + 0.05f;
}

void DuviZIda::Voice::renderFrames(float* left, float* right, std::int32_t frames)
{
    // At most half a cycle per sample, so one subtraction is enough to bring the phase back below
    // 1.
    const FourLanes o(_mm_min_ps(FourLanes::load(increments).v, _mm_set1_ps(0.5f)));
    const FourLanes inverseO = safeInverse(o);
    const FourLanes widths = FourLanes::load(oscillator.pulsePosition);
    const FourLanes level = FourLanes::load(levels);
    const FourLanes one = FourLanes::all(1.0f);
    FourLanes phase = FourLanes::load(oscillator.phase);
    // In registers for the loop: the output floats could otherwise alias the voice's rows.
    const __m128 masks[QuadOscillator::typeCount] = {
        _mm_load_ps(typeMasks[0]), _mm_load_ps(typeMasks[1]), _mm_load_ps(typeMasks[2]),
        _mm_load_ps(typeMasks[3]), _mm_load_ps(typeMasks[4]), _mm_load_ps(typeMasks[5]),
    };
    const float gainL = gainLeft, gainR = gainRight;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const FourLanes shape = QuadShapes::select(phase, o, inverseO, widths, masks) * level;
        // The four lanes summed.
        __m128 sum = _mm_add_ps(shape.v, _mm_movehl_ps(shape.v, shape.v));
        // The add above left lanes 0 + 2 and 1 + 3 in the two low slots; adding slot 1 to slot 0
        // completes the total.
        sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
        const float sample = _mm_cvtss_f32(sum);
        // Added rather than assigned, so the buffers must already hold valid samples or zeros.
        left[i] += gainL * sample;
        right[i] += gainR * sample;
        phase = phase + o;
        phase = phase - FourLanes(_mm_and_ps(_mm_cmpge_ps(phase.v, one.v), one.v));
    }
    // Stored back so the next call, including the next chunk of a fade, continues the waveform
    // without a jump.
    phase.store(oscillator.phase);
}

bool DuviZIda::Voice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    if (pitchChanged)
    {
        pitchChanged = false;
        updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    }
    computePan(gainLeft, gainRight);
    for (int k = 0; k < 4; ++k)
    {
        oscillator.pulsePosition[k] = pulseWidths[k];
        // Only the difference from the offset already applied is added: moving Phase from 0.5 to
        // 0.75 shifts by 0.25 once, and the next pass shifts by 0. A non-finite value leaves the
        // phase alone.
        const float target = parameter(phaseParameter + k);
        // A shift within one period, so the single wrap below holds.
        const float shift = std::isfinite(target) ? std::clamp(target, 0.0f, 1.0f) - appliedPhases[k] : 0.0f;
        appliedPhases[k] += shift;
        oscillator.phase[k] = QuadOscillator::frac(oscillator.phase[k] + shift);
        const float value = parameter(levelParameter + k);
        levels[k] = std::isfinite(value) ? value : 0.0f;
    }
    // Rebuilt on each pass, since setParameter may have changed a lane's type since the last one.
    buildMasks(oscillator, typeMasks);
    // Without a fade the gain is constant over the pass, so the samples can go straight into the
    // outputs.
    if (fadeIn.remaining <= 0 && fadeStep == 0.0f)
    {
        renderFrames(outputs[0] + offset, outputs[1] + offset, frames);
        return !fadedOut;
    }
    // Fades change the gain per frame, so the voice is first rendered alone into zeroed buffers;
    // scaling the outputs directly would also scale what they already hold.
    constexpr std::int32_t chunk = 64;
    float left[chunk];
    float right[chunk];
    for (std::int32_t done = 0; done < frames && !fadedOut;)
    {
        const std::int32_t n = std::min(frames - done, chunk);
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        renderFrames(left, right, n);
        for (std::int32_t k = 0; k < n; ++k)
        {
            // Both gains advance once per frame and serve left and right alike. fadeStep is tested
            // anew for each frame, so the second gain advances only while a fade step is set.
            const float gain = nextFadeInGain() * (fadeStep != 0.0f ? nextFadeGain() : 1.0f);
            outputs[0][offset + done + k] += left[k] * gain;
            outputs[1][offset + done + k] += right[k] * gain;
        }
        done += n;
    }
    return !fadedOut;
}
} // namespace Reru::Osc
