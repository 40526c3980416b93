// The product bundle's composition: the engine offers the product editor and the panel script
// classes from the first instance on.
#include "plugin/editor/ProductEditor.h"

namespace Reru
{
void composeBundle();

void composeBundle()
{
    installProductEditor();
}
} // namespace Reru
