#pragma once

#include "sampler/Kit.h"
