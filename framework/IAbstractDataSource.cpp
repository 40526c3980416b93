/*
 * Releases refreshCall first, then ends the held callbacks, newest first.
 */
#include "framework/IAbstractDataSource.h"

namespace Vuvazi
{
IAbstractDataSource::~IAbstractDataSource()
{
    refreshCall.release();
    callbacks.disconnectAll();
}
} // namespace Vuvazi
