#include "modules/filters/FilterModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "modules/filters/ReruButterFilter.h"

namespace Reru
{
void registerFilterModules()
{
    registerModule<ReruButterFilter::ButterFilter12, ReruEffect>("@TRF0");
    registerModule<ReruButterFilter::ButterFilter24, ReruEffect>("@TRF");
}
} // namespace Reru
