#pragma once

namespace Reru
{
/** Installs the product's editor into every engine plug-in made from now on: the panel script
    classes in each script context, and the engine editor (none when it cannot be made). Message
    thread, before any plug-in is made. */
void installProductEditor();
} // namespace Reru
