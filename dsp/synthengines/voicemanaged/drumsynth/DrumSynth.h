#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/content/ContentQueue.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
class Sample;
class content;

/** One synthesised drum: an instrument ("Kick" … "Percussion") and one of its models, whose two
    preset files in the content folder switch on up to ten sound components, set their hidden rows
    and bind eight macro parameters to them. The engine turns every hidden row into its component's
    parameter block; the voices (which start the models from those blocks) take them at each hit.

    The component models are plain value types nested here and defined in the DrumSynth*.h
    headers of this folder; the parameter blocks the engine fills live in ComponentSettings
    (DrumSynthComponents.h). Files are read only by command 284 and by reset (deferred to it),
    never while rendering. One thread drives the engine. */
class DrumSynth : public ClearingVoiceManagedDSP
{
public:
    struct DrumFilter;
    struct DrumFilterSeries;
    struct WaveTableReader;
    struct DriveShaper;
    struct KneeClipper;
    struct PhaseTriple;

    struct KickParams;
    struct KickModel;
    struct Kick9Params;
    struct Kick9Model;
    struct ModalParams;
    struct ModalModel;
    struct GrainNoiseParams;
    struct GrainNoiseModel;
    struct SampleLayerParams;
    struct SampleLayerModel;
    struct ResonatorParams;
    struct ResonatorModel;

    /** The ten components' parameter blocks and envelope values (DrumSynthComponents.h). */
    struct ComponentSettings;
    /** One hit (DrumSynthVoice.h). */
    class Voice;

    /** Entries in one cycle of the shared sine-like and cubed-sine tables. */
    static constexpr int32_t tableSize = 10000;

    /** One cycle of the sine-like wave every model reads, tableSize entries plus a copy of the
        first so that an interpolating read never wraps. Built on first use, from any thread. */
    static const float* sineLikeTable();
    /** The cube of the sine-like cycle, laid out alike. */
    static const float* cubedSineTable();

    /** The symmetric curve of DriveShaper with the gain the caller keeps. */
    static float symmetricDrive(float gain, float x, float amount);

    // ---- parameter table --------------------------------------------------------------------

    enum Row : int32_t
    {
        rowModel = 0,
        rowVolume = 1,
        rowVelocity = 2,
        rowVelocity2 = 3,
        rowVelocity2Target = 4,
        rowOneShot = 5,
        rowGlideTime = 6,
        rowChromatic = 7,
        rowMacro1 = 8,
        rowInstrument = 16,
        rowKickOn = 17,
        rowModal1On = 45,
        rowGrain1On = 80,
        rowModal2On = 110,
        rowGrain2On = 145,
        rowLayer1On = 175,
        rowLayer2On = 194,
        rowLayer3On = 213,
        rowResonatorOn = 232,
        rowKick9On = 254,
        parameterCount = 282,
    };
    static constexpr int32_t visibleParameterCount = 16;
    /** The second modal and grain-noise groups repeat the first this many rows later. */
    static constexpr int32_t secondGroupOffset = 65;
    /** Sample layers 2 and 3 repeat layer 1 this many rows later, and twice that. */
    static constexpr int32_t layerOffset = 19;

    /** The components, in the order of the on flags. */
    enum Component : int32_t
    {
        kick,
        kick9,
        grain1,
        grain2,
        modal1,
        modal2,
        resonator,
        layer1,
        layer2,
        layer3,
        componentCount
    };
    /** The on-switch row of a component. */
    static int32_t onSwitchRow(Component c);

