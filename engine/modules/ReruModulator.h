#pragma once

#include "engine/modules/ReruPlugin.h"
#include "framework/modules/ModulationLinksModel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace picojson
{
class value;
} // namespace picojson

namespace Reru
{
/** The base of modulator modules (envelopes, LFOs, macros): control values instead of audio,
    and the descriptions of the modulation links that start at the modulator. Links are made and
    removed through requests of the engine hub that the primary instrument serves. */
class ReruModulator : public ReruPlugin
{
public:
    class ModulatorVoice;

    static constexpr std::int32_t numModulatorParameters = 7;
    static constexpr std::int32_t modAmountParameter = 3;
    static constexpr std::int32_t freezeParameter = 4;

    ReruModulator(ReruInstrument* owner, const std::string& name);
    ~ReruModulator() override;

    // Module operations.
    void start() override;
    void stop() override;
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 1; }
    std::int32_t getNumParameters() override { return numModulatorParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::optional<float> readParameterText(std::int32_t index, const std::string& text) override;
    /** The module's state plus "links", "o", "bp" and "customOutputs". */
    void writeState(picojson::value& state) override;
    /** Drops every link, reads the module's state, then keeps the stored links as pending. */
    bool readState(picojson::value& state) override;
    /** The module's cost once per control period. */
    float getInstanceCost() override;
    /** A copy made by the container, with this modulator's links recreated on it. */
    ReruPlugin* duplicate() override;
    /** Rebuilds the voices and then the links that the new voices can still carry. */
    void rebuildVoices(bool notifyAfter, bool restartVoice) override;
    void voicesRebuilt() override;
    /** With keepBypass set, also creates the links kept pending by the last state read. */
    void refreshParameterCache(bool keepBypass) override;
    void changeProcessingLevel(std::uint8_t level) override;

    // Outputs.
    virtual std::int32_t getNumModulatorOutputs() { return 1; }
    virtual std::string getDefaultOutputName(std::int32_t index) { return {}; }
    /** The output reported while the modulator has no voice. */
    virtual float getIdleOutput(std::int32_t index) { return 0.0f; }
    /** The output of the first active voice, or the idle output. */
    virtual float getModulatorOutput(std::int32_t index);
    /** True offers the modulator to its layer as main envelope when it starts. */
    virtual bool canBeMainEnvelope() { return false; }
    /** Kept for modulator types that answer it; the engine never asks. */
    virtual std::int32_t getReservedQuery() { return 64; }
    virtual bool hasCustomOutputNames() { return false; }
    /** Points every link to the old uid at the new one. */
    virtual void retargetLinks(const std::string& oldUid, const std::string& newUid);
    virtual void onEffectRoutingChanged(ReruPlugin* effect) { rebuildLinksFor(effect); }
    virtual void onModulatorRoutingChanged(ReruPlugin* modulator) { rebuildLinksFor(modulator); }

    // Links (the primary instrument calls these when it serves the hub's requests).
    /** Links output slot of this modulator to a parameter of the target module. */
    virtual void addModulationLink(ReruPlugin* target, std::int32_t parameter, std::int32_t slot);
    /** Adds a link described by a model whose source names this modulator. */
    virtual void addModulationLinkFromModel(Vuvazi::ModulationLinkModel* model);
    /** Unlinks the runtime links of the description, then erases it. */
    virtual void removeModulationLink(std::size_t index);
    /** The notice the instrument passes on for a link; reserved. */
    virtual void modulationLinkNotice(std::size_t index) {}

    /** Removes every link; ends even when no primary instrument serves the requests. */
    void removeAllModulationLinks();
    /** Replaces this modulator's links by links made from the list (which may be another's). */
    void recreateLinks(const Vuvazi::ModulationLinksModel& list);
    /** Makes the links to the module again against its current voices, or drops them when the
        module can no longer be reached voice by voice. */
    void rebuildLinksFor(ReruPlugin* module);
    /** What the target parameter of the first enabled link of the output would show for the
        output value; empty when there is none. */
    std::string formatParameterValue(std::int32_t source, float value);
    void setOutputName(std::int32_t index, const std::string& text);
    std::string getOutputName(std::int32_t index) const;
    /** The name scripts see: the custom name when set, else the default one. */
    std::string getOutputLabel(std::int32_t index);

    // Operations scripts reach.
    /** -1 when no module has the uid; otherwise requests the link and answers the link count. */
    std::int32_t createLink(std::int32_t source, const std::string& targetUid, std::int32_t parameter);
    /** Requests the removal of a removable link. */
    void removeLink(std::size_t index);
    void setLinkRange(std::size_t index, float min, float max);

    // Link properties.
    void enableLink(std::size_t index, bool enabled);
    void setLinkAmount(std::size_t index, float amount);
    void setLinkCurveAmount(std::size_t index, float amount);
    void setLinkCurve(std::size_t index, std::int32_t curve);
    void setLinkMode(std::size_t index, std::int32_t mode);
    void setLinkMin(std::size_t index, float min);
    void setLinkMax(std::size_t index, float max);

    /** Tells the list's observers its row count, on the message thread. */
    void postRowCount();
    const Vuvazi::ModulationLinksModel& getLinks() const { return linksModel; }
    Vuvazi::ModulationLinksModel& getLinks() { return linksModel; }
    bool hasPendingLinks() const { return pendingLinks != nullptr; }

    Vuvazi::ModulationLinksModel linksModel;
    std::unique_ptr<picojson::value> pendingLinks;
    std::int32_t bipolar = 0;
    std::vector<std::string> outputNames;
    std::int32_t storedValue = 0;

private:
    /** Creates the description and, where the target has one place to modulate, the runtime link. */
    template <class Complete>
    void makeLink(ReruPlugin* target, std::int32_t parameter, std::int32_t slot, Complete&& complete);
    void connectHubEvents();
    void applyPendingLinks();

    bool hubEventsConnected = false;
};
} // namespace Reru
