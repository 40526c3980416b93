#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/Slider.h"

namespace Reru
{
/** Chooses the host's buffer size, 64 to 2048 even frames on a doubling-per-fifth scale, shown
    inside the slider; the size goes to the host when an edit ends on a new one. */
class ioAudioBufferSizeSlider : public Vuvazi::Slider<ioAudioBufferSizeSliderClassName>, public IoConfigWidget
{
public:
    ioAudioBufferSizeSlider(Vuvazi::VstPlugin* host, picojson::value* settings);

    /** The even size a position stands for. */
    static int sizeOfPosition(float position);
    /** The position of a size (not clamped to the travel). */
    static float positionOfSize(int size);

    /** "bufferSize", 512 when missing, not an integer or not positive. */
    int getCurrentBufferSize() const;
    void updateBufferSizeText(float position);

    void setValueAndNotify(float value) override;
    void endEdit() override;
    /** A drag taken away ends the edit bracket but sends nothing. */
    Platform::CMouseEventResult onMouseCancel() override;

private:
    bool cancelling = false;
};
} // namespace Reru
