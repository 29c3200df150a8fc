// The system's IComPlatform, one per tree (com_platform_win.cpp, com_platform_posix.cpp).
#pragma once

#include "scanner/com_platform.h"

IComPlatform& SystemComPlatform();
