#pragma once

#include "framework/Util.h"
