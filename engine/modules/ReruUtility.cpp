/*
 * Constructs utility modules on the plugin base with processing level 1.
 */
#include "engine/modules/ReruUtility.h"

namespace Reru
{
ReruUtility::ReruUtility(ReruInstrument* owner, const std::string& uid) : ReruPlugin(owner, uid)
{
    setProcessingLevel(1);
}
} // namespace Reru
