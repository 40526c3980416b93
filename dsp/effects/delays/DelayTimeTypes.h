#pragma once

#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
/** A delay time in milliseconds on the squared law 1 … maximum, shown in milliseconds below
    999.5 ms (whole milliseconds unless a finer format is given, such as "%.1f") and in seconds
    ("%.2f") from there on, with a unit that always agrees. Typed text is read in milliseconds. */
class DelayMillisecondsType : public vqParameterTypeSquared
{
public:
    explicit DelayMillisecondsType(float maximum, const char* millisecondsFormat = "%.0f");
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
};

/** A squared value 1 … maximum that stands for a delay of half as many milliseconds: the
    echo step of a ping-pong delay whose raw time covers the round trip. Shown like
    DelayMillisecondsType from the halved value, the smallest text being "1". */
class HalvedDelayTimeType : public vqParameterTypeSquared
{
public:
    explicit HalvedDelayTimeType(float maximum);
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;

private:
    float shownMilliseconds(float x) const;
};
} // namespace Duzar::Ruzave
