#pragma once

#include "dsp/patch/PatchEngine.h"