    static constexpr int32_t instrumentCount = 8;
    /** The instrument's option text ("Kick" … "Percussion"), or null outside 0 … 7. */
    static const char* instrumentName(int32_t instrument);
    /** The instrument's model list, or null outside 0 … 7. */
    static const vqParameterType* modelListType(int32_t instrument);
    /** The shared 282 rows. Rows 0, 47 and 112 are answered per instance by getParameterDescriptor. */
    static const vqParameterDescriptor* parameterTable();
    /** The type of rows 47 and 112: 30 … 1000 Hz, or 300 … 10000 Hz when tenfold. */
    static const vqParameterType* modalFrequencyType(bool tenfold);
    /** A macro row whose slot has no target: empty id and name, range 0 … 0, style 3. */
    static const vqParameterDescriptor* emptyMacroDescriptor();

    /** "Glide Time": exponential 1 … 2000 ms that reads "Off" (and no unit) below 0.001. */
    class vqParameterTypeGlide : public vqParameterTypeExp
    {
    public:
        vqParameterTypeGlide() : vqParameterTypeExp("ms", "%.0f", 1.0f, 2000.0f) {}
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    // ---- commands and properties -------------------------------------------------------------

    /** Data: the content folder as a NUL-terminated text; loads the noise content. */
    static constexpr uint32_t commandContentFolder = 284;
    /** The owner restores a stored state; the next deferred model load ends it. */
    static constexpr uint32_t commandRestoring = 285;
    /** A model change reloads its files even while restoring. */
    static constexpr uint32_t commandAlwaysReloadModel = 286;
    static constexpr uint32_t codeChunk = fourCharCode("chnk");
    static constexpr uint32_t codeChunkAlt = fourCharCode("chna");
    /** The constant the opaque chunk holds: every sound setting lives in the parameter values. */
    static constexpr int32_t chunkValue = 1089;
    /** One byte: whether descriptors or names changed since the last query (cleared by it). */
    static constexpr uint32_t propertyDescriptorsChanged = 283;
    /** 1040 + k: the name of macro slot k. */
    static constexpr uint32_t propertyMacroName = 1040;
    /** The read-out of the model's pitch parameter. */
    static constexpr uint32_t propertyPitchText = 1050;
    /** Observer kind of a changed property (index: its code). */
    static constexpr int32_t kindPropertyChanged = 8;

    // ---- macros ------------------------------------------------------------------------------

    static constexpr int32_t macroCount = 8;
    static constexpr int32_t macroTargetCapacity = 7;
    static constexpr int32_t macroNameSize = 32;

    /** The targets one macro parameter drives, with each target's range and curve. */
    struct MacroSlot
    {
        char name[macroNameSize] = {};
        int32_t targetCount = 0;
        int32_t targets[macroTargetCapacity] = {};
        float minima[macroTargetCapacity] = {};
        float maxima[macroTargetCapacity] = {};
        int32_t curves[macroTargetCapacity] = {};
    };

    /** The value curve code gives a target at macro value x: 0 linear, 1 the full range over the
        lower half, 2 over the upper half, 3 a quadratic ease-out; any other code gives 0. */
    static float macroCurve(int32_t curve, float minimum, float maximum, float x);

    // ---- content -----------------------------------------------------------------------------

    static constexpr int32_t spectrumCount = 3;
    static constexpr int32_t bandsPerSpectrum = 12;
    static constexpr int32_t bandSampleCount = spectrumCount * bandsPerSpectrum;
    static constexpr int32_t cymbalCount = 7;
    /** Frames of each band table of spectra 0, 1 and 2; the voices read this many. */
    static constexpr int32_t bandTableLengths[spectrumCount] = {88200, 45061, 56623};

    DrumSynth(vqDSP_Parent* parent, vqStreamInfo* info);
    /** Hands every content item still held to the content queue. */
    ~DrumSynth() override;

