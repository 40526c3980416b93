#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/TextEditVectorBox.h"

namespace Reru
{
/** Shows the host's tempo with two decimals; a typed number committed with Return, bounded to
    30..300, goes into "tempo", to the host and to the engine's own tempo. */
class ioTempoEditor : public Vuvazi::TextEditVectorBox<ioAudioTempoClassName>, public IoConfigWidget
{
public:
    ioTempoEditor(Vuvazi::VstPlugin* host, picojson::value* settings);

    /** "tempo" in single precision, 120 when missing or not a number. */
    float getCurrentTempo() const;

    void textEdited(const std::string& text, bool committed) override;

private:
    void showTempo();
};
} // namespace Reru
