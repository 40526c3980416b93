/*
 * Maps display points to stretches of the source and asks it for the peak of each. Read brackets,
 * channel and peak mode are passed on, so the source must be set before setPeakMode for the mode
 * to reach it.
 */
#include "framework/SampleDisplayAdapter.h"

#include <cmath>

namespace Vuvazi
{
float SampleDisplayAdapter::getValue(std::uint64_t index)
{
    if (!source) return 0.0f;
    // With 2.5 samples per point and firstPoint 10, index 1 starts at 27.5, cut to 27.
    const double start = std::trunc(static_cast<double>(index + firstPoint) * samplesPerPoint);
    // A start before the data or past any index cannot hold a value.
    if (!(start >= 0.0) || start >= 18446744073709551616.0) return 0.0f;
    return source->getPeak(static_cast<std::uint64_t>(start), samplesPerPoint);
}

void SampleDisplayAdapter::beginRead()
{
    if (source) source->beginRead();
}

void SampleDisplayAdapter::endRead()
{
    if (source) source->endRead();
}

int SampleDisplayAdapter::getNumChannels()
{
    return source ? source->getNumChannels() : 1;
}

void SampleDisplayAdapter::setChannel(int channel)
{
    if (source) source->setChannel(channel);
}

int SampleDisplayAdapter::getChannel()
{
    return source ? source->getChannel() : 0;
}

void SampleDisplayAdapter::setPeakMode(int mode)
{
    peakMode = mode;
    if (source) source->setPeakMode(mode);
}
} // namespace Vuvazi
