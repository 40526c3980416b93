#pragma once

#include "dsp/effects/reverbs/Plate.h"
