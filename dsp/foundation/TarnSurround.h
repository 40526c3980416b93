#pragma once

namespace Duzar::Ruzave
{
/** The surround side of the library's objects (effects, the stream manager): an interface with
    nothing but its destructor. One declaration, so that a file may use both. */
class TarnSurround
{
public:
    virtual ~TarnSurround() = default;
};
} // namespace Duzar::Ruzave
