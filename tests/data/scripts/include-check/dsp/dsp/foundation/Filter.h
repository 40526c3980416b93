#pragma once

#include "analytics/Event.h"
