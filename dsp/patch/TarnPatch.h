#pragma once

#include "dsp/foundation/HeldNotes.h"
#include "dsp/foundation/KeyRange.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/patch/TarnAssignment.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnHandover.h"
#include "dsp/patch/TarnNoteEvent.h"
#include "dsp/patch/TarnProcessingGuard.h"
#include "dsp/patch/io/ByteBlock.h"
#include "dsp/patch/streams/TarnSendAndOutput.h"
#include "dsp/patch/synthsupport/ModulatorParams.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class content;
class TarnStreamManager;
class TarnPatchDescriptors;
struct XmlNode;

/** The settings every part of a patch reads straight from the patch (handed over with "Tnps");
    parts rely on this exact layout. */
struct TarnPartSettings
{
    float knobs[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    int32_t knobChangeCounter = 0;
    int32_t keyswitchIndex = -1;
    float partSendsGain = 1.0f;
    float partOutputsGain = 1.0f;
    /** Parts may set the first byte; the patch reads and clears it. */
    int32_t oneShot = 0;
    float outputGain = 1.0f;
    float globalGain = 1.0f;
    float glideTime = 0.0f;
    int32_t monoMode = 0;
    int32_t glideMode = 0;
    /** First source, second source, destination and amplitude routing of each LFO. */
    int32_t lfo1[4] = {};
    int32_t lfo2[4] = {};
    float lfo1Mix = 0.0f;
    float lfo1Depth = 0.0f;
    float lfo2Mix = 0.0f;
    float lfo2Depth = 0.0f;
    float lfoPanOffset = 0.0f;
};
static_assert(sizeof(TarnPartSettings) == 116, "parts read the settings block by its layout");

/** One place of a part list: the part, whether it belongs to the list (true in every list the
    patch builds; the patch itself frees parts, see TarnPatch), and how many of the following places
    are the part's children. */
struct TarnPartSlot
{
    TarnPartEntry* entry = nullptr;
    bool ownsEntry = true;
    int32_t childCount = 0;
};
static_assert(sizeof(TarnPartSlot) == 16, "parts receive their slot with its size");

/** The parts of a patch in order, ended by a slot without an entry. Built whole on the editing
    thread and handed to the audio thread by pointer; freeing a list frees only its slots. */
struct TarnPartList
{
    explicit TarnPartList(int32_t count);
    TarnPartList(const TarnPartList&) = delete;
    TarnPartList& operator=(const TarnPartList&) = delete;

    int32_t count;
    /** Raised by every publication: a list with a higher number was built later. */
    uint64_t generation = 0;
    std::unique_ptr<TarnPartSlot[]> slots;
};

/** The library's instrument patch: an ordered list of parts created by class name, its own 129
    parameters, controller assignments onto any parameter of any part, and its state as XML.

    Two threads use it: the editing thread (state, part insertion, replacement and removal,
    names, reset) and the audio thread (process, MIDI, parameter changes). The part list is the
    only thing they share without a lock: a list changes hands only by atomic exchange, and
    whoever takes a list's pointer owns it. A part removed from the list may still be in the list
    the audio thread walks (or in a pending list it may take next), so it is freed only once the
    audio thread has taken over a list built after its removal. The part table changes hands the
    same way, and its rows are applied to the parts on the audio side. A reset from the editing
    thread holds the parts' guard: the audio side then leaves the parts alone (its block renders
    none, its messages wait for its next call) and never waits. */
class TarnPatch : public TarnPatchBase
{
public:
    static constexpr int32_t parameterCount = 129;
    static constexpr int32_t visibleParameterCount = 73;
    /** The most parts one document may create; a larger one is refused whole. */
    static constexpr int32_t maxParts = 1024;
    static constexpr int32_t knobCount = 6;

