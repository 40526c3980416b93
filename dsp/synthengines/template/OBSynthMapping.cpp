/*
 * Turns each normalised parameter value into the quantity the synth works with: gains, ratios,
 * sample counts, spreads, LFO steps and route amounts. parameterChanged is the entry point: it
 * tests for routes and blocks of neighbouring rows first, then falls to a switch for single rows.
 * Many handlers ignore the value passed in and re-read stored rows through valueOf, so the new
 * value has to be stored before parameterChanged runs. Quantities that depend on several rows are
 * recomputed whenever one of those rows changes, which lets most rows arrive in either order.
 * Global settings are written to members, per-voice ones through eachVoice.
 */
#include "dsp/foundation/TarnPatch.h"
#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/OBSynthParameterTypes.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <array>
#include <cmath>

// What each parameter of the OB synth sets: the voices' settings, the modulation routes, the
// LFOs and the arpeggiator.
namespace Duzar::Ruzave
{
namespace
{
using namespace OBSynthTypes;

/** How a route's amount row becomes its effective amount a′ (g: "XMod amount"). */
enum Law : uint8_t
{
    lawRaw,      ///< a
    lawPitch,    ///< a − 0.5
    lawBipolar,  ///< 2a − 1
    lawLevel,    ///< 2·(2a − 1)
    lawXRaw,     ///< g·a
    lawXHalf,    ///< g·(a − 0.5)
    lawXBipolar, ///< g·(2a − 1)
};

// Ties an on/off row to an amount row. The result is stored in amounts at amountIndex, so
// amountIndex is also the key under which the effective amount is found.
struct Route
{
    int16_t switchIndex;
    int16_t amountIndex;
    Law law;
};

// A row may appear in one route only, since routeOfRow keeps a single route per row and a later
// entry would overwrite an earlier one. The table has 52 entries; the int8_t in routeOfRow allows
// indices up to 127.
constexpr Route routes[] = {
    // Envelope 3: LFO depth, pitches, cutoff, resonance, pulse widths, shapes, levels, mode.
    {61, 74, lawRaw},
    {62, 75, lawPitch},
    {63, 76, lawPitch},
    {64, 77, lawBipolar},
    {65, 78, lawBipolar},
    {66, 79, lawBipolar},
    {67, 80, lawBipolar},
    {68, 81, lawBipolar},
    {69, 82, lawBipolar},
    {70, 83, lawLevel},
    {71, 84, lawLevel},
    {72, 85, lawLevel},
    {73, 86, lawLevel},
    {584, 585, lawRaw},
    // Oscillator cross-modulation, scaled by "XMod amount".
    {95, 104, lawXRaw},
    {96, 105, lawXHalf},
    {97, 106, lawXBipolar},
    {98, 107, lawXRaw},
    {99, 108, lawXRaw},
    {100, 109, lawXHalf},
    {101, 110, lawXRaw},
    {102, 111, lawXRaw},
    {103, 112, lawXRaw},
    // Global LFO: pitches, pulse widths and shapes, levels, cutoff, mode, band-pass, pan.
    {119, 133, lawPitch},
    {120, 134, lawPitch},
    {121, 135, lawBipolar},
    {122, 136, lawBipolar},
    {123, 137, lawBipolar},
    {124, 138, lawBipolar},
    {125, 139, lawLevel},
    {126, 140, lawLevel},
    {127, 141, lawLevel},
    {128, 142, lawLevel},
    {129, 143, lawBipolar},
    {130, 144, lawBipolar},
    {131, 145, lawBipolar},
    {132, 146, lawBipolar},
    // Voice LFO: pitches, pulse widths and shapes, levels, cutoff, resonance, mode, band-pass, pan.
    {200, 215, lawPitch},
    {201, 216, lawPitch},
    {202, 217, lawBipolar},
    {203, 218, lawBipolar},
    {204, 219, lawBipolar},
    {205, 220, lawBipolar},
    {206, 221, lawLevel},
    {207, 222, lawLevel},
    {208, 223, lawLevel},
    {209, 224, lawLevel},
    {210, 225, lawBipolar},
    {211, 226, lawBipolar},
    {212, 227, lawBipolar},
    {213, 228, lawBipolar},
    {214, 229, lawBipolar},
};
constexpr int32_t routeCount = int32_t(std::size(routes));

/** The route a row switches or sets, −1 for none. */
constexpr std::array<int8_t, OBSynth::parameterCount> routeOfRow = []
{
    std::array<int8_t, OBSynth::parameterCount> table{};
    // Value-initialising the table gives zeros, and 0 is a valid route, so each entry is set to −1
    // before the routes are filled in.
    for (auto& r : table)
        r = -1;
    for (int32_t k = 0; k < routeCount; ++k)
    {
        // Switch and amount lead to the same route, so a change of either recomputes the same
        // amount. Rows 61 and 74, for instance, both give route 0.
        table[size_t(routes[k].switchIndex)] = int8_t(k);
        table[size_t(routes[k].amountIndex)] = int8_t(k);
    }
    return table;
}();

/** Rows stored as 2x − 1 for the voices: mod wheel and aftertouch to the filter and pulse
    widths. */
constexpr bool isCentredRow(int64_t index)
{
    return (index >= 176 && index <= 179) || index == 187 || index == 188 || (index >= 183 && index <= 186);
}

// Parameter numbers in the patch's own list, not rows of this synth.
constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;
} // namespace

// Recomputes one route from its stored rows. A route switched off writes 0 rather than leaving the
// old amount, so whatever reads amounts need not look at the switch. With the switch on and a =
// 0.75, lawPitch gives 0.25, lawBipolar 0.5 and lawLevel 1.0; with g = 0.5, lawXBipolar gives
// 0.25.
void OBSynth::applyRoute(int32_t route)
{
    const Route& r = routes[route];
    const float a = valueOf(r.amountIndex);
    const float g = valueOf(pXModAmount);
    float amount = 0.0f;
    if (valueOf(r.switchIndex) >= 0.5f)
    {
        switch (r.law)
        {
        case lawRaw:
            amount = a;
            break;
        case lawPitch:
            amount = a - 0.5f;
            break;
        case lawBipolar:
            amount = 2.0f * a - 1.0f;
            break;
        case lawLevel:
            amount = 2.0f * (2.0f * a - 1.0f);
            break;
        case lawXRaw:
            amount = g * a;
            break;
        case lawXHalf:
            amount = g * (a - 0.5f);
            break;
        case lawXBipolar:
            amount = g * (2.0f * a - 1.0f);
            break;
        }
    }
    amounts[r.amountIndex] = amount;
}

// Changes how a row's normalised value is interpreted without touching the value itself, then
// tells the observer, if there is one, that the descriptor is different.
void OBSynth::swapType(int32_t index, const vqParameterType* type)
{
    descriptors[index].type = type;
    if (observer) observer->notify(this, vqObserver::kindDescriptor, index, nullptr, 0, 0.0f);
}

// The wheel row is bipolar around 0.5 and shifts the speed in normalised units, before conversion
// to a rate. With wheel row 0.75, modWheel 0.5 and speed 0.4, e = 0.5 · 0.5 + 0.4 = 0.65. The
// clamp keeps e within the range the parameter types convert.
float OBSynth::lfoRate(int32_t speedIndex, int32_t wheelSpeedIndex, int32_t syncIndex) const
{
    const float e =
        std::clamp((2.0f * valueOf(wheelSpeedIndex) - 1.0f) * modWheel + valueOf(speedIndex), 0.0f, 1.0f);
    return rateAt(e, valueOf(syncIndex) >= 0.5f);
}

// Reads the same e either as a tempo division or as a free rate. The choice rests on the synced
// flag, not on the type currently set in the descriptor.
float OBSynth::rateAt(float e, bool synced) const
{
    if (synced)
    {
        return float(tempoSyncedRate(getStreamInfo(), syncDivision.normalisedToIndex(e), double(sampleRate)));
    }
    return rate.normalisedToValue(e);
}

void OBSynth::applyGlobalLfoDepth()
{
    globalLfo.depth = std::clamp(
        (2.0f * valueOf(pWheelGlobalLfoDepth) - 1.0f) * modWheel + valueOf(pGlobalLfoDepth), 0.0f, 1.0f);
}

// The step is twice the cycles per oversampled frame, capped at 1, so it has to be recomputed when
// the oversampling changes as well as when the rate does.
void OBSynth::applyGlobalLfoStep()
{
    const float r = lfoRate(pGlobalLfoSpeed, pWheelGlobalLfoSpeed, pGlobalLfoSync);
    globalLfo.step = 2.0f * std::min(0.5f, r / (sampleRate * oversampling));
}

void OBSynth::applyVoiceLfoDepth()
{
    const float depth = std::clamp(
        (2.0f * valueOf(pWheelVoiceLfoDepth) - 1.0f) * modWheel + valueOf(pVoiceLfoDepth), 0.0f, 1.0f);
    eachVoice([&](Voice& v) { v.lfo.depth = depth; });
}

void OBSynth::applyVoiceLfoSteps()
{
    const float r = lfoRate(pVoiceLfoSpeed, pWheelVoiceLfoSpeed, pVoiceLfoSync);
    eachVoice([&](Voice& v) { v.setLfoRate(r); });
}

// Maps the wheel's 0 to 1 travel onto the range between the two limit rows: with limits 0.2 and
// 0.8, x = 0.5 gives 0.5, and a maximum below the minimum reverses the wheel. The unmapped x is
// kept so that a change of limits can redo this mapping. The four LFO calls follow because depth
// and speed of both LFOs depend on modWheel.
void OBSynth::setModWheel(float x)
{
    modWheelInput = x;
    modWheel = (valueOf(pWheelMax) - valueOf(pWheelMin)) * x + valueOf(pWheelMin);
    applyGlobalLfoDepth();
    applyGlobalLfoStep();
    applyVoiceLfoDepth();
    applyVoiceLfoSteps();
}

// Converts steps per second to whole frames, shared by arpeggiator and sequencer: 8 steps per
// second at 48000 Hz gives 6000 frames.
void OBSynth::applyStepLength()
{
    const double r = double(rateAt(valueOf(pArpSpeed), valueOf(pArpSync) >= 0.5f));
    // Without a tempo a synced rate is 0: the setters keep the previous length then.
    const double frames = r > 0.0 ? std::trunc(double(sampleRate) / r) : std::nan("");
    arp.setStepLength(frames);
    sequencer.setStepLength(frames);
}

void OBSynth::applyVelocityAndKeyFactors()
{
    eachVoice([](Voice& v) { v.refreshVelocityAndKeyFactors(); });
}

// Serves the global LFO and the LFO of a single voice; the flag only selects which set of rows
// index is compared with. For voices it is called once per voice.
void OBSynth::applyLfoSetting(GlobalLfo& lfo, bool global, int64_t index, float x, int32_t i)
{
    const int64_t shapeRow = global ? pGlobalLfoShape : pVoiceLfoShape;
    const int64_t directionRow = global ? pGlobalLfoDirection : pVoiceLfoDirection;
    const int64_t stepsRow = global ? pGlobalLfoSteps : pVoiceLfoSteps;
    const int64_t firstStepRow = global ? pGlobalLfoStep1 : pVoiceLfoStep1;
    if (index == shapeRow)
    {
        // Writing the same shape again must not draw a new random value, so an unchanged shape
        // leaves early.
        if (i == lfo.shape) return;
        lfo.shape = i;
        if (i == GlobalLfo::shapeRandom || i == GlobalLfo::shapeSmoothRandom) lfo.drawRandom();
    }
    else if (index == directionRow)
    {
        static constexpr float scales[3] = {1.0f, -1.0f, 2.0f};
        static constexpr float offsets[3] = {0.0f, 0.0f, -1.0f};
        // One scale and offset pair per direction: unchanged, negated, or 2 and −1, the pair that
        // takes 0 to 1 onto −1 to 1.
        const int32_t d = std::clamp(i, 0, 2);
        lfo.scale = scales[d];
        lfo.offset = offsets[d];
    }
    else if (index == pVoiceLfoOneShot)
    {
        lfo.oneShot = x >= 0.5f;
        // Leaving one-shot mode also clears the stopped flag, otherwise an LFO that had already
        // stopped would keep it.
        if (x < 0.5f) lfo.stopped = false;
    }
    else if (index == stepsRow)
        lfo.stepCount = float(i);
    else if (index >= firstStepRow && index < firstStepRow + GlobalLfo::maxSteps)
        lfo.stepValues[index - firstStepRow] = float(i) / 48.0f + 0.5f;
}

// Finds the envelope that owns the row and stores the value in its settings. Times go through the
// descriptor's type, so the row must have one; sustain is stored as the raw x. A row found in none
// of the three sets, such as 51, changes nothing.
void OBSynth::applyEnvelopeParameter(int64_t index, float x, int32_t i)
{
    struct Rows
    {
        int64_t model, mode, sync, delay, attack, decay, sustain, release;
    };
    // In the order of settings below: amplitude, filter, envelope 3. The −1 marks the amplitude
    // envelope as having no delay row; it cannot match, because parameterChanged rejects negative
    // indices.
    static constexpr Rows rows[3] = {
        {36, 37, 38, -1, 39, 40, 41, 42}, {43, 44, 45, 46, 47, 48, 49, 50}, {52, 53, 54, 55, 56, 57, 58, 59}};
    EnvelopeSettings* settings[3] = {&ampEnvelope, &filterEnvelope, &envelope3};
    for (int32_t e = 0; e < 3; ++e)
    {
        const Rows& r = rows[e];
        EnvelopeSettings& s = *settings[e];
        const float seconds = descriptors[index].type->normalisedToValue(x);
        if (index == r.model)
        {
            // Returns before the envelopeChanged marks, which are set only for the other rows.
            envelopeModels[e] = i;
            return;
        }
        if (index == r.mode)
            s.mode = i;
        else if (index == r.sync)
            s.sync = i;
        else if (index == r.delay)
            s.delay = seconds;
        else if (index == r.attack)
            s.attack = seconds;
        else if (index == r.decay)
            s.decay = seconds;
        else if (index == r.sustain)
            s.sustain = x;
        else if (index == r.release)
            s.release = seconds;
        else
            continue;
        // The settings are shared by the voices, so each voice gets its own flag for this
        // envelope.
        eachVoice([e](Voice& v) { v.envelopeChanged[e] = true; });
        return;
    }
}

// Dispatches one changed row. The order of the tests matters: the first match handles the row and
// returns, so a block placed earlier takes rows away from those after it and from the switch.
void OBSynth::parameterChanged(int64_t index, float x)
{
    // The lock row is read when a state change ends, never applied.
    if (index < 0 || index > pSeqClear) return;
    const vqParameterType* type = descriptors[index].type;
    // Continuous rows and rows without a type get i = 0, so a handler that uses i relies on its
    // row having a stepped type.
    const int32_t i = type != nullptr && type->getStepCount() > 0 ? type->normalisedToIndex(x) : 0;

    // Routes are tested first, so a route row that also lies inside one of the ranges below is
    // still handled as a route.
    if (const int32_t r = routeOfRow[size_t(index)]; r >= 0)
    {
        applyRoute(r);
        return;
    }
    // Sequencer rows surround a block running from pVelocityOsc1Pitch to pEnv3FilterMode that
    // belongs to other handlers, hence the gap in the range.
    if (index >= pSeqOn && (index < pVelocityOsc1Pitch || index > pEnv3FilterMode))
    {
        applySequencerParameter(index, x, i);
        return;
    }
    if (index >= pPitchCalibration && index <= pLfoCalibration)
    {
        // scales and spreads are both indexed by distance from pPitchCalibration, so their order
        // must follow the row order. A higher x means less spread: x = 0 gives the full scale, 0.5
        // gives 0.7525 of it, and 1 still leaves 0.01.
        static constexpr float scales[8] = {1.0f / 192.0f, 0.33f, 0.33f * 0.19f, 0.0125f,
                                            0.03f,         0.03f, 0.03f,         0.03f};
        float* spreads[8] = {&pitchCalibrationSpread,      &panCalibrationSpread,    &phaseCalibrationSpread,
                             &pulseWidthCalibrationSpread, &cutoffCalibrationSpread, &glideCalibrationSpread,
                             &envelopeCalibrationSpread,   &lfoCalibrationSpread};
        *spreads[index - pPitchCalibration] =
            ((1.0f - x * x) * 0.99f + 0.01f) * scales[index - pPitchCalibration];
        return;
    }
    if (index >= pEnv1Model && index <= pEnv3Amount)
    {
        applyEnvelopeParameter(index, x, i);
        return;
    }
    // pKeyTrackCutoff lies inside this range but is left out, because the switch below stores it
    // in keyTrackCutoff.
    if ((index >= pVelocityOsc1Level && index <= pVelocityResonance) ||
        (index >= pKeyTrackOsc1Level && index <= pKeyTrackResonance && index != pKeyTrackCutoff))
    {
        applyVelocityAndKeyFactors();
        return;
    }
    if ((index >= pVelocityEnv1Attack && index < pVelocityEnv1Attack + 6) ||
        (index >= pKeyTrackEnv1Attack && index < pKeyTrackEnv1Attack + 6))
    {
        // Squares the distance from the centre but keeps its sign, giving fine control near 0 and
        // a range of −5 to 5. x = 0.75 gives d = 0.5 and stores 1.25; x = 0.25 stores −1.25.
        const float d = 2.0f * x - 1.0f;
        const bool velocityRow = index < pKeyTrackOsc1Level;
        float* target = velocityRow ? velocityEnvelopeTimes : keyTrackEnvelopeTimes;
        target[index - (velocityRow ? pVelocityEnv1Attack : pKeyTrackEnv1Attack)] = d * std::fabs(d) * 5.0f;
        return;
    }
    if (isCentredRow(index))
    {
        amounts[index] = 2.0f * x - 1.0f;
        return;
    }
    if ((index >= pGlobalLfoStep1 && index < pGlobalLfoStep1 + GlobalLfo::maxSteps) ||
        index == pGlobalLfoSteps)
    {
        applyLfoSetting(globalLfo, true, index, x, i);
        return;
    }
    if ((index >= pVoiceLfoStep1 && index < pVoiceLfoStep1 + GlobalLfo::maxSteps) || index == pVoiceLfoSteps)
    {
        // Each voice has its own LFO, so the setting is written to every one of them.
        eachVoice([&](Voice& v) { applyLfoSetting(v.lfo, false, index, x, i); });
        return;
    }

    switch (index)
    {
    case pPolyphony:
    {
        // Index 8 stands for 32 notes, and index 0 for one note with legato. Each note uses
        // unisonCount voices, so the limit is divided by it: 32 with 4 unison voices leaves 8
        // notes, while 4 with 8 would give 0 and is raised to 1. legatoReturn looks at the limit
        // before this division.
        const int32_t limit = i == 8 ? 32 : std::max(1, i);
        polyphony = size_t(std::max(1, limit / std::max(1, unisonCount)));
        reducePolyphony();
        legato = i == 0;
        legatoReturn = limit == 1;
        break;
    }
    case pPitchStability:
        pitchStabilityDepth = (1.0f - x * x) * 0.019f + 0.001f;
        break;
    case pGlideMode:
        glideMode = i;
        break;
    case pGlideTime:
        // The raw value, not the shown one: the glide length follows from the base.
        glideTimeBase = 0.99f * x * x + 0.01f;
        break;
    case pGlideThreshold:
        // The factor 0.001 converts milliseconds to seconds: 20 ms at 48000 Hz gives 960 samples.
        glideThresholdSamples =
            int64_t(double(glideThreshold.normalisedToValue(x)) * double(sampleRate) * 0.001);
        break;
    case pOutputVolume:
        outputGain = 48.0f * x * x;
        break;
    case pPanSpread:
        eachVoice([x](Voice& v) { v.retargetPan(x); });
        break;
    case pPanSpreadTime:
        // Square law up to five seconds: x = 0.5 gives 1.25 s, or 60000 samples at 48000 Hz.
        panRampSamples = int64_t(5.0f * x * x * sampleRate);
        break;
    case pOsc1Frequency:
        // Spans 48 semitones either way, as a frequency ratio: x = 0.5 gives 1, and 0.625 is 12
        // semitones up, a ratio of 2.
        osc1Ratio = std::exp2((-48.0f + 96.0f * x) / 12.0f);
        break;
    case pOsc2Frequency:
        osc2Ratio = std::exp2((-48.0f + 96.0f * x) / 12.0f);
        break;
    case pOsc1Shape:
        osc1Shape = x;
        break;
    case pOsc2Shape:
        osc2Shape = x;
        break;
    case pOsc1PulseWidth:
        osc1PulseWidth = x;
        break;
    case pOsc2PulseWidth:
        osc2PulseWidth = x;
        break;
    case pOsc2Detune:
        // Spans 50 cents either way, with no detune at x = 0.5.
        osc2DetuneRatio = std::exp2((-50.0f + 100.0f * x) / 1200.0f);
        break;
    case pOsc2Lfo:
        osc2RateFactor = x < 0.5f ? 1.0f : 1.0f / 1024.0f;
        break;
    case pOsc1Mix:
    case pOsc2Mix:
        mixerLevels[index - pOsc1Mix] = x;
        break;
    case pSubMix:
    case pNoiseMix:
        // The sub and noise levels follow the two oscillators in mixerLevels, so this index
        // arithmetic needs the two rows of each pair to be adjacent. filterSettings below is
        // filled the same way.
        mixerLevels[index - pSubMix + 2] = x;
        break;
    case pCutoff:
    case pResonance:
        filterSettings[index - pCutoff] = x;
        break;
    case pBandPassBlend:
    case pPoleBlend:
        filterSettings[index - pBandPassBlend + 2] = x;
        break;
    case pNotePriority:
        // Rounds x to one of four modes, 0 to 3: x = 0.34 gives 1.52, cut to 1. The min holds the
        // result at 3.
        notePriorityStack.setPriorityMode(std::min(3, int32_t(3.0f * x + 0.5f)));
        break;
    case pBendUpRange:
    case pBendDownRange:
        // The range is kept in the patch, not in this object, as a fraction of 24: an index of 12
        // is written as 0.5. Without a patch the change has no effect here.
        if (patch != nullptr)
            patch->setParameter(index == pBendUpRange ? patchBendRangeUp : patchBendRangeDown,
                                float(i) / 24.0f);
        break;
    case pBendTarget:
        bendTarget = i;
        break;
    case pModWheel:
        setModWheel(x);
        break;
    case pOversampling:
        // pitchFactor already contains the inverse of the old oversampling. Multiplying by the old
        // value first removes it, then the new inverse is applied: going from 2 to 4 takes p/2 to
        // p and then to p/4. Assigning oversampling before this line would leave the wrong factor
        // in place.
        pitchFactor *= oversampling;
        oversampling = float(1 << std::clamp(i, 0, 2));
        inverseOversampling = 1.0f / oversampling;
        pitchFactor *= inverseOversampling;
        applyGlobalLfoStep();
        configureOversampling();
        break;
    case pXModAmount:
        // The amount rows of the routes whose law contains g. Without this pass they would keep
        // the previous g until touched themselves, so a new lawX route needs its amount row in
        // this list too.
        for (int32_t row : {104, 105, 109, 106, 107, 108, 110, 111, 112})
            applyParameter(row);
        break;
    case pGlobalLfoShape:
    case pGlobalLfoDirection:
        applyLfoSetting(globalLfo, true, index, x, i);
        break;
    case pGlobalLfoSpeed:
    case pWheelGlobalLfoSpeed:
        applyGlobalLfoStep();
        break;
    case pGlobalLfoSync:
        // The speed row keeps its normalised value but is now read as a tempo division or as a
        // rate, so the step has to be recomputed.
        swapType(pGlobalLfoSpeed, x >= 0.5f ? static_cast<const vqParameterType*>(&syncDivision) : &rate);
        applyGlobalLfoStep();
        break;
    case pGlobalLfoDepth:
    case pWheelGlobalLfoDepth:
        applyGlobalLfoDepth();
        break;
    case pKeyTrackCutoff:
        keyTrackCutoff = 2.0f * x - 1.0f;
        break;
    case pKeyTrackPan:
        eachVoice([](Voice& v) { v.refreshKeyPan(); });
        break;
    case pWheelVoiceLfoDepth:
    case pVoiceLfoDepth:
        applyVoiceLfoDepth();
        break;
    case pWheelVoiceLfoSpeed:
    case pVoiceLfoSpeed:
        applyVoiceLfoSteps();
        break;
    case pVoiceLfoSync:
        swapType(pVoiceLfoSpeed, x >= 0.5f ? static_cast<const vqParameterType*>(&syncDivision) : &rate);
        applyVoiceLfoSteps();
        break;
    case pVoiceLfoShape:
    case pVoiceLfoDirection:
    case pVoiceLfoOneShot:
        // With a random shape newly chosen, each voice's LFO makes its own draw.
        eachVoice([&](Voice& v) { applyLfoSetting(v.lfo, false, index, x, i); });
        break;
    case pWheelUnisonDetune:
    case pUnisonDetune:
    {
        // Both rows are read back, so either one can trigger the update. u = 0.5 gives a depth of
        // 0.25075; the target is then 0.24975 with the wheel row off, or 1 with it on. Subtracting
        // 0.001 makes the target exactly 0 at u = 0, up to rounding, although the depth never
        // falls below 0.001.
        const float u = valueOf(pUnisonDetune);
        unisonDetuneDepth = 0.999f * u * u + 0.001f;
        unisonDetuneTarget = valueOf(pWheelUnisonDetune) < 0.5f ? unisonDetuneDepth - 0.001f : 1.0f;
        break;
    }
    case pUnisonVoices:
        // The cast is unchecked: an owned manager has to be a UnisonVoiceManager<64, 8>.
        if (ownedManager)
            static_cast<UnisonVoiceManager<64, 8>*>(ownedManager.get())->unisonCount = size_t(i);
        unisonCount = i;
        unisonGain = 1.0f / (1.0f + x);
        // The note limit is divided by unisonCount, so polyphony is worked out again, after the
        // new count is stored.
        applyParameter(pPolyphony);
        break;
    case pGlideTimeMode:
        glideFixedTime = x >= 0.5f ? 1 : 0;
        // Only the displayed meaning of the glide time row changes; glideTimeBase comes from the
        // raw value and stays valid.
        swapType(pGlideTime, x >= 0.5f ? &glideTime : &glideRate);
        break;
    case pWheelMin:
    case pWheelMax:
        // Maps the last raw wheel position again with the new limits, which also refreshes the LFO
        // depths and rates.
        setModWheel(modWheelInput);
        break;
    case pSubPhase:
        subPhase = 2.0f * x - 1.0f;
        break;

    // ---- arpeggiator ----------------------------------------------------------------------
    case pSyncToDaw:
        arp.syncToHost = x >= 0.5f;
        sequencer.syncToHost = x >= 0.5f;
        // Without host sync, any wait for the sequencer's start is dropped.
        if (x < 0.5f) sequencer.startWait = 0;
        break;
    case pArpOn:
    {
        const bool on = x >= 0.5f;
        // The sequencer is switched off before the arpeggiator starts, so the two do not run
        // together. Switching the arpeggiator off does not bring the sequencer back.
        if (on) setParameter(pSeqOn, 0.0f);
        arp.setEnabled(on);
        // Every write of "on" cuts what sounds: the arpeggiator takes the keys over.
        if (on) cutEverySoundingVoice();
        break;
    }
    case pArpSync:
        swapType(pArpSpeed, x > 0.5f ? static_cast<const vqParameterType*>(&syncDivision) : &rate);
        applyStepLength();
        break;
    case pArpSpeed:
        applyStepLength();
        break;
    case pArpRange:
        arp.octaves = i;
        break;
    case pArpHold:
        holdArpAndSustain(arp, x > 0.5f);
        break;
    case pArpGate:
        arp.setGateFromUnit(x);
        break;
    case pArpPlayMode:
        arp.mode = i;
        break;
    case pArpPattern:
        arp.pattern = i;
        break;
    case pArpStride:
        // Index 0 means a stride of 1, so for indices from 0 up the stride is never zero.
        arp.stride = i + 1;
        break;
    case pArpStrideReset:
        arp.strideReset = x > 0.5f;
        break;
    case pArpSwing:
        // Arpeggiator and sequencer share one swing, at most 0.5 at x = 1.
        arp.swing = 0.5f * x;
        sequencer.swing = 0.5f * x;
        break;
    default:
        // Read where they are used: the pan spread mode, sync, sub shape, filter mode, the
        // envelope amounts, keyboard follow, the aftertouch LFO amounts, the voice LFO's delay
        // and ramp, the velocity rows read at note start, and the LFO retrigger switch, which
        // nothing reads.
        break;
    }
}
} // namespace Duzar::Ruzave