    /** 284 (content folder, size bytes of text; returns false), 285, 286, 'chnk' and 'chna'
        (accepted, data unread). */
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    /** 283, 1040 … 1047, 1050, and 'chnk' / 'chna': a new 4-byte block holding chunkValue that
        the caller frees as a byte array (delete[]). */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Drops queued notes and voices, takes the rate, re-applies every row in order and sizes the
        render cache for ten seconds. */
    bool prepare(vqStreamInfo* info) override;
    /** The deferred reset: sends a pending pitch-text notice, then performs a pending model load
        (which ends a restore). */
    void reset() override;
    /** Values are held to 0 … 1; NaN and rows outside the table change nothing. Rows 0 … 15 tell
        the observer, hidden rows do not. */
    void setParameter(int64_t index, float value) override;
    /** True for the model row, rows 2 … 4 and the macro rows. */
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** Row 0 follows the instrument, rows 47 and 112 their X10 switches, and a macro row without
        targets answers the empty-macro descriptor. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    /** Note on (0x10), note off (0x20, 0x80), controllers (0x40, 0xB0) and the engine's own chokes
        (0x70, data 1 the note counter of the hit they belong to); true for every message. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** Starts the event's voice unless a later event or a cancel superseded it. */
    void handleNoteEvent(const NoteEvent* event) override;
    /** Advances the pre-render voice by half the frames, starts queued hits, ends a finished
        recording, renders every voice and adds the declick tail. */
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    /** A quick fade: the voice stays listed until it has faded. */
    void stealVoice(TarnVoice* voice, float* declick) override;
    /** The pool hands the voice to another user: a recording it was making is cut short. */
    void freeVoice(TarnVoice* voice, float* declick) override;
    /** Renders frames of the pre-render voice, if one is active, and ends it when it has finished. */
    void advancePreRenderVoice(int32_t frames);

    /** Bytes of a pool slot that holds a drum voice; a pool with smaller slots gets no hits. */
    static size_t voiceSize();
    /** Cost of a voice that replays the render cache. */
    static constexpr int32_t playbackVoiceCost = 8;
    /** A cache cell holds a contribution times this (32768 / 1.2). */
    static constexpr float cacheScale = 27306.666f;
    /** Playback turns a cell back into a level (1.2 / 32768). */
    static constexpr float cacheUnit = 0.000036621095f;

    /** Loads the 44 noise and cymbal samples from the noise folder through the patch's content
        manager. False at the first file that does not load as 16-bit stereo audio long enough for
        its use; the samples before it stay, contentLoaded keeps its value. */
    bool loadNoiseContent();
    /** Reads the current instrument's and model's sound preset and macro file. */
    void loadModelPreset();
    /** Applies the lines of a sound preset (".ndss"): "Param i: v" sets row 17 + i when that is a
        row of the table and v > −1; other lines are skipped. */
    void applySoundPreset(const char* text, size_t size);
    /** Applies the lines of a macro file (".ndsm"): an offset on the first line, macro lines and
        a pitch line. used[k] is set for every slot an accepted macro line named; a line whose
        target is outside the table or on a macro row is skipped. */
    void applyMacroFile(const char* text, size_t size, bool* used);
    /** Sets every target of slot k from macro value x. */
    void applyMacro(int32_t slot, float x);
    /** Appends a target to slot k (the first one names the slot, cut to 31 characters), then sets
        macro row 8 + k to its stored value (useStored) or to defaultValue. A full slot, a slot
        outside 0 … 7 or a target row outside the table or on a macro row adds and sets nothing;
        the observer hears of changed descriptors in every case. */
    void addMacroTarget(int32_t slot, int32_t row, int32_t curve, const char* name, bool useStored,
                        float minimum, float maximum, float defaultValue);
    /** Rebuilds the pitch read-out of the pitch parameter. */
    void updatePitchText();
    /** The voice cost from the components that are on. */
    void updateVoiceCost();

    // ---- what the voices and tests read -------------------------------------------------------