    static constexpr uint32_t commandSlot = fourCharCode("Tnpc");
    static constexpr uint32_t commandSettings = fourCharCode("Tnps");
    static constexpr uint32_t commandSolo = fourCharCode("Tnso");
    static constexpr uint32_t commandDisabled = fourCharCode("Tnzz");
    static constexpr uint32_t commandForwardD = fourCharCode("Tnsd");
    static constexpr uint32_t commandForwardR = fourCharCode("Tnsr");
    static constexpr uint32_t propertyCollectL = fourCharCode("Tnls");
    static constexpr uint32_t propertyCollectM = fourCharCode("Tnms");
    static constexpr uint32_t codeState = fourCharCode("chnk");
    static constexpr uint32_t codeStateAlt = fourCharCode("chna");
    static constexpr uint32_t codeParameters = fourCharCode("para");
    static constexpr int32_t codePartTable = 128;
    /** Asked of the parent by a document's "FactoryPatch" item: the host's two factory keyswitch
        start notes, as two 32-bit note numbers. */
    static constexpr uint32_t propertyFactoryStartNotes = fourCharCode("Tnfk");
    static constexpr int32_t parameterKeyswitchStartNote = 78;

    /** The collaborators are lent, never owned; any may be null. */
    TarnPatch(vqDSP_Parent* parent, vqStreamInfo* info, content* contentManager, TarnVoiceManager* voices,
              TarnStreamManager* streams);
    ~TarnPatch() override;

    content* getContentManager() const { return contentManager; }
    TarnStreamManager* getStreamManager() const { return streamManager; }
    ModulatorParams& getLfoParams(bool second) { return second ? lfo2 : lfo1; }
    const bool* getBypassAllEffects() const { return &bypassAllThisBlock; }
    HeldNotes* getHeldNotes() { return &heldNotes; }
    void setStereoSendIndex(int32_t index) { stereoSendIndex = index; }
    const TarnPartSettings& getPartSettings() const { return settings; }

    // ---- vqDSP -------------------------------------------------------------------------------
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    /** A child asks to change one of its own parameters: a part's request goes through
        setPartParameter so that its assignments and mute and solo are honoured. */
    void setMemberParameter(vqDSP* target, int64_t index, float value) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    /** Takes over a published part list, then runs the top-level parts in list order in place. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Frees retired lists and removed parts, resets every part, ends learning and maintains the
        content. Editing thread, also while the audio thread renders: the parts are reset only
        while no audio call is inside them (a block that meets the reset renders no part). */
    void reset() override;
    void setParameter(int64_t index, float value) override;
    float getParameter(int64_t index) const override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** Raw MIDI from the host, optionally behind the note-id prefix 0x70 (then status, two data
        bytes, id high and low 7 bits). False only when the channel filter rejects it. A message
        that meets a reset of the parts is kept and delivered at the next audio call. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;

    // ---- block rendering (note-event parts render their children through these) ---------------
    /** Renders one slot in place on buffers (channels from offset on): the part with its mute,
        solo and bypass fades; a bypassed note-event part has its children rendered in its
        place. Audio thread. */
    void processPartEntry(float* const* buffers, int64_t frames, int64_t* flags, int64_t offset,
                          const TarnPartSlot* slot);
    /** Hands a note-event record to the children of slot that receive notes: an unmuted child
        gets it, a muted note-event part passes it on to its own children. Audio thread. */
    void forwardToChildren(const TarnPartSlot* slot, const uint8_t* record);
    /** Whether message is the note-event record the patch is handing to its parts at this moment
        (a part's handleMidiMessage asks, to tell a record of the patch from raw MIDI of the same
        status byte without reading past it). Audio thread. */
    bool isDeliveringRecord(const uint8_t* message) const
    {
        return message != nullptr && message == recordInDelivery;
    }
    /** The channel count a processing flags word's layout bits stand for (2, 4, 5, 6 or 8). */
    static int32_t layoutChannels(int64_t flags);
    /** The layout bits for a channel count 1 … 8; 0 for more. */
    static int64_t layoutFlags(int32_t channels);
    /** A part finished fading to bypass since the last reset. */
    bool hasReachedBypass() const { return bypassReached; }

