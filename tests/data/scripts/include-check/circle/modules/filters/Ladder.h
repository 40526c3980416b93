#pragma once

#include "modules/effects/Drive.h"