    const ComponentSettings& getSettings() const { return *settings; }
    bool isComponentOn(Component c) const { return componentOn[c]; }
    const MacroSlot& getMacroSlot(int32_t slot) const { return macroSlots[slot]; }
    const char* getPitchText() const { return pitchText; }
    int32_t getPitchParameter() const { return pitchParameter; }
    const std::string& getContentFolder() const { return contentFolder; }
    bool isContentLoaded() const { return contentLoaded; }
    /** Why the last noise-content load failed ("<path>: missing or unreadable", ": not audio",
        ": not 16-bit stereo", ": too short"), empty after a load that succeeded. */
    const std::string& getContentError() const { return contentError; }
    bool isModelLoaded() const { return modelLoaded; }
    bool isModelReloadPending() const { return modelReloadPending; }
    bool isRestoringState() const { return restoringState; }
    int32_t getCurrentInstrument() const { return currentInstrument; }
    int32_t getCurrentModel() const { return currentModel; }
    float getSamplePeriod() const { return samplePeriod; }
    float getVolumeGain() const { return volumeGain; }
    float getVelocitySensitivity() const { return velocitySensitivity; }
    float getVelocity2Amount() const { return velocity2Amount; }
    int32_t getVelocity2Target() const { return velocity2Target; }
    bool isOneShot() const { return oneShot; }
    bool isChromatic() const { return chromatic; }
    bool isGlideOff() const { return glideOff; }
    float getGlideCoefficient() const { return glideCoefficient; }
    float getReleaseDecay() const { return releaseDecay; }
    float getFloorDecay() const { return floorDecay; }
    int32_t getCacheLength() const { return cacheLength; }
    /** The 100 Hz noise sample, null until loaded. */
    const Sample* getNoiseSample() const { return noiseSample; }
    /** Band table b of spectrum s (16-bit stereo), null until loaded or for s outside 0 … 2. */
    const int16_t* getBandTable(int32_t spectrum, int32_t band) const;
    /** The cymbal sample of a choice 0 … 6, null until loaded. */
    const Sample* getCymbalSample(int32_t choice) const;
    /** The twelve band tables of spectrum 0 … 2 (entries null until loaded), null for any other. */
    const int16_t* const* getBandTables(int32_t spectrum) const;
    /** Frames the voices read of spectrum s's tables: its stated length, or the shortest loaded
        table's frame count when that is less; 0 without tables. */
    int32_t getBandTableLength(int32_t spectrum) const;

    // ---- the render cache and the pre-render voice --------------------------------------------

    const int16_t* getCacheLeft() const { return cacheLeft.get(); }
    const int16_t* getCacheRight() const { return cacheRight.get(); }
    int32_t getCacheWritePosition() const { return cacheWritePosition; }
    bool isCacheValid() const { return cacheValid; }
    bool areParametersDirty() const { return parametersDirty; }
    bool isRecording() const { return recording; }
    bool isLiveRecording() const { return liveRecording; }
    bool isRecordingInterrupted() const { return recordingInterrupted; }
    int32_t getMonoNote() const { return monoNote; }
    int32_t getLastNoteCounter() const { return lastNoteCounter; }
    /** The pre-render voice while it finishes a recording, else null. */
    const Voice* getActivePreRenderVoice() const { return activePreRenderVoice; }

private:
    void setEngineParameter(int32_t index, float v);
    void setKickParameter(int32_t row, float v);
    void setKick9Parameter(int32_t row, float v);
    /** m: 0 or 1; row: the Modal 1 row (46 … 79). */
    void setModalParameter(int32_t m, int32_t row, float v);
    /** g: 0 or 1; row: the Grain noise 1 row (81 … 109). */
    void setGrainNoiseParameter(int32_t g, int32_t row, float v);
    /** l: 0 … 2; row: the layer 1 row (176 … 193). */
    void setSampleLayerParameter(int32_t l, int32_t row, float v);
    void setResonatorParameter(int32_t row, float v);
    void notifyDescriptorsChanged();
    void noteOn(const TarnMidiEvent& message);
    void noteOff(const TarnMidiEvent& message);
    void controllerChange(const TarnMidiEvent& message);
    void choke(uint8_t counter);
    /** Whether the observer lets a voice of cost start (kind 4). */
    bool mayStartVoice(int32_t cost);
    /** Takes a mode-0 voice out of recording: it just leaves the mode when the recording is not
        needed, is cancelled when it has not started sounding, or hands its recording to the
        pre-render voice (at handOffCost; when ask is set only if the observer allows that cost).
        False when the voice was cancelled. */
    bool stopRecording(TarnVoice& voice, bool ask, int32_t handOffCost);
    /** A Kick 9 legato line's voice, which hits and chokes leave alone. */
    bool isLegatoVoice(TarnVoice& voice);
    /** The voice a hit takes: fields a cancel or a render before its start reads are set. */
    void setUpTakenVoice(TarnVoice& voice, const TarnMidiEvent& message, int32_t mode, int32_t offset);
    bool queueHit(TarnVoice& voice, const TarnMidiEvent& message, int32_t mode, int32_t offset, float ratio);
    void sendChoke(int32_t offset);
    /** The stored value of a row under its own type, or the type its per-instance descriptor holds. */
    float rowValue(int32_t row) const;
    /** Hands every held content item to the content queue and forgets it. */
    void retireContent();
    content* findContentManager() const;

