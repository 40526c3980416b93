/*
 * Holds the one factory that makes path handlers: createPathHandler forwards its arguments to it
 * and takes ownership of the result, so a new factory affects only handlers created later.
 */
#include "dsp/patch/io/TarnPathHandler.h"

namespace Duzar::Ruzave
{
namespace
{
TarnPathHandler* makeDefaultPathHandler(void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return new DefaultTarnPathHandler();
}

TarnPathHandlerFactory pathHandlerFactory = &makeDefaultPathHandler;
} // namespace

std::unique_ptr<TarnPathHandler> createPathHandler(void* owner, intptr_t a1, intptr_t a2, intptr_t a3,
                                                   intptr_t a4, intptr_t a5)
{
    return std::unique_ptr<TarnPathHandler>(pathHandlerFactory(owner, a1, a2, a3, a4, a5));
}

void setPathHandlerFactory(TarnPathHandlerFactory factory)
{
    pathHandlerFactory = factory != nullptr ? factory : &makeDefaultPathHandler;
}
} // namespace Duzar::Ruzave
