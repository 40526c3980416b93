#pragma once

#include "engine/ReruPlugin.h"

namespace Reru
{
/** The base of utility modules. */
class ReruUtility : public ReruPlugin
{
public:
    using ReruPlugin::ReruPlugin;
};
} // namespace Reru
