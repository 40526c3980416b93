#include "modules/filters/Ladder.h"
#include "sampler/Sampler.h"
