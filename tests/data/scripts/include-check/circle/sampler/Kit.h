#pragma once

#include "modules/filters/Ladder.h"
