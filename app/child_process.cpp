#include "app/child_process.h"

namespace PakonScan {
namespace {

void AppendQuoted(std::string& line, const std::string& argument) {
  // The C runtime's rules: backslashes are literal except before a quote, where they pair up; so double the ones
  // that end up before a quote, the closing one included.
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string& argument = arguments[i];
    const bool plain = !argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos;
    if (plain) {
      line += argument;
    } else {
      AppendQuoted(line, argument);
    }
  }
  return line;
}

}  // namespace PakonScan
