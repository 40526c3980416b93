#pragma once

#include "framework/SampleProvider.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Vuvazi
{
/** What a module (or a display item) offers a waveform display: numbered waveforms as new
    providers, and a change counter the display compares with what it last drew. */
class ISampleDataProviderInterface
{
public:
    virtual ~ISampleDataProviderInterface() = default;

    virtual int getNumWaveforms() = 0;
    /** A new provider of waveform index fitted to numPoints points, or none. */
    virtual std::unique_ptr<SampleProvider> getWaveformProvider(int index, int numPoints, int numPeriods) = 0;
    virtual std::string getWaveformName(int index) = 0;

    virtual int getNumDeformers() { return 0; }
    virtual std::string getDeformerName(int index) { return {}; }
    virtual void setCurrentDeformer(int index) {}
    virtual int getCurrentDeformer() { return 0; }
    /** Answers 0: nothing to redraw. */
    virtual int deformStart(float x, float y) { return 0; }
    /** True when the display must redraw. */
    virtual bool deformMove(float x, float y) { return false; }
    virtual bool deformEnd(float x, float y) { return false; }
    /** True when the data is drawn through getSampleThroughFunction. */
    virtual bool hasSampleFunction() { return false; }
    virtual float getSampleThroughFunction(const std::function<float(float)>& function, float x)
    {
        return 0.0f;
    }

    /** The drawn data's version: 1 at construction, raised whenever the data changes; the
        display compares it with the version its provider last saw. Any thread may raise it. */
    int getDataVersion() const { return dataVersion.load(std::memory_order_relaxed); }
    void dataChanged() { dataVersion.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<int> dataVersion{1};
};
} // namespace Vuvazi
