#pragma once

#include "dsp/foundation/KeyRange.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/synthsupport/Envelope.h"
#include "dsp/patch/synthsupport/EnvelopeParams.h"
#include "dsp/patch/synthsupport/HeldKeySet.h"
#include "dsp/patch/synthsupport/ModMatrix.h"
#include "dsp/patch/synthsupport/Modulator.h"
#include "dsp/patch/synthsupport/ModulatorParams.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class TarnSynth;

/** The per-note state every voice of a TarnSynth-derived engine starts with (in the voice slot's
    engine area); the derived engine's own fields follow it. Plain fields only: the pool zeroes
    the slot once and the next owner finds what the previous one left. */
struct TarnSynthVoice
{
    static constexpr int32_t routeCapacity = 18;

    TarnSynth* synth;
    int32_t versionSeen;
    int32_t routingVersionSeen;
    int32_t controlCountdown;
    int32_t controlPeriod;
    float controlStep;
    int32_t delaySamples;

    Modulator lfo[4];
    Envelope filterEnv;
    Envelope ampEnv;

    float leftGain, rightGain, leftStep, rightStep;
    float pitch, cutoff, resonance, gain, pan;
    float pitchBase;
    float pitchTarget, currentPitch, velocityCutoff, resonanceOffset, noteGain, panBase;

    // The part's values as of the last refresh.
    float partPitch, partCutoff, partResonance, partLevel, partPan, partEnvDepth, partKeytrack, glide;

    int32_t routeCount;
    ModOperator routes[routeCapacity];

    // Modulation source and destination cells.
    float legato, velocity, releaseVelocity, keyCell, filterEnvOut, ampEnvOut;
    float lfoOut[4];
    float zero, one, random, alternate, scratch, delay, busA, busB, lfo3RateMod, lfo4RateMod;
    float polyPressure;
};

/** The shared core of the library's subtractive part engines: zones, mono and legato note
    handling, glide, pitch, filter settings, two envelopes, four LFOs and a 16-row matrix with two
    routes from the patch, controllers and pedals, and voices borrowed from the patch's pool. A
    derived engine supplies the sound: it allocates voices in startNote, renders them, and calls
    the voice services (initVoice, refreshVoice, controlTick). */
class TarnSynth : public vqDSP, public TarnVoiceUser
{
public:
    static constexpr int32_t ownCount = 192;
    static constexpr int32_t ownVisible = 186;
    static constexpr int32_t controlPeriodSamples = 32;
    static constexpr int32_t oneShotOff = 999;

    enum Own : int32_t
    {
        pMidiMute = 0,
        pKeyLow = 1,
        pVelLow = 5,
        pMono = 9,
        pMonoMode = 10,
        pLegato = 11,
        pKeyPoly = 12,
        pMaxPoly = 13,
        pPriority = 14,
        pDelaySync = 18,
        pDelay = 19,
        pOctave = 20,
        pSemitones = 21,
        pCents = 22,
        pPitchKeytrack = 23,
        pPitchBend = 24,
        pGlideMode = 25,
        pGlideTime = 26,
        pFilterMode = 27,
        pCutoff = 28,
        pResonance = 29,
        pFilterKeytrack = 30,
        pFilterRootKey = 31,
        pFilterVelSens = 32,
        pFilterEnvDepth = 33,
        pFilterEnvInvert = 34,
        pFiltEnvOn = 35,
        pFiltEnvFirst = 36,
        pFiltSync = 57,
        pLevel = 58,
        pPan = 59,
        pAmpEnvFirst = 60,
        pAmpSync = 81,
        pRedamper = 82,
        pOverlap = 83,
        pOneShot = 84,
        pOneShotAbove = 85,
        pLfo3First = 86,
        pLfo4First = 96,
        pMatrixFirst = 106,
        pMod3Name = 186,
        pMod3Data = 187,
        pMod4Name = 188,
        pMod4Data = 189,
        pFiltEnvName = 190,
        pAmpEnvName = 191,
    };

