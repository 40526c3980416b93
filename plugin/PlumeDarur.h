#pragma once

#include "plugin/EngineVstWrapper.h"

#include <string>

namespace Reru
{
/** The product: the engine on the content of the "Plume Darur" install folder, with its own host
    labels for its switch-like parameters. */
class PlumeDarur : public EngineVstWrapper
{
public:
    static constexpr const char* versionText = "1.1.5.bc040bf";
    static constexpr const char* contentFileName = "data.zodod";
    static constexpr const char* productName = "Plume Darur";
    static constexpr const char* vendorName = "Fenwright";
    /** What the plug-in declares when neither its content nor the record of its last layout can
        be read: an instrument with a stereo output, at the version of this release, under the
        unique id its content declares ("KELP"), which hosts file its saved states under. */
    static constexpr EngineParameters::Layout layoutWithoutContent{0, 2, true, 1105, 0x4B454C50};
    /** The stand-in parameters declared then: more than the content declares, so that the
        bypass the host's wrapper adds after them never takes the index of one a session names. */
    static constexpr int standInParameters = 256;
    /** The editor's size when the content cannot be read: the size of the content's own. */
    static constexpr EditorSize editorSizeWithoutContent{480, 380};

    explicit PlumeDarur(audioMasterCallback audioMaster);

    /** The install folder: "Fenwright/Plume Darur" in the Application Support folder. */
    static std::string installFolder();

    void getParameterDisplay(VstInt32 index, char* text) override;
    std::string getParameterTextForValue(VstInt32 index, float value) override;
    /** The product's own labels read back first, then the engine's display law. */
    std::optional<float> readParameterTextValue(VstInt32 index, const std::string& text) override;
    /** The content's names when it gives them, else the product's own: a host asks for them as
        soon as the instance exists, with or without content. */
    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;

private:
    /** The product's own label at `value`, or null where the content's parameter at `index` is
        known not to be a switch: a continuous control shows its own value, whatever its place in
        the list. */
    const char* productLabel(VstInt32 index, float value);
};

/** The engine's entry function: builds the product and answers its AEffect, or null. */
AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster);
} // namespace Reru
