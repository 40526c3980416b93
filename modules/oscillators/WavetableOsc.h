#pragma once

namespace Reru::Osc
{
/** The wavetable oscillator module ("@WTOSC"). Its render parts are declared here and defined
    in headers of their own, so a voice can use them without the module's own header. */
class WavetableOsc
{
public:
    class VectorDezipper;
    class WavetableRenderer;
};
} // namespace Reru::Osc
