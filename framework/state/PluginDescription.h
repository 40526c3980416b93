#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picojson
{
class value;
}

namespace Vuvazi
{
/** The product's identity and fixed configuration: what the shell answers the host and what the
    engine, the project and scripts read. Read-only once loaded; getters may be called from any
    thread. */
class PluginDescription
{
public:
    /** One VU meter the content declares. */
    struct VuMeterEntry
    {
        std::string target;
        std::string name;
        int channel = 0;
    };

    virtual ~PluginDescription();

    virtual std::vector<std::string> getCanDo() const = 0;
    virtual std::string getVstId() const = 0;
    virtual bool isSynth() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getProductName() const = 0;
    virtual std::string getVendorName() const = 0;
    virtual int getVendorVersion() const = 0;
    virtual int getPatchFormatVersion() const = 0;
    virtual int getNumInputs() const = 0;
    virtual int getNumOutputs() const = 0;
    /** "Out1" for index 0. */
    virtual std::string getOutputName(int index) const = 0;
    /** "In1" for index 0. */
    virtual std::string getInputName(int index) const = 0;
    virtual int getNumPrograms() const = 0;
    virtual bool hasMidiOut() const = 0;
    virtual int getPluginCategory() const = 0;
    virtual int getTailSize() const = 0;
    virtual int getInitialDelay() const = 0;
    virtual bool hasInputVu() const = 0;
    virtual bool hasOutputVu() const = 0;
    virtual int getVuMeterRefreshMs() const { return 50; }
    virtual int getVuMeterPeakHoldMs() const { return 1000; }
    virtual bool getVuMeterDbMode() const { return false; }
    virtual float getVuMeterDbMin() const { return -96.0f; }
    virtual float getVuMeterDbMax() const { return 0.0f; }
    virtual std::vector<VuMeterEntry> getVuMeters() const { return {}; }
    /** The control period in samples (the same as getModulatorsRate). */
    virtual int getControlRate() const = 0;
    virtual int getNumDecimators() const { return 0; }
    virtual int getEditorWidth() const = 0;
    virtual int getEditorHeight() const = 0;
    virtual int getEditorMinWidth() const = 0;
    virtual int getEditorMinHeight() const = 0;
    virtual std::string getInitialPreset() const = 0;
    virtual bool hasJavascriptSupport() const = 0;
    virtual bool useCompression() const = 0;
    virtual bool wantsPanelPresetNotifications() const = 0;
    /** "modulatorsRate", else "controlRate", else 128. */
    virtual int getModulatorsRate() const = 0;
    virtual bool getBool(const std::string& key, bool defaultValue) const = 0;
    virtual std::string getString(const std::string& key, const std::string& defaultValue) const = 0;
    /** An integer member's low 32 bits; a real or another kind counts as absent. */
    virtual int getInt(const std::string& key, int defaultValue) const = 0;
    /** The member as stored, or a shared null value. */
    virtual const picojson::value& getValue(const std::string& key) const = 0;
    /** A real member narrowed to float; an integer or another kind counts as absent. */
    virtual float getFloat(const std::string& key, float defaultValue) const = 0;
    virtual int getMidiNoteDisplayOffset() const = 0;
    virtual int getPitchBendRangeUp() const = 0;
    virtual int getPitchBendRangeDown() const = 0;
    virtual int getMaxCrossInstancesNotesCount() const = 0;
    virtual float getInputLevelScaling() const { return 1.0f; }
    virtual float getOutputLevelScaling() const { return 1.0f; }
    /** Copies the whole description object into value. */
    virtual void getJson(picojson::value& value) const = 0;
    /** Replaces the description with a copy of an object; false (nothing changed) otherwise. */
    virtual bool setJson(const picojson::value& value) = 0;

    /** The content folder when set; otherwise the machine's application data folder followed by
        the vendor name and the plug-in name. */
    std::string getContentFolder() const;
    void setContentFolder(const std::string& folder) { contentFolder = folder; }

    /** The shell's 32-bit unique id of a "vstid" text: its first four characters, the first in
        the highest byte; 0 when the text is shorter. */
    static std::int32_t makeUniqueId(const std::string& vstid);

protected:
    std::string contentFolder;
};
} // namespace Vuvazi
