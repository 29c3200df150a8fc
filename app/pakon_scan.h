// The program's entry point and the process-wide state of the scanner program.
#pragma once

#include <string>
#include <vector>

namespace PakonScan {

// Runs the program with its arguments (without the program name); returns the process exit code.
int Main(const std::vector<std::string>& args);

}  // namespace PakonScan
