#pragma once

#include "dsp/synthengines/Engine.h"
