#pragma once

#include "Local.h"
#include "engine/Base.h"
#include "../engine/Base.h"
#include <picojson.h>
#include "Generated.h"
