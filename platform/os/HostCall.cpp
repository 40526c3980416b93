/*
 * Counts the open scopes of each thread separately, so only leaving the outermost one clears the
 * mark.
 */
#include "platform/os/HostCall.h"

namespace Platform
{
namespace
{
thread_local int hostCallDepth = 0;
} // namespace

HostCallScope::HostCallScope()
{
    ++hostCallDepth;
}

HostCallScope::~HostCallScope()
{
    --hostCallDepth;
}

bool isInsideHostCall()
{
    return hostCallDepth > 0;
}
} // namespace Platform
