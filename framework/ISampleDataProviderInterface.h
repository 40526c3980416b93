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
    virtual void deformStart(float x, float y) {}
    /** True when the display must redraw. */
    virtual bool deformMove(float x, float y) { return false; }
    virtual bool deformEnd(float x, float y) { return false; }
    virtual bool hasDisplayTransform() { return false; }
    virtual float transformDisplayValue(const std::function<float(float)>& baseCurve, float x)
    {
        return 0.0f;
    }

    /** Raised whenever the waveforms change; starts at 1. */
    int getWaveformVersion() const { return waveformVersion.load(std::memory_order_relaxed); }
    void waveformsChanged() { waveformVersion.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int> waveformVersion{1};
};
} // namespace Vuvazi
