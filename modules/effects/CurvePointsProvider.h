#pragma once

#include "framework/SampleProvider.h"

#include <cstdint>
#include <vector>

namespace Reru
{
/** The transfer curve of a saturation effect for the editor: numPoints values of the module's
    curve at x = -1, -1 + 2/N, ... up to 1 - 2/N, recomputed by Module::transferCurve when the
    display hands it a new version (setVersion). It refers to its module without owning it, so a
    display releases it before the module goes. A negative size gives an empty curve; values past
    the end read as 0. Message thread only. */
template <class Module> class CurvePointsProvider : public Vuvazi::SampleProvider
{
public:
    CurvePointsProvider(Module* module, int numPoints)
        : module(module), points(static_cast<std::size_t>(numPoints > 0 ? numPoints : 0), 0.0f)
    {
    }

    std::uint64_t size() override { return points.size(); }
    float getValue(std::uint64_t index) override { return index < points.size() ? points[index] : 0.0f; }
    void notifyChanged() override
    {
        reload();
        Vuvazi::SampleProvider::notifyChanged();
    }
    void reload()
    {
        if (!points.empty()) module->transferCurve(points.data(), static_cast<int>(points.size()));
    }

private:
    Module* module;
    std::vector<float> points;
};
} // namespace Reru
