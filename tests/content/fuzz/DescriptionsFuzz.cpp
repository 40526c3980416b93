// Feeds arbitrary text to every description reader and asks every getter.
#include "content/ProjectTempoSyncDivisionsManagers.h"
#include "content/ReruExpansion.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/state/JsonText.h"

#include <picojson.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const Vuvazi::JsonPluginDescription description(text);
    description.getCanDo();
    description.getVuMeters();
    description.getModulatorsRate();
    description.getPitchBendRangeUp();
    description.getPitchBendRangeDown();
    description.getMidiNoteDisplayOffset();
    description.getEditorMinWidth();
    description.getEditorMinHeight();
    description.getVuMeterDbMin();
    description.getString("vstid", "");
    description.getValue("extraExpansionFolders");
    Vuvazi::PluginDescription::makeUniqueId(description.getVstId());

    Reru::ReruExpansion::ContentDescription content;
    content.setState(text);
    content.getState(false);

    Reru::ProjectTempoSyncDivisionsManagers tables;
    tables.loadFromText(text);
    for (float x : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f})
    {
        for (const auto* table : {&tables.getAllDivisions(), &tables.getDefaultDivisions()})
        {
            table->rateAt(120.0f, x);
            table->divisionToSeconds(1.0f / 120.0f, x);
            table->positionOfLabel(table->labelAt(x));
        }
    }
    picojson::value written;
    tables.writeToJson(written);
    tables.readFromJson(written);
    Reru::TempoSyncDivisionsManager own;
    // Through the product's own reader: picojson's parse throws on a number out of the range of a
    // double (8e888), which the product's reader refuses as an error instead.
    picojson::value parsed;
    std::string error;
    if (Vuvazi::parseJson(text, parsed, error)) own.readValues(parsed);
    return 0;
}
