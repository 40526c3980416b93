#pragma once

#include "engine/modules/ReruPlugin.h"

namespace Reru
{
/** The settings of every adapter module: whether the wrapped effect is cleared (re-prepared)
    when the host transport stops ("clearOnTransportStop") or starts ("clearOnTransportStart").
    Both are off unless a state turns them on. */
class ReruTarnSettings : public ReruPlugin::Settings
{
public:
    /** Writes both flags as JSON booleans into an object. */
    void writeToJson(picojson::value& value) override;
    /** Clears both flags, then takes each key present with a boolean; always true. */
    bool readFromJson(picojson::value& value) override;
    void resetToDefaults() override;

    bool clearOnTransportStop = false;
    bool clearOnTransportStart = false;
};
} // namespace Reru
