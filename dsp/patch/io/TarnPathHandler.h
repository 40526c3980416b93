#pragma once

#include "dsp/patch/io/TarnFile.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** How a content manager reaches its files: a host that keeps content somewhere other than the
    plain file system installs a factory of its own handlers. */
class TarnPathHandler
{
public:
    virtual ~TarnPathHandler() = default;
    /** May rewrite an absolute path in place, within capacity bytes. */
    virtual int resolvePath(char* path, unsigned capacity) = 0;
    /** The file for reading, or null. */
    virtual std::unique_ptr<TarnFile> openForReading(const char* path) = 0;
    /** The text of a named location such as "%Session", or null. */
    virtual const char* extraQuery(const char* name) = 0;
};

/** Paths as they stand, files through the library's file factory. */
class DefaultTarnPathHandler : public TarnPathHandler
{
public:
    int resolvePath(char* path, unsigned capacity) override { return 0; }
    std::unique_ptr<TarnFile> openForReading(const char* path) override { return openFile(path, false); }
    const char* extraQuery(const char* name) override { return nullptr; }
};

/** Makes a content manager's handler from the manager and its construction arguments. */
using TarnPathHandlerFactory = TarnPathHandler* (*)(void* owner, intptr_t a1, intptr_t a2, intptr_t a3,
                                                    intptr_t a4, intptr_t a5);

/** Calls the current factory with the same arguments; the caller owns the handler. */
std::unique_ptr<TarnPathHandler> createPathHandler(void* owner, intptr_t a1, intptr_t a2, intptr_t a3,
                                                   intptr_t a4, intptr_t a5);
/** Replaces the factory (before any content manager exists); null restores the default. */
void setPathHandlerFactory(TarnPathHandlerFactory factory);
} // namespace Duzar::Ruzave
