#pragma once

namespace Vuvazi
{
class VuMeterProvider;

/** A module that offers displays its own level meter: a display bound to the module by name
    attaches to the provider (addClient) and detaches before the module goes. */
class VuMeterProviderInterface
{
public:
    virtual ~VuMeterProviderInterface() = default;
    /** The module's own provider, alive as long as the module. */
    virtual VuMeterProvider* getVuMeterProvider() = 0;
};
} // namespace Vuvazi
