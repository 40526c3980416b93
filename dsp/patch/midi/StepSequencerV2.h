#pragma once

#include "dsp/foundation/HeldNotes.h"
#include "dsp/patch/TarnNoteEvent.h"
#include "dsp/patch/midi/TarnMidiPart.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
/** One step of the pattern. */
struct SeqStep
{
    static constexpr int32_t noteOff = -25;

    int32_t on = 0;
    /** Tied to the next step: its notes are held over and equal notes are not retriggered. */
    int32_t join = 0;
    /** Semitones from the base note, −24 … 24; notes 1 … 3 may be noteOff. */
    int32_t notes[4] = {0, noteOff, noteOff, noteOff};
    int32_t velocity = 63;
    /** 0 as written, 1 and 2 randomised. */
    int32_t noteMode = 0;
    float ctrl1 = 0.5f;
    float ctrl2 = 0.5f;
    /** Added to the global gate, −1 … 1. */
    float gate = 0.0f;
};

struct StepSequencerPresetCache;

/** A step sequencer in front of the parts below it: up to 16 steps of up to four notes each,
    played from held keys or a Play switch on its own clock or the host's, with swing, scale
    correction and recording from the keyboard. Besides MIDI to its children it drives the
    patch's part 1 with gate, note, velocity and control-lane commands when that part answers
    "acct". Its pattern and settings are its 229 parameters; presets are text files of lines
    "Param n: value" (n = parameter index − 23), read on the editing side into a cache that a
    preset selection applies. */
class StepSequencerV2 : public TarnMidiPart
{
public:
    static constexpr int32_t parameterCount = 229;
    static constexpr int32_t stepCount = 16;

    // Parameter indices.
    static constexpr int32_t paramOn = 0;
    static constexpr int32_t paramNotesOn = 1;
    static constexpr int32_t paramCtrl1On = 2;
    static constexpr int32_t paramCtrl2On = 3;
    static constexpr int32_t paramGrid = 4;
    static constexpr int32_t paramGate = 5;
    static constexpr int32_t paramSwing = 6;
    static constexpr int32_t paramSyncMode = 7;
    static constexpr int32_t paramVeloMode = 8;
    static constexpr int32_t paramLoop = 9;
    static constexpr int32_t paramRestartKey = 10;
    static constexpr int32_t paramScaleCorrection = 11;
    static constexpr int32_t paramScale = 12;
    static constexpr int32_t paramRoot = 13;
    static constexpr int32_t paramCtrl1Smooth = 14;
    static constexpr int32_t paramCtrl2Smooth = 15;
    static constexpr int32_t paramPlay = 16;
    static constexpr int32_t paramRecord = 17;
    static constexpr int32_t paramEraseKey = 18;
    static constexpr int32_t paramAutoJoin = 19;
    static constexpr int32_t paramClick = 20;
    static constexpr int32_t paramClickVolume = 21;
    static constexpr int32_t paramModWheel = 22;
    static constexpr int32_t paramPolyphony = 23;
    static constexpr int32_t paramNumSteps = 24;
    static constexpr int32_t paramStepOn = 25;
    static constexpr int32_t paramNoteA = 41;
    static constexpr int32_t paramNoteB = 57;
    static constexpr int32_t paramNoteC = 73;
    static constexpr int32_t paramNoteD = 89;
    static constexpr int32_t paramVelocity = 105;
    static constexpr int32_t paramJoin = 121;
    static constexpr int32_t paramCtrl1 = 137;
    static constexpr int32_t paramCtrl2 = 153;
    static constexpr int32_t paramNoteMode = 169;
    static constexpr int32_t paramNoteGate = 185;
    static constexpr int32_t paramPreset = 201;
    static constexpr int32_t paramSaveToFactory = 202;
    /** The first and last parameter a preset file holds (and whose edit selects "Custom"). */
    static constexpr int32_t firstPresetParameter = 23;
    static constexpr int32_t lastPresetParameter = 200;
    /** Options of the preset selector: "Custom", eight factory and eight user slots. */
    static constexpr int32_t presetOptionCount = 17;

    // Grid and sync options.
    static constexpr int32_t gridNoteOn = 15;
    static constexpr int32_t syncOffRetrigger = 1;
    static constexpr int32_t polyMono = 0;
    static constexpr int32_t polySequence = 1;
    static constexpr int32_t polyPlay = 2;