    // ---- MIDI ----------------------------------------------------------------------------------
    /** Passes the message on only when bus is the patch's MIDI bus; false otherwise. */
    bool handleBusMidiMessage(const uint8_t* message, int32_t bus);
    /** Sets one MPE zone and turns the other off; members 0 turns both off. */
    void setMpeZone(bool upper, int32_t members);
    void setMpeBendRange(int32_t semitones);
    bool isZoneChannel(int32_t channel) const;
    bool isMemberChannel(int32_t channel) const;
    bool isMasterChannel(int32_t channel) const;
    /** A per-note expression (subtype 0 pressure, 1 timbre) to every part. */
    void sendNoteExpression(int32_t subtype, int32_t note, int32_t noteId, float value);
    /** The last bend with the patch's bend ranges and fine pitch, to every part. */
    void sendGlobalBend(int32_t noteId);
    void sendNoteBend(int32_t note, int32_t rangeUp, int32_t rangeDown, int32_t noteId, float bend);
    /** Counts voice against its mute group and the patch's polyphony, releasing older voices
        where a limit is reached; answers the patch's voice priority. */
    int32_t voiceStarted(TarnVoice* voice, int32_t group) override;
    void voiceEnded(TarnVoice* voice) override;
    int32_t getActiveVoiceCount() const { return voiceReport[0]; }
    TarnVoice* getFirstActiveVoice() const { return activeVoices; }

    // ---- TarnPatchBase -----------------------------------------------------------------------
    int64_t findPart(const vqDSP* dsp) const override;
    float getPartParameter(int64_t part, int64_t index) const override;

    // ---- parts (index = place in the newest list; outside 0 … count − 1 answers null, 0 or
    // false) --------------------------------------------------------------------------------------
    int32_t getPartCount() const;
    const char* getPartTypeName(int32_t index) const;
    const char* getPartName(int32_t index) const;
    void setPartName(int32_t index, const char* name);
    int32_t getPartChildCount(int32_t index) const;
    /** Only when index + n stays inside the list and n is not negative. */
    void setPartChildCount(int32_t index, int32_t n);
    vqDSP* getPartDsp(int32_t index) const;
    /** The DSP of a part of the list the audio thread walks, for the parts it runs (audio thread
        only); null outside that list. */
    vqDSP* getCurrentPartDsp(int32_t index) const;
    /** The entry of a part, for inspection; null outside the list. */
    const TarnPartEntry* getPartEntry(int32_t index) const;
    /** The document of one part; the caller owns the text. */
    std::unique_ptr<char[]> getPartState(int32_t index, int64_t* size, bool keepAll);
    bool setPartState(int32_t index, const char* text, int64_t length, bool rename, bool withAssignments);
    void setPartParameterByIndex(int32_t index, int32_t parameter, float value);
    void setPartParameter(TarnPartEntry* entry, int32_t parameter, float value);
    bool setPartParametersFromXml(int32_t index, const char* text, int64_t length);
    const vqParameterDescriptor* getPartParameterDescriptor(int32_t index, int32_t parameter) const;
    bool insertPart(int32_t position, const char* text, int64_t length, bool keepAssignments);
    /** A document that does not create a part leaves the old part and its assignments alone. */
    bool replacePart(int32_t index, const char* text, int64_t length, bool keepAssignments);
    bool removePart(int32_t index);

    // ---- parameters ----------------------------------------------------------------------------
    void reapplyParameter(int32_t index) { setParameter(index, getParameter(index)); }
    void setParameterFromHost(int32_t index, float value);
    bool isSoloed() const { return values[1] >= 0.5f; }
    bool isMuted() const { return muted; }
    void updatePartSettings();
    /** Library-wide: patches created afterwards keep a part table (rows 113 … 127). */
    static void enablePartTableMode();
    static bool isPartTableModeEnabled();
    /** A row of the shared table, null outside 0 … 128. */
    static const vqParameterDescriptor* getDescriptorRow(int32_t index);
    /** The part table as kept (header and 15 floats per part), with its size in bytes. Editing
        thread. Rows 113 … 127 are applied to the parts at the start of the next block. */
    const float* getPartTable(size_t* size) const;

    // ---- state ---------------------------------------------------------------------------------
    bool setState(const char* text, int64_t length, bool parametersOnly, bool withoutAssignments);
    /** The whole patch as XML; the patch keeps the text until the next save. */
    const char* getState(int64_t* size);

