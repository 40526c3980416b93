/*
 * Turns a controller value x into a parameter value according to the assignment's mode, with
 * assignments chained in a singly linked list. An inactive assignment answers noOutput, as do
 * several modes for a negative x, which they treat as a release. The value field carries state
 * between calls, which toggling depends on.
 */
#include "dsp/patch/TarnAssignment.h"

namespace Duzar::Ruzave
{
TarnAssignment::~TarnAssignment()
{
    // The rest of the list goes with its first assignment; walked here instead of recursively so
    // that a long list cannot exhaust the stack.
    TarnAssignment* rest = next;
    next = nullptr;
    while (rest != nullptr)
    {
        TarnAssignment* following = rest->next;
        // Unlinked first, so the destructor run by delete finds nothing more to walk.
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

// Takes ownership of other and everything linked behind it, since the destructor deletes them. It
// must come from new and not already be in this list.
void TarnAssignment::append(TarnAssignment* other)
{
    TarnAssignment* last = this;
    while (last->next != nullptr)
        last = last->next;
    last->next = other;
}

float TarnAssignment::computeValue(float x)
{
    if (!active) return noOutput;
    switch (mode)
    {
    case assignSwitch:
        value = x;
        return x >= 0.5f ? maximum : minimum;
    case assignRelative:
        value = x;
        return x;
    case assignProportional:
    case assignGlide:
    case assignDrumPad:
        return x;
    case assignCurrent:
        if (x < 0.0f) return noOutput;
        value = 1.0f;
        return maximum;
    case assignTrigger:
        if (x < 0.0f)
        {
            value = 0.0f;
            return noOutput;
        }
        value = 1.0f;
        return maximum;
    case assignToggle:
        // A release must not flip the state, so only x of 0 or more counts. Successive presses
        // from value 0 return maximum, minimum, maximum.
        if (x < 0.0f) return noOutput;
        if (value == 1.0f)
        {
            value = 0.0f;
            return minimum;
        }
        value = 1.0f;
        return maximum;
    case assignHeld:
        if (x < 0.0f)
        {
            value = 0.0f;
            return minimum;
        }
        value = 1.0f;
        return maximum;
    case assignVelocity:
        if (x < 0.0f)
        {
            value = 0.0f;
            return noOutput;
        }
        value = 1.0f;
        return minimum + (maximum - minimum) * x;
    default:
        value = x;
        return minimum + (maximum - minimum) * x;
    }
}

// Clearing value also means that the next toggle press returns maximum.
float TarnAssignment::releaseValue()
{
    if (!active) return noOutput;
    value = 0.0f;
    return minimum;
}

const char* TarnAssignment::modeName(int32_t mode)
{
    static const char* const names[] = {nullptr,  "Switch", "Relative", "Proportional", "Current", "Trigger",
                                        "Toggle", "Held",   "Velocity", "Glide",        "DrumPad"};
    if (mode < 0 || mode > assignDrumPad) return nullptr;
    return names[mode];
}

int32_t TarnAssignment::modeFromName(const char* name, int32_t current)
{
    if (name == nullptr) return current;
    switch (name[0])
    {
    case 'C':
        return assignCurrent;
    case 'D':
        return assignDrumPad;
    case 'G':
        return assignGlide;
    case 'H':
        return assignHeld;
    case 'P':
        return assignProportional;
    case 'R':
        return assignRelative;
    case 'S':
        return assignSwitch;
    case 'T':
        // "Trigger" and "Toggle" share their first letter, so the second decides; a lone "T"
        // selects toggle.
        return name[1] == 'r' ? assignTrigger : assignToggle;
    case 'V':
        return assignVelocity;
    default:
        return current;
    }
}
} // namespace Duzar::Ruzave
