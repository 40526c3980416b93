#include "dsp/patch/PatchEngine.h"