    // ---- assignments ---------------------------------------------------------------------------
    /** Runs one source list with the source value x. Audio thread. */
    void applyAssignments(TarnAssignment* head, float x);
    /** Controller index (0 … 131) moved to x: binds a pending learn to it, then runs its list.
        True when the list consumed the controller (it need not reach the parts). Audio thread;
        other indexes are ignored. */
    bool handleController(int32_t index, float x);
    /** The next controller moved is bound to parameter of part (−1: the patch). Replaces a
        pending learn. Editing thread. */
    void startLearn(int32_t part, int32_t parameter, bool replace, bool removeOthers, float minimum,
                    float maximum);
    /** Whether a learn is pending; keep false discards it. Editing thread. */
    bool isLearning(bool keep);
    /** Drum pad source (0 … 15) was struck at velocity (0 … 127) while the host learns pads: the
        next reset binds the pad to the patch with that velocity as its value. Replaces a pad
        learn not yet finished; false, and nothing kept, for a pad or velocity out of range. Any
        thread. */
    bool learnDrumPad(int32_t pad, int32_t velocity);
    /** Whether a pad learn waits for the next reset. */
    bool isLearningDrumPad() const { return padLearn.load(std::memory_order_acquire) != noPadLearn; }
    /** A new assignment of source of category onto parameter of part (−1: the patch), moved in
        place of an assignment of the same source when moved is set; null when an index is out of
        range. Editing thread. */
    TarnAssignment* addAssignment(int32_t category, int32_t source, int32_t part, int32_t parameter,
                                  int32_t mode, float minimum, float maximum, TarnAssignment* moved);
    /** Unlinks and destroys a of source's list; nothing when it is not there. Editing thread. */
    void removeAssignment(int32_t category, int32_t source, TarnAssignment* a, float value);
    /** The list heads of a category with their count; null and 0 for an unknown category. */
    TarnAssignment* const* getAssignmentLists(int32_t category, int32_t* count) const;
    TarnAssignment* getAssignmentList(int32_t category, int32_t source) const;
    static TarnAssignment* nextAssignment(const TarnAssignment* a)
    {
        return a != nullptr ? a->next : nullptr;
    }
    /** Changes a's mode, moving it into or out of its target's relative list. */
    void setAssignmentMode(TarnAssignment* a, int32_t mode);
    /** Makes a the head of an empty list, else appends it; a relative one is linked. */
    void insertAssignment(TarnAssignment*& head, TarnAssignment* a);
    /** Links a relative assignment to its target's mirror and re-applies the target. */
    void linkRelative(TarnAssignment* a);
    /** Unlinks a from its target's mirror and re-applies the target without it. */
    void unlinkRelative(TarnAssignment* a);
    /** The index of dsp's parameter with that id, else 'mute' for "Mute", 'solo' for "Solo",
        else −1. */
    static int32_t getTargetIndex(const vqDSP* dsp, const char* name);
    const char* getSourceName(int32_t category, int32_t index) const;
    void setSourceName(int32_t category, int32_t index, const char* name);
    void removePartAssignments(int32_t index);

    // ---- counters the parts read -----------------------------------------------------------
    int32_t getSetupCounter() const { return setupCounter.load(std::memory_order_relaxed); }
    int32_t getSoundCounter() const { return soundCounter.load(std::memory_order_relaxed); }
    float getFadeStep() const { return fadeStep; }
    float getFinePitch() const { return finePitch; }
    int32_t getTranspose() const { return transpose; }

protected:
    /** Peak accumulators (left, right, centre) that the meters read and clear. */
    float peaks[3] = {};
    float meters[2] = {};

private:
    // Part lists.
    TarnPartList* newestList() const;
    void publish(TarnPartList* list);
    void freeRetired();
    /** Parks a part that left the newest list until the audio thread can no longer reach it. */
    void retireEntry(TarnPartEntry* entry);
    /** Frees the parked parts that no list the audio thread may walk still holds. */
    void freeRemovedEntries();
    /** The audio thread's takeover: only while no retired list waits to be freed. */
    void takeOverPending();
    static void destroyEntry(TarnPartEntry* entry);
    void fillMirrors(TarnPartEntry& entry);
    static void normaliseNesting(TarnPartList& list);
    TarnPartEntry* createEntry(const char* typeName);

    // Parameters.
    static float sharedTableDefault(int32_t index);
    void installParameterTable();
    void applyParameter(int32_t index, float x, int32_t n);
    void applyMute();
    void applyOutputGain();
    void applyLfoDepth(bool second);
    void soundChanged();
    void setupChanged();
    void buildPartTable();
    /** Keeps a table handed in or built (empty: none) for the audio thread to take over. */
    void publishPartTable(std::unique_ptr<uint8_t[]> bytes, size_t size);
    /** Audio thread, start of a block: the part-table rows set since the last block, each with
        its latest value. */
    void applyQueuedTableRows();
    void applyPartTable(int32_t row, float c);
    float relativeSum(const TarnParameterMirror& mirror) const;

