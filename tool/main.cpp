// pelidor: inspect a ReiserFS disk and carry its files off.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <variant>

#include "command_line.h"
#include "commands.h"
#include "messages.h"
#include "output.h"
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace pelidor::tool;

// The error text, when there is one, is followed by the usage of the command in argv[1], or by the
// program's own usage when that word names no command. Parsing alone decides this path, so nothing
// has run yet when kUsage is returned.
int Run(int argc, char** argv) {
  auto parsed = ParseCommandLine(argc, argv);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    const CommandSpec* command = argc > 1 ? FindCommand(argv[1]) : nullptr;
    const std::string usage = command != nullptr ? "usage: " + UsageLine(*command) + "\n"
                                                 : kUsageOfProgram;
    // "pelidor copy: expected ...": the command as it was typed.
    std::fprintf(stderr, "pelidor%s%s: %s\n%s", command != nullptr ? " " : "", command != nullptr ? command->name : "",
                 error->c_str(), usage.c_str());
    return kUsage;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  // A failed write of the version or help text gives kFailed.
  if (line.version) return Out(std::string("pelidor ") + kVersion + "\n") ? kDone : kFailed;
  if (line.help) return Out(line.command != nullptr ? CommandHelp(*line.command) : ProgramHelp()) ? kDone : kFailed;
  // Only this branch needs line.command to be non-null; help copes without one.
  return line.command->run(line.options, line.operands);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Names from the disk are UTF-8.
  SetConsoleOutputCP(CP_UTF8);
#endif
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first to give this
    // text.
    Complain(kOutOfMemory);
  } catch (const std::exception& e) {
    Complain(e.what());
  }
  return kFailed;
}
