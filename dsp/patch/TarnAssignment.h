#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
struct TarnPartEntry;

/** How an assignment turns a source value into a parameter value. */
enum TarnAssignmentMode : int32_t
{
    assignDirect = 0,
    assignSwitch = 1,
    assignRelative = 2,
    assignProportional = 3,
    assignCurrent = 4,
    assignTrigger = 5,
    assignToggle = 6,
    assignHeld = 7,
    assignVelocity = 8,
    assignGlide = 9,
    assignDrumPad = 10,
};

/** The categories of a patch's assignment sources, in the order they are stored and saved. */
enum TarnSourceCategory : int32_t
{
    sourceCC = 0,
    sourceKnob = 1,
    sourceKeyswitch = 2,
    sourceDrumPad = 3,
    sourceAutoLane = 4,
    sourceCategoryCount = 5,
};

/** One connection from a source of a patch (controller, knob, keyswitch, pad or automation lane)
    to one parameter of a part or of the patch itself. An assignment owns the rest of its source
    list behind it. */
class TarnAssignment
{
public:
    /** Pseudo-parameters of a part: its mute and solo switches. */
    static constexpr int32_t parameterMute = 0x6D757465;
    static constexpr int32_t parameterSolo = 0x736F6C6F;
    /** computeValue's answer when the source value produces nothing. */
    static constexpr float noOutput = -1.0f;

    TarnAssignment() = default;
    virtual ~TarnAssignment();
    TarnAssignment(const TarnAssignment&) = delete;
    TarnAssignment& operator=(const TarnAssignment&) = delete;

    /** Links other behind the last assignment of this list. */
    virtual void append(TarnAssignment* other);
    /** The parameter value for source value x (x < 0 releases a key or pad), or noOutput. */
    float computeValue(float x);
    /** The bipolar offset a relative assignment adds to its target. */
    float relativeOffset() const { return 2.0f * (minimum + (maximum - minimum) * value) - 1.0f; }
    /** noOutput when inactive; otherwise the value drops to 0 and the minimum is answered. */
    float releaseValue();
    bool isRelative() const { return mode == assignRelative; }

    /** The saved name of a mode, null for the plain mode and unknown codes. */
    static const char* modeName(int32_t mode);
    /** The mode of a saved name, by its first letters; current for an unknown name. */
    static int32_t modeFromName(const char* name, int32_t current);

    TarnAssignment* next = nullptr;
    TarnAssignment* nextRelative = nullptr;
    bool active = true;
    TarnPartEntry* target = nullptr;
    int32_t parameter = -1;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float value = 0.5f;
    int32_t mode = assignDirect;
};

/** How many sources each category holds, and the first list of each in the patch's table. */
inline constexpr int32_t sourceCounts[sourceCategoryCount] = {132, 6, 32, 16, 12};
inline constexpr int32_t sourceFirstList[sourceCategoryCount] = {0, 132, 138, 170, 186};
inline constexpr int32_t sourceListCount = 198;
/** Sources with a name: controllers, knobs and keyswitches. */
inline constexpr int32_t namedSourceCount = 170;
} // namespace Duzar::Ruzave
