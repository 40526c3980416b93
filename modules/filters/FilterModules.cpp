/*
 * Ties the type keys of the filter modules to the classes that implement them. One function makes
 * all the registrations, so a new filter needs its header included above and a line here.
 */
#include "modules/filters/FilterModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "modules/filters/OnePoleLowpassEffect.h"
#include "modules/filters/OneZeroLowpassEffect.h"
#include "modules/filters/ReruButterFilter.h"
#include "modules/filters/ReruDezadFilters.h"
#include "modules/filters/ReruOtaFilter.h"
#include "modules/filters/ReruSh101Filter.h"
#include "modules/filters/ReruTransistorFilter.h"
#include "modules/filters/TwoPoleFilters.h"
#include "modules/filters/XPanderFilterEffect.h"

namespace Reru
{
void registerFilterModules()
{
    // The key, not the class name, identifies a type, so a class can be renamed freely while its
    // key has to stay. The two Butter classes have keys that differ by one character: "@TRF0" is
    // ButterFilter12, "@TRF" is ButterFilter24.
    registerModule<ReruButterFilter::ButterFilter12, ReruEffect>("@TRF0");
    registerModule<ReruButterFilter::ButterFilter24, ReruEffect>("@TRF");
    registerModule<OnePoleLowpassEffect, ReruEffect>("@1PLP");
    registerModule<OneZeroLowpassEffect, ReruEffect>("@RCSMPL");
    registerModule<TwoPolesLowpassEffect, ReruEffect>("@2PLP");
    registerModule<TwoZeroesHighpassEffect, ReruEffect>("@2ZHP");
    registerModule<Filter::ReruOtaFilter, ReruEffect>("@OTAF");
    registerModule<Filter::ReruSh101Filter, ReruEffect>("@SH101F");
    registerModule<ReruTransistorFilter::Engine, ReruEffect>("@TRANSFLT");
    // These five share the prefix "@AMBF"; the ending alone tells them apart.
    registerModule<Filter::ReruDezadDiodeFilter, ReruEffect>("@AMBFDiode");
    registerModule<Filter::ReruDezadKorg35Filter, ReruEffect>("@AMBFKorg35");
    registerModule<Filter::ReruDezadMoogFilter, ReruEffect>("@AMBFMoog");
    registerModule<Filter::ReruDezadSVFFilter, ReruEffect>("@AMBFSVF");
    registerModule<Filter::ReruDezadVa1Filter, ReruEffect>("@AMBFVA1");
    registerModule<XPanderFilterEffect, ReruEffect>("@XPANDF");
}
} // namespace Reru
