// A recorded full-roll TIFF (along the film or in scan order, as the synthesiser writes them) as the stand-in
// server's strip.
#pragma once

#include <string>

#include "tests/vendor_standin/standin_server.h"

// Sets the strip size from the roll and reads its columns for every save. Throws when the file is not a full roll.
void UseStandinRoll(StandinConfig& config, const std::string& path);
