#pragma once

#include "dsp/effects/eq/SaturationFilter.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/patch/synthsupport/SynthFilter.h"
#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
struct ModernAnalogSettings;

/** The two stereo filters of a modern analogue voice with the filter feedback path, the drive
    stage and the post mix. Filter 1 is a ladder, Sallen, state-variable, comb, phaser or bell
    filter, filter 2 a saturating hybrid or a Sallen filter behind a knee clipper. Families,
    inputs, feedback tap and drive position are fixed when the voice starts; everything with an
    exponential or a division runs once per control period. A plain value kept in a pool slot. */
class ModernAnalogVoiceFilters
{
public:
    static constexpr int32_t lineLength = 4000;

    /** The per-period inputs the voice computes: its velocity and glided key pitch, the
        envelope outputs and the destination values (unmodulated until the matrix adds to them). */
    struct Control
    {
        float keyPitch = 0.0f;
        float velocity = 0.0f;
        const float* envelopes = nullptr;
        float cutoffOffset[2] = {};
        float commonCutoffOffset = 0.0f;
        float resonance[2] = {};
        float envelopeAmount[2] = {};
        float svfMode = 0.0f;
        float svfBandPass = 0.0f;
        float click = 0.0f;
        float feedbackHighPass = 0.0f;
        float driveGain = 0.0f, driveAsymmetry = 0.0f, driveMix = 0.0f;
    };

    /** Sets the families, inputs, tap and drive position from the engine's settings. */
    void start(const ModernAnalogSettings& s, float rate);
    /** Once per render call: the hybrid filter's curve and the cutoff smoothing of this call. */
    void beginRender(const ModernAnalogSettings& s);
    /** Once per control period; first on the period after the start. */
    void control(const ModernAnalogSettings& s, const Control& c, bool first);

    /** The feedback source for the mixer, per channel, from the last tapped outputs; the
        high-pass runs on when the mixer does not hear it (heard false, outputs 0). */
    void feedback(float& left, float& right, bool heard = true);
    /** The drive stage before the filters; the mixer signal in place. */
    void drivePre(float& left, float& right);
    /** Both filters on the signal array (17 entries); writes entries 3 … 6. F1 and F2 are the
        smoothed output levels. */
    void filters(float* signals, float f1, float f2);
    /** The post mix: source, filter outputs with their gains and pans, then the drive after the
        filters when it sits there. */
    void post(float sourceLeft, float sourceRight, float postGain, float f1Gain, float f2Gain,
              const float* f1Pan, const float* f2Pan, float& left, float& right);

    /** The knee clipper: linear to 1 − w, quadratic to 1 + w, then ±1. */
    static float knee(float z, float w, float a, float b, float c);
    /** The smooth saturating step of the drive's curve shaper, per channel state. */
    struct Shaper
    {
        float polarity = 1.0f;
        float previous = 0.0f;
        float step(float y)
        {
            constexpr float T = 0.5f;
            if (polarity * y < 0.0f)
            {
                polarity = -polarity;
                previous = -std::min(previous, T);
            }
            const float Y = polarity * y;
            const float P = previous;
            float u;
            if (Y < T && P < T)
                u = 0.5f * (P + Y);
            else if (Y < T)
                u = T - (T - Y) * (T - Y) / (2.0f * (P - Y));
            else if (P < T)
                u = T - (T - P) * (T - P) / (2.0f * (Y - P));
            else
                u = T;
            previous = Y;
            return polarity * u;
        }
    };

    // The state, public for the voice and its tests.
    int32_t family = 0; // 0 ladder, 1 Sallen, 2 SVF, 3 comb, 4 phaser, 5 bells
    int32_t sallenIndex = 0;
    float rate = 44100.0f;
    FilterModel ladder[2];
    float analogIn = 1.0f, analogOut = 1.0f;
    SynthFilter sallen1[2];
    float band[2] = {}, low[2] = {};
    float svfA = 0.0f, svfB = 0.0f, svfC = 0.0f, svfD = 2.0f, svfM = 0.0f, svfQ = 0.0f;

    struct Line
    {
        int32_t write = 0;
        float delay = 1.0f;
        float combFeedback = 0.0f;
        float coefficient = 0.0f;
        float phaserFeedback = 0.0f;
        float stageInput[8] = {};
        float stageState[8] = {};
        float feedbackSignal = 0.0f;
        float dc = 0.0f;
        float dcCoefficient = 0.0f;
        float slow = 0.0f, fast = 0.0f;
        float gain = 1.0f;
        float samples[lineLength] = {};
        void limit(float& e);
    };
    Line lines[2];
    SmoothedBiquad bell;

    int32_t kind2 = -1;
    SaturationFilter::Core hybrid[2];
    SynthFilter sallen2[2];
    float kneeDrive = 0.05f, kneeWidth = 0.8f, kneeA = 0.0f, kneeB = 0.0f, kneeC = 0.0f, kneeGain = 20.0f;
    float previousZ[2] = {};

    int32_t inputs[2][2] = {};
    int32_t tap = 2;
    bool invert = true;
    SmoothedOnePole feedbackHighPass;
    float previousTap[2] = {};

    bool drivePreFilters = true;
    float driveGain = 0.0f, driveAsymmetry = 0.0f, driveMix = 0.0f;
    float driveCoefficient = 0.0f;
    float driveState[2] = {};
    Shaper shapers[2];

    float smoothedCutoff[2] = {};
    float cutoffSmoothing[2] = {};
    float normalisedCutoff[2] = {};
    float cutoffExponent[2] = {};

    float filter1Out[2] = {}, filter2Out[2] = {}, postOut[2] = {};
};
} // namespace Duzar::Ruzave