    TarnSynth(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TarnSynth() override;

    /** The matrix parameter type of matrix index a (row × 5 + column). */
    virtual const vqParameterType* getModParameterType(int32_t a) const;
    /** A float of the voice for destination codes 19 and above; null here. */
    virtual float* getCustomModDestination(TarnSynthVoice* voice, int32_t code);
    /** Allocates, sets up and initVoice()s a voice for the event. */
    virtual void startNote(const TarnMidiEvent& event, bool glide) = 0;
    /** Forced release of one voice. */
    virtual void killVoice(TarnVoice* voice);

    // vqDSP
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void setParameter(int64_t index, float value) override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    // TarnVoiceUser: a steal forced by the part's own polyphony is a forced release.
    void stealVoice(TarnVoice* voice, float* declick) override;

    // Voice services for the derived engine.
    void initVoice(TarnVoice* voice, const TarnMidiEvent& event, bool glide);
    void refreshVoice(TarnSynthVoice* v);
    void controlTick(TarnSynthVoice* v);
    void buildVoiceRouting(TarnSynthVoice* v);
    /** A voice's TarnSynthVoice state. */
    static TarnSynthVoice* synthVoice(TarnVoice* voice) { return voice->engineState<TarnSynthVoice>(); }

    // Read access for voices, derived engines and tests.
    int32_t getVersion() const { return version; }
    int32_t getVisibleBase() const { return derivedVisible; }
    float getPartPitchOffset() const { return partPitchOffset; }
    float getCutoff() const { return cutoff; }
    float getLastNotePitch() const { return lastNotePitch; }
    const NotePriorityStack& getNoteStack() const { return noteStack; }
    ModMatrix& getMatrix() { return matrix; }
    float getSmoothedWheel() const { return smoothedWheel; }
    float getControllerValue(int32_t cc) const;
    float getOwnValue(int32_t p) const { return values[derivedVisible + p]; }
    int32_t getNoteStarts() const { return noteStarts; }

protected:
    /** Builds this instance's combined table (derived visible, own 192, derived hidden), stores
        the counts and the defaults. */
    void setParameterTable(const vqParameterDescriptor* derived, int32_t visible, int32_t total);
    /** The voice that is unlinked and handed back. */
    void endVoice(TarnVoice* voice);
    /** The samples of the part's "Delay" value x. */
    int32_t delaySamplesFor(float x) const;

    float sampleRate = 44100.0f;
    int32_t noteStarts = 0;

private:
    void applyOwn(int32_t p, float value);
    int32_t ownIndex(int32_t p, float value) const;
    void updatePitchOffset();
    void updateLevel() { levelExpression = levelSquared * expression * expression; }
    void applyCutoff();
    /** Sets every smoothed control to its target at once. */
    void snapSmoothedControls();
    void legatoVoice(TarnVoice* voice, const TarnMidiEvent& to, bool glide);
    void releaseVoice(TarnVoice* voice, bool fast, float releaseVel);
    void releaseFromPedal(TarnVoice* voice);
    void applyEnvelopeStep(Envelope& env, float* inputs, float& out);
    void stepLfo(Modulator& m, float& out, float rateMod);
    float* sourceCell(TarnSynthVoice* v, int32_t code);
    float* destinationCell(TarnSynthVoice* v, int32_t code);

    std::vector<vqParameterDescriptor> table;
    int32_t derivedVisible = 0;

    int32_t version = 0;
    float samplePeriod = 1.0f / 44100.0f;
    float cutoffBase = 0.0f;
    TarnPatch* patchObject = nullptr;
    const TarnPartSettings* settings = nullptr;
    TarnPartSettings defaultSettings;
    KeyRange keyZone, velocityZone;
    int32_t keyPoly = 0, glideMode = 0;
    bool mono = false, legato = false, midiMute = false, delaySync = false, filterEnvOn = true;
    float delayValue = 0.0f, glideCoefficient = 1.0f, partPitchOffset = 0.0f, cutoff = 0.0f, resonance = 0.0f;
    float filterKeytrack = 0.0f, filterRootOffset = 0.0f, filterVelSens = 0.0f, filterEnvDepth = 0.0f;
    float levelSquared = 0.25f, levelExpression = 0.25f, panOffset = 0.0f;
    int32_t oneShotKey = oneShotOff;
    EnvelopeParams ampParams, filterParams;
    ModulatorParams* patchLfo[2] = {nullptr, nullptr};
    ModulatorParams ownLfo1Fallback, ownLfo2Fallback;
    ModulatorParams lfo3Params, lfo4Params;
    std::unique_ptr<char[]> texts[4];
    ModMatrix matrix;
    float keytrackFactor = 0.0f, fineTune = 0.0f, pitchEventOffset = 0.0f, bendSemitones = 0.0f;
    int32_t transpose = 0;
    bool pitchBendOn = true;
    float smoothCutoff = 0.0f, smoothEnvDepth = 0.0f, smoothLevel = 0.0f, smoothPan = 0.0f;
    float smoothedWheel = 0.0f, smoothedPressure = 0.0f;
    bool smoothing = false;
    float lastNotePitch = 0.0f;
    float wheel = 0.0f, breath = 0.0f, cc3 = 0.0f, foot = 0.0f, expression = 1.0f, sustainValue = 0.0f;
    float softPedal = 0.0f, pressure = 0.0f, bendValue = 0.0f;
    bool sustainOn = false, sostenutoOn = false;
    HeldKeySet sostenutoKeys;
    NotePriorityStack noteStack;
    int32_t alternateSign = 1;
};
} // namespace Duzar::Ruzave
