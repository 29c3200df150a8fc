// The command line of synth-roll and the corpus file of named rolls.
#pragma once

#include <string>
#include <vector>

#include "tools/synth_roll/synth_params.h"

struct SynthCommand {
  bool help = false;
  bool list = false;           // list the corpus cases
  std::string listSet;         // only the cases of this set
  std::string outFolder;
  std::string corpusPath, caseName;
  SynthParams params;
};

// Parses the arguments (without the program name); arguments of a corpus case come first, the command line's
// after them, so the command line overrides. Throws std::invalid_argument with a message for the user.
SynthCommand ParseSynthCommand(const std::vector<std::string>& args);

// The --help text: every option with its default.
std::string SynthHelpText();

struct CorpusCase {
  std::string name, set;
  std::vector<std::string> args;
};
// Reads a corpus file. Throws std::runtime_error "Bad corpus file: " + detail.
std::vector<CorpusCase> ReadCorpus(const std::string& path);
