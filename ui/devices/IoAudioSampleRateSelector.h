#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/TextVectorBox.h"
#include "ui/widgets/WidgetWithMenu.h"

#include <cstdint>
#include <vector>

namespace Reru
{
/** Shows the sample rate in use and offers the six rates, those the current audio device lacks
    disabled; a choice sets "sampleRate". */
class IoAudioSampleRateSelector
    : public Vuvazi::WidgetWithMenu<Vuvazi::TextVectorBox<ioAudioSampleRateClassName>, int>,
      public IoConfigWidget
{
public:
    IoAudioSampleRateSelector(Vuvazi::VstPlugin* host, picojson::value* settings);

    /** "sampleRate", 44100 when missing or not an integer. */
    int getCurrentSampleRate() const;
    /** The current device's rates (integers; other elements, or no array, give none). When the
        rate in use is not among them, 44100 is chosen and sent. */
    void setSupportedSampleRates(const picojson::value& rates);
    const std::vector<std::int64_t>& getSupportedSampleRates() const { return supportedSampleRates; }

    void fillMenu(Vuvazi::TreeStructureWithData<int>& tree) override;
    int getCurrentIndex(Vuvazi::TreeStructureWithData<int>& tree) override;
    void applyChoice(const int& value, const std::string& label) override;

private:
    std::vector<std::int64_t> supportedSampleRates;
};
} // namespace Reru