    bool restoringState = false;
    bool alwaysReloadModel = false;
    MacroSlot macroSlots[macroCount];
    std::string contentFolder;
    std::string noiseFolder;
    std::string contentError;
    SwappableDescriptorChoice<instrumentCount> modelDescriptor;
    SwappableDescriptor modal1FrequencyDescriptor;
    SwappableDescriptor modal2FrequencyDescriptor;
    bool contentLoaded = false;
    float sampleRate = 44100.0f;
    float samplePeriod = 1.0f / 44100.0f;
    bool descriptorsChanged = false;
    /** The one-byte answer of property 283. */
    uint8_t descriptorsChangedAnswer = 0;
    bool componentOn[componentCount] = {};
    float floorDecay = 1.0f;
    std::unique_ptr<ComponentSettings> settings;
    float releaseDecay = 1.0f;

    Sample* noiseSample = nullptr;
    Sample* bandSamples[bandSampleCount] = {};
    const int16_t* bandData[bandSampleCount] = {};
    Sample* cymbalSamples[cymbalCount] = {};
    const int16_t* cymbalData[cymbalCount] = {};
    ContentQueue contentQueue;

    int32_t velocity2Target = 0;
    float velocitySensitivity = 0.0f;
    float velocity2Amount = 0.0f;
    float volumeGain = 0.0f;
    bool oneShot = false;
    float glideCoefficient = 0.0f;
    bool glideOff = false;
    bool chromatic = false;
    int32_t pitchParameter = 0;
    char pitchText[64] = {};
    bool pitchTextChanged = false;
    bool modelReloadPending = false;
    int32_t currentInstrument = -1;
    int32_t currentModel = -1;
    bool forceModelReload = false;
    /** A velocity-target change is re-applying the macro slots. */
    bool reapplyingMacros = false;
    bool modelLoaded = false;

    // The render cache: sized by prepare, recorded and played back by the note handling.
    std::unique_ptr<int16_t[]> cacheLeft;
    std::unique_ptr<int16_t[]> cacheRight;
    std::unique_ptr<float[]> scratch;
    int32_t cacheWritePosition = 0;
    int32_t cacheLength = 0;
    int32_t blockSize = 0;
    bool parametersDirty = true;
    bool cacheValid = false;
    bool recordingInterrupted = false;
    bool recording = false;
    bool liveRecording = false;
    int32_t lastPitchStep = -1;
    int32_t lastVelocity = -1;
    int32_t monoNote = -1;
    uint8_t noteCounter = 0;
    uint8_t lastNoteCounter = 0;
    std::unique_ptr<Voice> preRenderVoice;
    Voice* activePreRenderVoice = nullptr;

    friend class Voice;
};
} // namespace Duzar::Ruzave