    // Commands and properties.
    static constexpr uint32_t commandPresetFolder = 1000;
    static constexpr uint32_t commandSavePreset = 1001;
    static constexpr uint32_t commandClearGroup = 1002;
    static constexpr uint32_t commandPresetSubfolder = 1003;
    static constexpr uint32_t commandBeginRestore = fourCharCode("prpr");
    static constexpr uint32_t commandEndRestore = fourCharCode("uprp");
    static constexpr uint32_t propertyCurrentStep = 1101;
    static constexpr uint32_t propertyControlTarget = fourCharCode("acct");

    // Commands to the control target.
    static constexpr uint32_t targetSmooth1 = fourCharCode("SC1s");
    static constexpr uint32_t targetSmooth2 = fourCharCode("SC2s");
    static constexpr uint32_t targetCtrl1 = fourCharCode("SqC1");
    static constexpr uint32_t targetCtrl2 = fourCharCode("SqC2");
    static constexpr uint32_t targetGate = fourCharCode("SqGt");
    static constexpr uint32_t targetNote = fourCharCode("SqNt");
    static constexpr uint32_t targetVelocity = fourCharCode("SqVl");
    static constexpr uint32_t targetLegato = fourCharCode("SqLg");
    static constexpr uint32_t targetClick = fourCharCode("Clck");

    /** samplesToEvent while nothing is due. */
    static constexpr int32_t idleSamples = 99999999;

    StepSequencerV2(vqDSP_Parent* parent, vqStreamInfo* info);
    ~StepSequencerV2() override;

    /** 1000 preset folder (text), 1001 save to slot 0 … 7, 1002 clear a group of lanes (int64),
        1003 preset subfolder (a plain name), "prpr"/"uprp" bracket a state restore; the rest
        goes to the MIDI part. Editing side only, like prepare. */
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    /** 1101: the step shown as playing, −1 while stopped (unless the grid is "Note-On"). */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Reads the preset files, stops, and re-applies every parameter. Editing side. */
    bool prepare(vqStreamInfo* info) override;
    /** Flag 4 the host plays, flag 2 it stopped; a position jump (value) above a quarter beat
        stops a sequence started by Play or Record. */
    void tempoChanged(int32_t flags, float value) override;
    /** Renders the children in segments cut at the sequencer's events. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** Finds the control target (the patch's part 1 when it answers "acct") when none is known. */
    void reset() override;
    /** Values outside 0 … 1 are limited to it. An edit of a pattern parameter selects "Custom"
        first, except during a preset load or a state restore; selecting a preset applies the
        cached file. */
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override;

    bool isPlaying() const { return playState == 1; }
    float getPlayPosition() const { return float(ownPosition); }

    const SeqStep& getStep(int32_t index) const { return steps[index & 15]; }
    int32_t getCurrentStep() const { return currentStep; }
    int32_t getPlayState() const { return playState; }
    vqDSP* getControlTarget() const { return controlTarget.load(std::memory_order_acquire); }
    /** The path of a preset's file ("A" … "H", "User A" … "User H"); empty without a folder. */
    std::string presetPath(const char* name) const;
    /** Scale correction of a MIDI note with the current settings. */
    int32_t correctToScale(int32_t note) const;
    /** The same for any scale (0 … 11) and root (0 … 11, 0 = A). */
    static int32_t correctToScale(int32_t note, int32_t scale, int32_t root);

private:
    // Parameters and presets (StepSequencerV2.cpp).
    void applyParameter(int32_t index, float x);
    void sendSmoothing();
    /** dsp when it is a part that takes the sequencer's commands, else null. */
    vqDSP* answeringTarget(vqDSP* dsp);
    void refreshPresetCache();
    const StepSequencerPresetCache* takeOverPresetCache();
    void applyPreset(int32_t option);
    bool savePreset(int32_t slot);
    void clearGroup(int64_t group);

