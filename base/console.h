// The program's standard output. Every component logs one-line messages through Console; the installed writer
// (a TimestampWriter in the running program) decides where the lines go.
#pragma once

#include <memory>
#include <string_view>

// A line-oriented text sink.
class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual void WriteLine(std::string_view text) = 0;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() = 0;
};

// Writes to the C runtime's stdout; errors are ignored (a GUI process may have no console at all).
class StdoutWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view text) override;
  void Write(std::string_view text) override;
  void Flush() override;
};

namespace Console {

// Each call runs under one process-wide lock, so lines from different threads never interleave.
void WriteLine(std::string_view text);
void Write(std::string_view text);
void Flush();

// Installs a new standard output and returns the previous one. The initial writer is a StdoutWriter.
std::shared_ptr<TextWriter> SetOut(std::shared_ptr<TextWriter> writer);
std::shared_ptr<TextWriter> Out();

}  // namespace Console
