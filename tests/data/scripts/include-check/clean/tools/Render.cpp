#include "dsp/synthengines/Engine.h"
#include "plugin/Root.cpp"
