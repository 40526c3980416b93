/*
 * Maps the slider's travel to buffer sizes on a logarithmic scale and back. The label follows each
 * move through setValueAndNotify, while the document and the host are touched only in endEdit. A
 * cancelled drag sets a flag that makes endEdit stop before that step.
 */
#include "ui/devices/ioAudioBufferSizeSlider.h"

#include <climits>
#include <cmath>
#include <utility>

namespace Reru
{
ioAudioBufferSizeSlider::ioAudioBufferSizeSlider(Vuvazi::VstPlugin* host, picojson::value* settings)
    : Slider(getOwnRect(), nullptr, -1, 0), IoConfigWidget(host, settings)
{
    const float position = positionOfSize(getCurrentBufferSize());
    setValue(position);
    updateBufferSizeText(position);
}

int ioAudioBufferSizeSlider::sizeOfPosition(float position)
{
    // Position 0 gives 2^6 = 64, 0.6 gives 2^9 = 512 and 1 gives 2^11 = 2048. The test below is
    // written negated so that a NaN, which fails every comparison, also ends as 0.
    const float e = exp2f(position * 5.0f + 6.0f);
    // Positions from outside the travel can overflow the size or carry no number at all.
    if (!(e >= 0.0f)) return 0;
    // Casting a float beyond the int range is undefined, so it is caught first; clearing the
    // lowest bit keeps the size even.
    if (e >= static_cast<float>(INT_MAX)) return INT_MAX & ~1;
    return static_cast<int>(e) & ~1;
}

float ioAudioBufferSizeSlider::positionOfSize(int size)
{
    // Dividing by the logarithm of 2 gives the power of two: 512 gives 9, less 6 is 3, and 3 / 5
    // is position 0.6.
    const double q = std::log(static_cast<double>(size)) / 0.6931471824645996 - 6.0;
    return static_cast<float>(q) / 5.0f;
}

int ioAudioBufferSizeSlider::getCurrentBufferSize() const
{
    const int size = settings ? settingsInt(*settings, "bufferSize", 512) : 512;
    // No logarithm for a size of none or fewer frames.
    return size > 0 ? size : 512;
}

void ioAudioBufferSizeSlider::updateBufferSizeText(float position)
{
    setLabel(std::to_string(sizeOfPosition(position)));
    setDirty(true);
}

void ioAudioBufferSizeSlider::setValueAndNotify(float newValue)
{
    Slider::setValueAndNotify(newValue);
    updateBufferSizeText(newValue);
}

void ioAudioBufferSizeSlider::endEdit()
{
    Slider::endEdit();
    if (cancelling) return;
    const int size = sizeOfPosition(getValue());
    // Sizes are compared, not positions, so a small move within the same even size sends nothing.
    if (size == getCurrentBufferSize() || !settings) return;
    setSettingsMember(*settings, "bufferSize", picojson::value(static_cast<std::int64_t>(size)));
    sendSettings();
}

Platform::CMouseEventResult ioAudioBufferSizeSlider::onMouseCancel()
{
    cancelling = true;
    const auto result = Slider::onMouseCancel();
    cancelling = false;
    return result;
}
} // namespace Reru
