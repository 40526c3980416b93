#include "engine/instrument/Upward.h"

#include "plugin/Hub.h"
#include "../../plugin/Hub.h"
#include <vector>
