#pragma once

#include "framework/SampleProvider.h"

#include <cstdint>

namespace Vuvazi
{
/** Fits a source to a number of display points: point i is the source's peak over
    samplesPerPoint values from (i + firstPoint) * samplesPerPoint on. The source is not owned;
    without one the adapter reads as zeros. */
class SampleDisplayAdapter : public SampleProvider
{
public:
    std::uint64_t size() override { return numPoints; }
    float getValue(std::uint64_t index) override;
    void beginRead() override;
    void endRead() override;
    int getNumChannels() override;
    void setChannel(int channel) override;
    int getChannel() override;
    void setPeakMode(int mode) override;

    SampleProvider* source = nullptr;
    std::uint64_t numPoints = 0;
    float samplesPerPoint = 1.0f;
    std::uint64_t firstPoint = 0;
};
} // namespace Vuvazi
