#pragma once

#include "dsp/effects/delays/Echo.h"
