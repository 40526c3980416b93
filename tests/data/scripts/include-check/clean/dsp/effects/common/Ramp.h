#pragma once

#include "dsp/foundation/Core.h"
