// pelidor's command line: a command word, then options and operands in any
// order ("--" ends the options). Every command's options live in one table,
// which the help text is also printed from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelidor::tool {

struct OptionSpec {
  char shortName;          // '\0' when there is none
  const char* longName;    // without "--"; nullptr when there is none
  const char* valueName;   // nullptr for a flag
  const char* help;
};

struct CommandSpec {
  const char* name;
  const char* operands;  // as the synopsis shows them
  size_t minOperands;
  size_t maxOperands;    // SIZE_MAX: any number
  const char* summary;
  std::vector<OptionSpec> options;
  const char* operandError = nullptr;  // the usage error for a wrong operand count ("expected OPERANDS" when null)
};

// --mapfile PATH: the option of every command that reads a partition.
extern const OptionSpec kMapfileOption;

// Every command, in the order --help lists them.
const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::string& name);

struct CommandLine {
  const CommandSpec* command = nullptr;  // null for the program-wide --help / --version
  bool help = false;
  bool version = false;
  std::map<std::string, std::string> options;  // by long name ("" for flags)
  std::vector<std::string> operands;

  bool Has(const char* longName) const { return options.count(longName) != 0; }
  std::optional<std::string> Value(const char* longName) const;
};

// The parsed line, or the one-line reason it is refused (exit status 2).
std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv);

// "pelidor --help" and "pelidor COMMAND --help".
std::string ProgramHelp();
std::string CommandHelp(const CommandSpec& command);
std::string UsageLine(const CommandSpec& command);

inline constexpr const char* kVersion = "0.1.0";

}  // namespace pelidor::tool
