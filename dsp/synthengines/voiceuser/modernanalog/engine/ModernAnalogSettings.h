#pragma once

#include "dsp/patch/synthsupport/EnvelopeParams.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/StepModulator.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One oscillator's settings as its parameters set them. */
struct ModernAnalogOscillatorSettings
{
    float pitchRatio = 1.0f;
    float semitones = 0.0f;
    float fineRatio = 1.0f;
    float pitchTrack = 1.0f;
    int32_t shape = 0;
    bool phaseCapable = true;
    /** 0 … 1, or −1 for a random start. */
    float startPhase = 0.0f;
    float shapeParameters[6] = {};
    // Oscillator 2 only.
    bool sync = false;
    float softSync = 0.0f;
    bool fmOn = false;
    float fm = 0.0f;
    bool fmExponential = false;
    float fmOffset = 0.0f;
};

/** One filter's settings; the fields a filter does not have stay at their defaults. */
struct ModernAnalogFilterSettings
{
    int32_t input = 0;
    int32_t mode = 0;
    bool sallen = false;
    float cutoff = 1.0f;
    float resonance = 0.0f;
    float svfMode = 0.0f;
    float svfBandPass = 0.0f;
    float envAmount = 0.0f;
    bool envInvert = false;
    int32_t envIndex = 0;
    float keyTrack = 0.0f;
    float velocity = 0.0f;
    float initClick = 0.0f;
    float analogA = 1.0f;
    float analogB = 1.0f;
    float bellQ = 1.0f;
    float bellGain = 2.0f;
    bool bellInverted = false;
    float distAmount = 0.0f;
    float distDrive = 0.05f;
    int32_t distCurves = 5;
    float distConstant = 0.8f;
    float outputGain = 0.49f;
};

/** What the modern analogue engine's parameters compute, read by its voices. Plain values, written
    only by the engine's parameter handling. */
struct ModernAnalogSettings
{
    float macros[4] = {};
    ModernAnalogOscillatorSettings osc[2];

    // Mixer.
    float osc1Gain = 0.0f, sub1Gain = 0.0f, ringGain = 0.0f, noiseGain = 0.0f, osc2Gain = 0.0f,
          sub2Gain = 0.0f;
    float feedbackGain = 0.0f;
    float osc1Pan = 0.5f, sub1Pan = 0.5f, ringPan = 0.5f, noisePan = 0.5f, osc2Pan = 0.5f, sub2Pan = 0.5f;
    float feedbackPan = 0.5f;
    bool wide1 = false, ringWide = false, wide2 = false, noiseStereo = false, feedbackInvert = true;
    float subLowPass[2] = {20000.0f, 20000.0f};
    int32_t subShape[2] = {};
    float ringLowPass = 20000.0f;
    int32_t noiseColour = 2;
    int32_t feedbackTap = 2;
    float feedbackHighPass = 0.0f;

    ModernAnalogFilterSettings filter[2];

    // Output stage.
    float filter1PostGain = 0.0f, filter1Pan = 0.5f, filter2PostGain = 0.0f, filter2Pan = 0.5f;
    int32_t postSource = 0;
    float postGain = 0.0f;
    float veloToAmp = 0.0f;
    float masterGain = 0.0f;
    float driveGain = 0.0f, driveAsymmetry = 0.0f, driveMix = 0.0f;
    /** Set while "MixerDrivePost" is off: the drive runs before the filters. */
    bool drivePre = true;

    // Envelopes: the raw times each voice writes into the shared blocks at its start (the attacks
    // after its start rows); its decay, release and delay rows move its own envelopes from them.
    float envAttack[3] = {}, envDecay[3] = {}, envRelease[3] = {};
    float env1Delay = 0.0f, env3Delay = 0.0f;
    EnvelopeParams envelopes[3];

    // Slope and spike envelopes.
    float slopeInitLevel = 0.0f;
    float slopeAttackMs = 0.1f;
    float slope1Time = 100.0f, slope2Time = 20.0f;
    int32_t slope1Direction = 0, slope2Direction = 0;
    int32_t spikeMode = 0;
    float spikeTime = 1.0f;

    StepModulatorParams stepModulators[2];
    TimeSyncLfoParams randoms[2];
    bool randomGlobal[2] = {};
    NoteSyncLfoParams lfo1, lfo2, vibrato;

    // Voice handling.
    bool mono = false;
    bool retrigger = false;
    int32_t glideMode = 0;
    float glideTime = 0.0f;
    float glideRate = 1.0f;
    float glideCoefficient = 1.0f;
    int32_t glideShape = 0;
    float glideMax = 1089.0f;
    bool glideRateMode = false;
    float globalPitchShift = 0.0f;
    int32_t oversampling = 4;
    bool unison = false;
    int32_t unisonVoices = 11;
    float unisonDetune = 0.0f, unisonSpread = 0.0f, unisonDelay = 0.0f, unisonRandomDelay = 0.0f;
    bool autoRandomPhase = true;

    // MPE.
    bool mpeOn = false;
    bool mpeUpper = false;
    int32_t mpeChannels = 15;
};
} // namespace Duzar::Ruzave