    // State.
    bool readParameter(TarnPartEntry* entry, const XmlNode* item, int32_t& hint);
    /** "KeyswitchStartNote" from the parent's first (1) or second (2) factory start note. */
    void applyFactoryStartNote(int32_t which);
    void readAssignment(const XmlNode* item, TarnPartEntry* entry, bool importMode);
    void applyPartXml(const XmlNode* root, TarnPartEntry* entry, bool keepAssignments, bool withAssignments);
    void writeParameters(TarnPartEntry* entry, XmlNode* anchor, bool keepAll);
    void writeAssignments(const TarnPartEntry* entry, XmlNode* anchor);
    /** A new part from a one-part document, prepared and given the settings; null when the
        document names no class the registry knows. */
    TarnPartEntry* createPartFromXml(const char* text, int64_t length, bool keepAssignments);

    // Rendering and delivery.
    void renderBypassedChildren(float* const* buffers, int64_t frames, int64_t* flags, int64_t offset,
                                const TarnPartSlot* slot);
    /** Runs the part of slot over a copy of its input and crossfades by the entry's fade; false
        when there is no scratch space to fade in. */
    bool renderFading(float* const* buffers, int64_t frames, int64_t* flags, int64_t offset,
                      const TarnPartSlot* slot, bool rising);
    void applyAuxGain(float* const* buffers, int32_t channels, int64_t frames, int64_t offset);
    enum DeliveryRule
    {
        deliverNoteOn,
        deliverPlain,
        deliverAll
    };
    void deliver(DeliveryRule rule, const TarnNoteEvent& record);
    /** The audio thread's MIDI input once it is inside the parts' guard. */
    bool receiveMidi(const uint8_t* message);
    bool passesChannelFilter(uint8_t status) const;
    /** Keeps a message that met a reset of the parts; false when the channel filter rejects it. */
    bool holdMessage(const uint8_t* message);
    /** Delivers the messages and the tempo notice kept while the parts were held. */
    void deliverHeldEvents();
    void tellPartsTempo(int32_t flags, float unused);

    // Assignments.
    void reapplyTarget(TarnAssignment* a);
    /** Takes every relative assignment of a chain off its target's mirror (re-applying the
        target when reapply is set), so that none stays linked once the chain is freed. */
    void unlinkChain(TarnAssignment* head, bool reapply);
    void destroyAllAssignments();
    /** Binds the pending learn to controller index (audio thread); what it replaces is parked. */
    void bindLearn(int32_t index);
    /** Keeps a chain of assignments the audio thread took out of use until reset frees it. */
    void parkAssignments(TarnAssignment* head);
    /** Editing side of a finished learn: frees what was parked, clears the names of emptied lists
        and names the learned source. */
    void finishLearn();
    /** Editing side of a pad learn: the pad's DrumPad assignment onto the patch. */
    void finishPadLearn();
    void freeParkedLearn();
    TarnPartEntry* entryOfPart(int32_t part);
    void keyswitchEmptied();

    content* contentManager;
    TarnStreamManager* streamManager;

    std::atomic<TarnPartList*> current{nullptr};
    std::atomic<TarnPartList*> pending{nullptr};
    std::atomic<TarnPartList*> retired{nullptr};
    /** The list the editing thread published last, whichever of the three it is now: the one its
        next change builds on. Reading pending-else-current instead could catch the audio thread
        between its two exchanges and build on a list it is retiring. */
    std::atomic<TarnPartList*> newest{nullptr};
    uint64_t nextGeneration = 1;
    struct RemovedEntry
    {
        TarnPartEntry* entry;
        /** The first list without the part. */
        uint64_t generation;
    };
    std::vector<RemovedEntry> removedEntries;

    TarnPartEntry ownEntry;
    TarnPartSettings settings;
    std::unique_ptr<TarnPatchDescriptors> descriptors;

