#pragma once

#include "dsp/effects/delays/Delay.h"
#include "dsp/synthengines/Engine.h"
