#pragma once

#include "dsp/patch/Patch.h"
#include "dsp/effects/common/Ramp.h"
