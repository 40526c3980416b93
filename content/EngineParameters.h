#pragma once

#include "framework/state/ParametersDescription.h"

#include <picojson.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Vuvazi
{
/** A host parameter list held as entries by host index, with the host properties of each. */
class VelmorParametersDescription : public ParametersDescription
{
public:
    struct Entry
    {
        std::string name;
        std::string shortName;
        bool automatable = true;
        std::set<int> kinds;
        std::int32_t minInteger = 0;
        std::int32_t maxInteger = 100;
        float stepFloat = 0.01f;
        float smallStepFloat = 0.001f;
        float largeStepFloat = 0.1f;
        std::int32_t stepInteger = 1;
        std::int32_t largeStepInteger = 2;
        std::int16_t displayIndex = 0;
        bool hasDisplayIndex = false;
    };

    int count() override { return static_cast<int>(entries.size()); }
    std::string name(int index) override;
    bool isAutomatable(int index) override;
    bool hasKind(int index, int kind) override;

    /** The entry at index, or null. */
    const Entry* entry(int index) const;

protected:
    std::map<std::int32_t, Entry> entries;
};
} // namespace Vuvazi

namespace Reru
{
/** The host-facing keys of "parameters.json" in a content file or folder, read once when the
    engine is created. Failures show a "Velmor Engine" alert and leave the list empty. */
class EngineParameters : public Vuvazi::VelmorParametersDescription
{
public:
    explicit EngineParameters(const std::string& path);

    /** The host's view of a content: its bus layout and its parameter list, as a record file
        keeps it for the times the content cannot be read. */
    struct Layout
    {
        int numInputs = 0;
        int numOutputs = 0;
        bool synth = false;
        /** The version the content declared, 0 when unknown. */
        std::int32_t vendorVersion = 0;
        /** The unique id the content declared ("vstid"), 0 when unknown: a host files the saved
            states under it, so it must not change while the content is missing. */
        std::int32_t uniqueId = 0;
    };

    /** Writes the list read from the content and the layout to the record file at recordPath,
        unless it holds them already. Failures are silent: the record is a convenience. */
    void saveLayoutRecord(const std::string& recordPath, const Layout& layout) const;
    /** Replaces an empty list with the one of the record file at recordPath and gives its layout;
        false, changing nothing, when there is no such record or the list is not empty. A host
        then keeps its parameters and buses while the content is missing, so that its automation
        lanes keep their targets. */
    bool loadLayoutRecord(const std::string& recordPath, Layout& layout);
    /** Fills an empty list with count stand-ins ("Parameter 1", ...), automatable and reaching
        nothing, for when neither the content nor a record says what it declares: the host's
        parameter at each index keeps its identity (JUCE's VST3 wrapper derives a parameter's
        ID from its index), and the bypass the wrapper adds after the list stays clear of every
        index a content parameter takes. */
    void declareStandIns(int count);

private:
    void readEntries(const picojson::value& root);

    /** The entry array as read from "parameters.json", as JSON text; empty when none was read. */
    std::string entriesText;
};
} // namespace Reru