    bool soloActive = false;
    bool soloSeen = false;
    bool multichannel = true;
    bool prepared = false;
    bool muted = false;
    bool disabled = false;
    // Both threads raise these (part changes on the editing side, parameters on the audio side).
    std::atomic<bool> settingsChanged{false};
    std::atomic<bool> midiSetupChanged{false};
    bool sendAllCCsToParts = false;
    bool keyswitchMidiEnable = true;
    bool soloSafe = false;
    bool bypassAll = false;
    bool bypassAllThisBlock = false;
    bool bypassReached = false;
    bool partTableMode = false;

    int32_t channelFilter = 0;
    int32_t midiBus = 0;
    int32_t midiEventCounter = 0;
    int32_t lastController[3] = {-1, 0, 0};
    std::atomic<int32_t> setupCounter{0};
    std::atomic<int32_t> soundCounter{0};
    HeldNotes heldNotes;
    int32_t channelNotes[128];
    int32_t mpeLower = 0;
    int32_t mpeUpper = 0;
    int32_t mpeBendRange = 48;

    TarnAssignment* lists[sourceListCount] = {};
    std::unique_ptr<char[]> sourceNames[namedSourceCount];
    /** A learn set up on the editing thread: handed to the audio thread by exchange, whole. */
    struct LearnRequest
    {
        std::unique_ptr<TarnAssignment> assignment;
        bool replace = true;
        bool removeOthers = false;
        LearnRequest* nextParked = nullptr;
    };
    std::atomic<LearnRequest*> learnPending{nullptr};
    /** Requests the audio thread has bound, and assignments a learn replaced: freed by reset. */
    std::atomic<LearnRequest*> learnDone{nullptr};
    std::atomic<TarnAssignment*> parkedAssignments{nullptr};
    /** The learned controller + 1, 0 for none. */
    std::atomic<int32_t> learnedSource{0};
    /** A pad learn waiting for reset: the pad in the low byte, the velocity in the next bits. */
    static constexpr int32_t noPadLearn = -1;
    std::atomic<int32_t> padLearn{noPadLearn};
    /** Controllers whose list a learn emptied: their names are cleared by reset. */
    std::atomic<uint32_t> emptiedByLearn[(sourceCounts[sourceCC] + 31) / 32] = {};

    int32_t keyswitchStartNote = 36;
    TarnSendAndOutput output;

    float finePitch = 0.0f;
    float lastBend = 0.0f;
    int32_t bendUp = 2;
    int32_t bendDown = 2;
    int32_t transpose = 0;
    KeyRange keys;
    KeyRange velocities;
    ModulatorParams lfo1;
    ModulatorParams lfo2;
    ByteBlock texts[9];

    /** A part table as kept; size 0 when there is none. */
    struct PartTable
    {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    TarnHandover<PartTable> partTables;
    /** Part-table rows set and not yet applied (bit k: row 113 + k), with their latest values. */
    std::atomic<uint32_t> tableRowsPending{0};
    std::atomic<float> tableRowValues[15] = {};

    /** Keeps the parts' reset apart from the audio thread's calls into them. */
    TarnProcessingGuard partsGuard;
    /** Messages and a tempo notice that met a reset of the parts (audio thread only). */
    struct HeldMessage
    {
        uint8_t bytes[6];
    };
    static constexpr int32_t heldMessageCapacity = 256;
    HeldMessage heldMessages[heldMessageCapacity] = {};
    int32_t heldMessageCount = 0;
    int64_t heldMessagesDropped = 0;
    int32_t heldTempoFlags = 0;
    bool tempoHeld = false;
    /** The record deliver or forwardToChildren hands over at this moment. */
    const uint8_t* recordInDelivery = nullptr;

    int32_t voicePriority = 1;
    int32_t maxPolyphony = 128;
    int32_t muteGroupPoly[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    /** The active voice count and the maximum polyphony, as property 134 answers them. */
    int32_t voiceReport[2] = {};
    /** Voices the patch's parts took, newest first, linked through nextInPatch. */
    TarnVoice* activeVoices = nullptr;

    int32_t auxMode = 0;
    float auxGainTarget = 0.0f;
    float auxGainCurrent = 0.0f;
    float fadeStep = 0.0f;
    int32_t stereoSendIndex = -1;

    std::unique_ptr<char[]> savedState;
};
} // namespace Duzar::Ruzave
