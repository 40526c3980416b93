#pragma once

#include "framework/PicoEvents.h"
#include "ui/controls/ReruItems.h"
#include "ui/editor/CustomContainer.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "Pad": a drum pad. A left press (whatever the modifiers) calls "whenSet" and lays the
    "activeBackground" picture over the default background until the release calls
    "whenUnset"; the scripts play the drum from those. It carries the script's "note" and
    "internalPad", and calls "whenPadLearned" when the hub announces that engine pad. Taken off
    its panel or destroyed while pressed, it is released first, so no drum is left held. The
    editor also lights it for a moment when the host strikes its note (hostIdle), with no script call. */
class CustomPad : public CustomReruItem<Vuvazi::CustomContainer>, public picoevents::ScopedCallbacksHolder
{
public:
    explicit CustomPad(std::string name);
    ~CustomPad() override;
    PLUME_GUI_CLASS(CustomPad, Vuvazi::CustomContainer)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    /** Hears the hub's padLearned (init does it with the owner's hub). */
    void watch(PluginEvents& events);

    const char* getVariant() override;
    Platform::CBitmap* getBackgroundBitmap() override;
    void drawBackgroundRect(Platform::CDrawContext* context, const Platform::CRect& updateRect) override;

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseCancel() override;
    bool notifyRemoved(Platform::CView* parent) override;

    void padLearned(const std::string& name);
    /** Idles of the editor a host's note keeps the pad lit: long enough for a repaint to reach
        the screen on a busy machine, short enough to flash again at the next hit of a groove. */
    static constexpr int hostLitIdles = 3;
    /** One idle of the editor: a host's note on the pad's note (struck) lights the active picture
        for this idle and the next hostLitIdles - 1; a press shows it whatever the host does. */
    void hostIdle(bool struck);
    bool isHostLit() const { return hostLit; }
    std::int8_t getNote() const { return note; }

    bool isPressed() const { return pressed; }
    float getActivity() const { return activity; }
    Platform::CBitmap* getActivePicture() const { return activePicture; }

    // Script members
    std::int32_t scriptGetNote() const { return note; }
    void scriptSetNote(std::int32_t value)
    {
        note = static_cast<std::int8_t>(static_cast<std::uint8_t>(value));
    }
    std::string scriptGetActiveBackground() const { return activeBackground; }
    void scriptSetActiveBackground(std::string value);
    bool scriptGetUseAlphaVelocity() const { return useAlphaVelocity; }
    void scriptSetUseAlphaVelocity(bool state);

    std::string internalPad;

private:
    void press();
    void release();

    std::int8_t note = -1;
    bool pressed = false;
    bool hostLit = false;
    int litIdlesLeft = 0;
    bool useAlphaVelocity = true;
    float activity = 0.0f;
    Platform::CBitmap* activePicture = nullptr;
    std::string activeBackground;
};
} // namespace Reru
