#pragma once

#include "engine/effects/RoutingSupport.h"
#include "engine/effects/VoiceTapPoints.h"
#include "engine/modules/NamedSignalRegistry.h"
#include "engine/modules/ReruEffect.h"

#include <picojson.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Vuvazi
{
class IVoice;
class IVoiceManager;
} // namespace Vuvazi

namespace Reru
{
/** Where a named input reads: the uid of the source module (empty: none) and the index of the tap
    point in the source voice. */
struct SourceRecord
{
    std::string sourcePlugin;
    std::int64_t sourceTap = 0;

    bool operator==(const SourceRecord&) const = default;
};

/** Adds "sourcePlugin" and "sourceTap". */
void writeSourceRecord(picojson::object& object, const SourceRecord& record);
/** Takes each key that is present with the right kind; the others give the empty uid and tap 0. */
SourceRecord readSourceRecord(const picojson::object& object);

/** What the audio thread reads of the source records: the module each one names (found on the
    message thread, null when none) and its tap index. */
struct ResolvedSources
{
    static constexpr int capacity = 8;
    std::array<ReruPlugin*, capacity> modules{};
    std::array<std::int64_t, capacity> taps{};
};

/** The base of the modules that read named outputs (named input, input mixer): source records by
    uid, kept on the message thread, and their modules published for the audio thread, which
    finds the source voice of each note there. The records follow renames and removals; a source
    module that goes away is let go of before it goes. */
class NamedSourceReader : public ReruEffect, public NamedSignalRegistry::Listener
{
public:
    /** A voice's hold on one source: the module and manager it was found in, and the tap points of
        the source voice taken. Valid while the same module and manager are there. */
    struct SourceLink
    {
        ReruPlugin* source = nullptr;
        Vuvazi::IVoiceManager* manager = nullptr;
        VoiceTapPoints* tapPoints = nullptr;
    };

    /** A voice that resolves its sources at its first render after a note start or a change. */
    class ReaderVoice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;

        std::atomic<bool> needsResolve{true};

    protected:
        float dryWetValue() const;
    };

    NamedSourceReader(ReruInstrument* owner, const std::string& uid, int slots);
    ~NamedSourceReader() override;

    void start() override;
    void setParentInstrument(ReruInstrument* instrument) override;

    const SourceRecord& getRecord(int slot) const;
    int getNumRecords() const { return static_cast<int>(records.size()); }
    /** The module the record of the slot is linked to (message thread). */
    ReruPlugin* getLinkedModule(int slot) const;

    void endpointArrived(ReruPlugin* endpoint) override;
    void endpointLeaving(ReruPlugin* endpoint) override;

    /** The tap points of the source voice that belongs to the asking voice's note: at level 0 the
        last active voice under the same top-level owner, otherwise the last active voice. */
    static VoiceTapPoints* findTapPoints(ReruPlugin& source, Vuvazi::IVoiceManager* manager,
                                         const Vuvazi::IVoice* asking);

    /** Under the source's voice-manager use count, calls read with the tap of the slot (an empty
        view when there is none), resolving the link again first when asked to, when the source
        changed or when its voices were rebuilt. */
    template <class F>
    static void withTap(const ResolvedSources& sources, int slot, SourceLink& link, bool resolve,
                        const Vuvazi::IVoice* asking, F&& read)
    {
        ReruPlugin* source = sources.modules[static_cast<std::size_t>(slot)];
        if (source == nullptr)
        {
            link = SourceLink();
            read(VoiceTapPoints::TapView());
            return;
        }
        Vuvazi::InternalSynth::VoiceManagerUse use(*source);
        if (resolve || link.source != source || link.manager != use.manager)
            link = SourceLink{source, use.manager, findTapPoints(*source, use.manager, asking)};
        read(link.tapPoints != nullptr ? link.tapPoints->read(sources.taps[static_cast<std::size_t>(slot)])
                                       : VoiceTapPoints::TapView());
    }

    PublishedSnapshot<ResolvedSources> resolved;

protected:
    /** Sets the slot's record, links it, publishes; marks the voices when asked to. */
    void setRecord(int slot, const SourceRecord& record, bool markVoices);
    /** Empties every record, then links and publishes the given ones (state reading: no marks). */
    void replaceRecords(const std::vector<SourceRecord>& given);
    /** Every active voice resolves again at its next render. */
    void markActiveVoices();
    void publish();

private:
    ReruPlugin* findEndpoint(const std::string& uid) const;
    void joinRegistry(ModuleOwner* owner);
    void onModuleUidChanged(const std::string& oldUid, const std::string& newUid);
    void onModuleRemoved(const std::string& uid);
    void onEffectProcessingLevelChanged(ReruEffect* effect);

    std::vector<SourceRecord> records;
    std::vector<ReruPlugin*> linked;
    NamedSignalRegistry* registry = nullptr;
};

/** "NamedIn": replaces (or mixes by "Dry/Wet") the signal at its place with the tapped signal of a
    named output, or writes that mix to a pair of the instrument's output channels. */
class NamedInputEffect : public NamedSourceReader
{
public:
    class Voice : public ReaderVoice
    {
    public:
        using ReaderVoice::ReaderVoice;
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void detachOwner() override;

        SourceLink link;
    };

    NamedInputEffect(ReruInstrument* owner, const std::string& uid);

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;

    /** The source module by uid, tap 0; the active voices resolve again. */
    void setSource(const std::string& uid) { setSource(uid, 0); }
    void setSource(const std::string& uid, std::int64_t tap);
    const std::string& getSource() const { return getRecord(0).sourcePlugin; }
    std::int64_t getSourceTap() const { return getRecord(0).sourceTap; }
    /** The left channel of the instrument output pair written instead of the own output; -1: own. */
    void setPhysOut(std::int64_t index) { physOut.store(index); }
    std::int64_t getPhysOut() const { return physOut.load(); }

    /** Adds "sourcePlugin", "sourceTap" and "physOut". */
    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    void writeRoutingState(picojson::object& state) const;
    /** Reads "physOut" (missing: -1) and the source record; running voices keep their link. */
    bool readRoutingState(const picojson::object& state);

private:
    std::atomic<std::int64_t> physOut{-1};
};
} // namespace Reru
