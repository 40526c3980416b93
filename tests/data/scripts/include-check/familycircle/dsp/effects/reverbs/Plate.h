#pragma once

#include "dsp/effects/dynamics/Squeeze.h"
