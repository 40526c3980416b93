#pragma once

#include "dsp/effects/delays/Delay.h"
