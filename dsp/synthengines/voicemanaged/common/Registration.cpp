#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"

namespace Duzar::Ruzave
{
void registerVoiceManagedSynthEngines()
{
    TarnClassRegistry::registerClass("VintageBassline", &createTarnObject<VintageBassline>, kindInstrument);
    TarnClassRegistry::registerClass("MiniClone", &createAlignedTarnObject<MiniClone::Engine>,
                                     kindInstrument);
    registerAnaloguePoly();
}
} // namespace Duzar::Ruzave
