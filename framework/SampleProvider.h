#pragma once

#include <cstdint>
#include <functional>

namespace Vuvazi
{
/** Display data: a row of values that curve views draw, with the peak search every provider
    shares. Whoever asks a module for a provider owns it. Message thread only. */
class SampleProvider
{
public:
    /** Peak modes of getPeak. */
    enum PeakMode
    {
        positivePeaks = 0,
        negativePeaks = 1,
        peaksOfEitherSign = 2
    };

    virtual ~SampleProvider();

    virtual std::uint64_t size() = 0;
    virtual float getValue(std::uint64_t index) = 0;
    /** Linear between the values around position; positions below 0 read as 0, values at or
        past the end as 0. */
    virtual float getInterpolatedValue(float position);
    /** Only providers that keep their own data change. */
    virtual void setValue(int channel, int index, float value) {}
    virtual int shift() { return 0; }
    /** Bracket one drawing pass. */
    virtual void beginRead() {}
    virtual void endRead() {}
    virtual int getNumChannels() { return 1; }
    virtual void setChannel(int channel) {}
    virtual int getChannel() { return 0; }
    /** The value that scores highest in the peak mode over span values from start; values past
        the end count as 0, the first of equal peaks wins. A span below 1 compares the value at
        start with the interpolated value at start + span. */
    virtual float getPeak(std::uint64_t start, float span);
    virtual void setPeakMode(int mode) { peakMode = mode; }
    /** 0: values in 0..1, 1: in -1..0, 2: in -1..1. */
    virtual int getValueRange() { return 2; }
    /** False when the version is the one held; otherwise takes it and calls notifyChanged. */
    virtual bool setVersion(int newVersion);
    /** Calls the change callback when one is set. */
    virtual void notifyChanged();
    /** The size() values as one array, for providers that keep them so; none by default. Lets
        the peak search walk plain memory instead of asking value by value. */
    virtual const float* getContiguousValues() { return nullptr; }

    std::function<void(SampleProvider&)> onChanged;

protected:
    float score(float value) const;
    /** The peak walk over count values of data, stride apart, in the current mode. */
    float peakOver(const float* data, std::uint64_t count, std::uint64_t stride) const;

    int peakMode = peaksOfEitherSign;
    int version = 0;
};
} // namespace Vuvazi
