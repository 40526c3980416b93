#pragma once

#include "framework/shell/LocalEvents.h"
#include "ui/controls/ReruItems.h"
#include "ui/editor/CustomKnob.h"

#include <string>

namespace Reru
{
/** The modulation wheel over a scripted knob K: a user's turn sends controller 1 (the value
    times 127, truncated) on the plug-in's default channel, to the instrument and the host, from
    the next block on. It stays where it is left; a script's "value" moves it silently. */
template <class K> class ModWheel : public K
{
public:
    explicit ModWheel(std::string name) : K(std::move(name))
    {
        this->setDragSteps(200);
        this->setValue(0.0f);
    }

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override
    {
        K::init(description, name, className, owner);
        if (Vuvazi::LocalEvents* found = localEventsOf(owner))
        {
            events = found;
            this->setValue(this->getValue());
            this->invalid();
        }
    }

    void setValueFromUser(float newValue) override { setKnobValue(newValue); }
    void setKnobValue(float newValue)
    {
        if (newValue == this->getValue()) return;
        K::setKnobValue(newValue);
        if (events && events->controlChangeRequest.enabled)
            events->controlChangeRequest.fire(1, static_cast<unsigned char>(this->getValue() * 127.0f),
                                              defaultChannel, true);
    }

    /** The hub that hears the wheel (init takes the owner's). */
    void setEvents(Vuvazi::LocalEvents* hub) { events = hub; }

    /** Stands for the plug-in's own default channel. */
    static constexpr unsigned char defaultChannel = 255;

protected:
    Vuvazi::LocalEvents* events = nullptr;
};

/** The pitch wheel over a scripted knob K: a user's turn sends pitch bend on channel 0, and
    letting go springs it back to the centre, sending 8192 once when it was away. A wheel taken
    away from its panel while bent sends the centre too, so no bend outlives the editor. */
template <class K> class PitchWheel : public K
{
public:
    explicit PitchWheel(std::string name) : K(std::move(name))
    {
        this->setDragSteps(200);
        this->setValue(centre);
    }

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override
    {
        K::init(description, name, className, owner);
        if (Vuvazi::LocalEvents* found = localEventsOf(owner))
        {
            events = found;
            this->setValue(this->getValue());
            this->invalid();
        }
    }

    void setValueFromUser(float newValue) override { setKnobValue(newValue); }
    void setKnobValue(float newValue)
    {
        if (newValue == this->getValue()) return;
        K::setKnobValue(newValue);
        sendBend(newValue);
    }

    void endEdit() override
    {
        setKnobValue(centre);
        this->setValue(centre);
        K::endEdit();
    }

    bool notifyRemoved(Platform::CView* parent) override
    {
        // What was last sent is what sounds: a bend still away from the centre ends here.
        if (sentBend != centre) sendBend(centre);
        this->setValue(centre);
        return K::notifyRemoved(parent);
    }

    void setEvents(Vuvazi::LocalEvents* hub) { events = hub; }

    static constexpr float centre = 0.5f;

protected:
    void sendBend(float value)
    {
        if (!events || !events->pitchBendRequest.enabled) return;
        events->pitchBendRequest.fire(value, 0, true);
        sentBend = value;
    }

    Vuvazi::LocalEvents* events = nullptr;
    float sentBend = centre;
};

/** "Modwheel". */
class CustomModWheel : public CustomReruItem<ModWheel<Vuvazi::CustomKnob>>
{
public:
    using CustomReruItem::CustomReruItem;
    PLUME_GUI_CLASS(CustomModWheel, Vuvazi::CustomKnob)
};

/** "Pitchwheel". */
class CustomPitchWheel : public PitchWheel<Vuvazi::CustomKnob>
{
public:
    using PitchWheel::PitchWheel;
    PLUME_GUI_CLASS(CustomPitchWheel, Vuvazi::CustomKnob)
};
} // namespace Reru
