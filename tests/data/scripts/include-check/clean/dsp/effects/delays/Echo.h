#pragma once

#include "dsp/effects/common/Ramp.h"
#include "dsp/foundation/Core.h"
