// The team policy of the sweeps lives in core, where every area that runs in parallel shares it.
#pragma once

#include "qz/core/team.h"
