#pragma once

namespace Reru
{
class ModuleOwner;
class ReruLayer;

/** Fades out, with each voice's default fade step, every sounding voice of the instrument's other
    layers that share the layer's exclusive zone. The layer's own voices keep sounding; voices
    already fading keep their fade. Audio thread; zone 0 releases nothing. */
void releaseExclusiveZone(const ModuleOwner& instrument, ReruLayer* layer);
} // namespace Reru
