#pragma once

#include "framework/state/PluginDescription.h"
#include "framework/state/Serializable.h"

#include <picojson.h>

namespace Vuvazi
{
/** A plug-in description answered from one JSON object. Getters never convert between JSON
    kinds: a member of another kind than the getter reads counts as absent. */
class JsonPluginDescription : public PluginDescription, public Serializable
{
public:
    JsonPluginDescription();
    /** Reads the text as the description (a refused text leaves the empty object). */
    explicit JsonPluginDescription(const std::string& text);
    ~JsonPluginDescription() override;

    std::vector<std::string> getCanDo() const override;
    std::string getVstId() const override;
    bool isSynth() const override;
    std::string getName() const override;
    std::string getProductName() const override;
    std::string getVendorName() const override;
    int getVendorVersion() const override;
    int getPatchFormatVersion() const override;
    int getNumInputs() const override;
    int getNumOutputs() const override;
    std::string getOutputName(int index) const override;
    std::string getInputName(int index) const override;
    int getNumPrograms() const override;
    bool hasMidiOut() const override;
    int getPluginCategory() const override;
    int getTailSize() const override;
    int getInitialDelay() const override;
    bool hasInputVu() const override;
    bool hasOutputVu() const override;
    int getVuMeterRefreshMs() const override;
    int getVuMeterPeakHoldMs() const override;
    bool getVuMeterDbMode() const override;
    float getVuMeterDbMin() const override;
    float getVuMeterDbMax() const override;
    std::vector<VuMeterEntry> getVuMeters() const override;
    int getControlRate() const override;
    int getNumDecimators() const override;
    int getEditorWidth() const override;
    int getEditorHeight() const override;
    int getEditorMinWidth() const override;
    int getEditorMinHeight() const override;
    std::string getInitialPreset() const override;
    bool hasJavascriptSupport() const override;
    bool useCompression() const override;
    bool wantsPanelPresetNotifications() const override;
    int getModulatorsRate() const override;
    bool getBool(const std::string& key, bool defaultValue) const override;
    std::string getString(const std::string& key, const std::string& defaultValue) const override;
    int getInt(const std::string& key, int defaultValue) const override;
    const picojson::value& getValue(const std::string& key) const override;
    float getFloat(const std::string& key, float defaultValue) const override;
    int getMidiNoteDisplayOffset() const override;
    int getPitchBendRangeUp() const override;
    int getPitchBendRangeDown() const override;
    int getMaxCrossInstancesNotesCount() const override;
    float getInputLevelScaling() const override;
    float getOutputLevelScaling() const override;
    void getJson(picojson::value& value) const override;
    bool setJson(const picojson::value& value) override;

    void writeToJson(picojson::value& value) override;
    bool readFromJson(picojson::value& value) override;

    /** The value every absent member answers as; one per process. */
    static const picojson::value& nullValue();

protected:
    /** Whether the member exists and is a JSON integer; out gets its low 32 bits. */
    bool findInt(const std::string& key, int& out) const;

    picojson::value description;
};
} // namespace Vuvazi