    // Playback (StepSequencerPlayback.cpp).
    double clockPosition() const;
    int32_t samplesToNextEvent(bool first);
    void syncedStart();
    void unsyncedStart();
    void handleSequencerEvent();
    void playStep();
    void endGate(bool force);
    void stop();
    void recordKey(bool on, int32_t key, int32_t velocity);
    /** True when the erase key cleared the step instead. */
    bool writeRecordedStep(int32_t c);
    void writeModWheel(int32_t c);
    void writeRecordedKeyModWheel(int32_t s);
    void orderChord(int32_t step);
    void matchJoinedChords(int32_t p);
    int32_t previousStep(int32_t c) const { return c == 0 ? numSteps - 1 : c - 1; }
    int32_t stepVelocity(const SeqStep& step) const;
    int32_t applyNoteMode(int32_t offset, int32_t mode) const;
    void endSoundingNotes();
    void sendNoteOn(int32_t key, int32_t velocity);
    void sendNoteOff(int32_t key, bool evenWithNotesOff = false);
    void sendAllNotesOff();
    void sendTarget(uint32_t code, float value);
    void sendLegato(bool legato);
    void sendStepControls();

    SeqStep steps[stepCount];
    NotePriorityStack priorityStack;
    HeldNotes_withSustain heldKeys;
    HeldNotes soundingNotes;
    HeldNotes recordNotes;
    /** Set on the editing side by reset and on the audio side when the patch's list changes. */
    std::atomic<vqDSP*> controlTarget{nullptr};

    bool seqOn = false;
    bool notesOn = true;
    bool ctrl1On = true;
    bool ctrl2On = true;
    int32_t syncMode = 0;
    int32_t latchedSyncMode = 0;
    int32_t veloMode = 0;
    float syncLength = 0.25f;
    double ownPosition = 0.0;
    bool hostPlaying = false;
    int32_t currentStep = 0;
    int32_t shownStep = 0;
    float stepLength = 0.25f;
    bool noteOnGrid = false;
    float samplesPerBeat = 0.0f;
    float beatsPerSample = 0.0f;
    int32_t playState = 0;
    int32_t baseNote = 48;
    int32_t baseVelocity = 100;
    float gateLength = 0.5f;
    float swing = 0.0f;
    float appliedSwing = 0.0f;
    int32_t numSteps = 16;
    int32_t samplesToEvent = idleSamples;
    int32_t polyMode = polyMono;

    // The patch's full records: a child may read past the library message's 20 bytes.
    TarnNoteEvent noteOnMessage;
    TarnNoteEvent noteOffMessage;
    TarnNoteEvent allNotesOffMessage;

    bool sustainDown = false;
    bool inGate = false;
    int32_t soundingNote = -1;
    bool notesSent = false;
    int32_t transposeDelta = 0;
    float commandValue = 0.0f;
    uint8_t legatoFlag = 0;
    /** Set by the audio thread when the patch rebuilt its list, cleared by reset on the editing
        thread; the target it stores before setting it is seen by the reset that clears it. */
    std::atomic<bool> needsTargetLookup{true};
    bool restartRequested = false;
    bool presetChanged = false;
    bool loop = true;
    int32_t restartKey = 24;
    bool restartPending = false;
    bool scaleCorrection = false;
    int32_t root = 0;
    int32_t scale = 0;
    float ctrl1Smooth = 1000.0f;
    float ctrl2Smooth = 1000.0f;
    bool record = false;
    bool recordActive = false;
    bool play = false;
    bool playActive = false;
    int32_t eraseKey = -12;
    bool eraseHeld = false;
    int32_t referenceNote = 48;
    int32_t referenceVelocity = 100;
    float recordedVelocity = 1.0f;
    bool autoJoin = true;
    int32_t recordStep = 0;
    bool click = false;
    /** The "Clck" payload: accent, then volume. */
    float clickPayload[2] = {0.0f, 0.5f};
    int32_t modWheelLane = 0;
    float modWheelValue = 0.5f;
    int32_t modWheelStepsLeft = 0;
    int32_t modWheelLastStep = -1;
    bool firstWheelMove = true;
    bool loadingPreset = false;
    bool saveToFactory = false;
    int32_t currentStepAnswer = -1;
    int32_t lastStepNote = 0;
    /** The velocity of the note the current step started, 0 when it started none. */
    int32_t stepStartVelocity = 0;

    // Editing side only.
    std::string presetFolder;
    std::string presetSubfolder;

    // The cache of the preset files: built on the editing side and handed over by exchange, as
    // the patch hands over its part lists; a cache the applying side gave up waits in
    // retiredCache until the editing side frees it.
    std::unique_ptr<StepSequencerPresetCache> activeCache;
    std::atomic<StepSequencerPresetCache*> incomingCache{nullptr};
    std::atomic<StepSequencerPresetCache*> retiredCache{nullptr};
};
} // namespace Duzar::Ruzave
