// Each command's options as its handler receives them: one field per
// option, bound to its spelling in the command table (commands.cpp), so an
// option the table does not give a command cannot be asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelidor::tool {

using Operands = std::vector<std::string>;

// NAME [PATH]: the PATH operand, / when there is none.
inline std::string PathOperand(const Operands& operands) { return operands.size() > 1 ? operands[1] : "/"; }

struct ListOptions {
  bool json = false;
};

// Every command that reads one partition.
struct ReadOptions {
  std::optional<std::string> mapfile;  // --mapfile PATH
};

struct LsOptions : ReadOptions {
  bool longFormat = false;  // -l
  bool all = false;         // -a
  bool recursive = false;   // -R
  bool json = false;
};

// copy and tar.
struct TransferOptions : ReadOptions {
  bool quiet = false;
  bool progress = false;
  bool salvage = false;
};

struct CopyOptions : TransferOptions {
  bool force = false;
};

struct TarOptions : TransferOptions {
  std::optional<std::string> file;  // -f, --file FILE
};

struct DamageOptions : ReadOptions {
  bool json = false;
};

struct PlanOptions : ReadOptions {
  std::optional<std::string> what;  // --what metadata|used|PATH
};

}  // namespace pelidor::tool
