#include "engine/effects/RoutingModules.h"

#include "engine/effects/BusSendEffect.h"
#include "engine/effects/EffectsBus.h"
#include "engine/effects/NamedInputEffect.h"
#include "engine/effects/NamedInputMixerEffect.h"
#include "engine/effects/NamedOutputEffect.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/modules/ModuleRegistration.h"

namespace Reru
{
void registerRoutingModules()
{
    registerModule<BusSendEffect, ReruEffect>("@BusSend");
    registerModule<NamedOutputEffect, ReruEffect>("@NamedOut");
    registerModule<NamedInputEffect, ReruEffect>("@NamedIn");
    registerModule<NamedInputMixerEffect, ReruEffect>("@NamedInMixer");
    registerModule<ParallelEffectChain, ReruEffect>("@ParallelChain");
    registerModule<EffectsBus, ReruEffect>("@FxBus");
}
} // namespace Reru
