#include "dsp/synthengines/Engine.h"
#include "dsp/effects/delays/Delay.h"
