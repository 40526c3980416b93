#pragma once

#include "analytics/Session.h"
