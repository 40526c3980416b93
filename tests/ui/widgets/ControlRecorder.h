#pragma once

#include "platform/gui/CControl.h"

#include <string>
#include <utility>

namespace WidgetTesting
{
/** What a control tells its listener, in order: "value <first four characters of the value>|",
    "begin|" and "end|". */
struct ControlRecorder : Platform::CControlListener
{
    void valueChanged(Platform::CControl* control) override
    {
        log += "value " + std::to_string(control->getValue()).substr(0, 4) + "|";
    }
    void controlBeginEdit(Platform::CControl*) override { log += "begin|"; }
    void controlEndEdit(Platform::CControl*) override { log += "end|"; }
    /** What was recorded since the last take, and a fresh start. */
    std::string take() { return std::exchange(log, {}); }
    std::string log;
};
} // namespace WidgetTesting
