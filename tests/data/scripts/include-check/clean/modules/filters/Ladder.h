#pragma once

#include "dsp/foundation/Core.h"
#include "sampler/Sampler.h"
