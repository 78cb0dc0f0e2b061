// The fake library's exports, under the real library's name and soname so
// that it can take the real one's place at run time.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "call_log_writer.h"
#include "fake_filesystem.h"
#include "fake_script.h"
#include "pelidor.h"

namespace pelidor::fake {
namespace {

const char* ScriptPath() {
  const char* path = std::getenv("PELIDOR_FAKE_SCRIPT");
  return path != nullptr ? path : "";
}

// Read afresh by every export, so one process can run several scripts.
std::shared_ptr<const Script> LoadScript() {
  std::ifstream in(ScriptPath(), std::ios::binary);
  std::string error = "cannot read the script";
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto script = ParseScript(text.str(), error)) return std::make_shared<const Script>(std::move(*script));
  }
  LogViolation("script " + std::string(ScriptPath()) + ": " + error);
  return nullptr;
}

// Instances stay allocated after Release so that a late call is logged, not
// undefined; they go when the library is unloaded.
std::vector<std::unique_ptr<FakeFileSystem>>& Instances() {
  static std::vector<std::unique_ptr<FakeFileSystem>> instances;
  return instances;
}

}  // namespace
}  // namespace pelidor::fake

extern "C" PELIDOR_API uint32_t FS_Autodetect(void (*callback)(const char* name, uint32_t word), uint32_t reserved) {
  using namespace pelidor::fake;
  try {
    LogCall("autodetect", {{"reserved", std::to_string(reserved)}});
    auto script = LoadScript();
    if (!script) return 0;
    uint32_t reported = 0;
    for (const std::string& name : script->partitions) {
      LogCall("report", {{"name", name}});
      if (callback != nullptr) callback(name.c_str(), 0);
      ++reported;
    }
    return reported;
  } catch (...) {
    return 0;
  }
}

extern "C" PELIDOR_API FileSystem* FS_CreateInstance(const char* name) {
  using namespace pelidor::fake;
  try {
    auto script = LoadScript();
    const std::string given = name != nullptr ? name : "(null)";
    if (!script || name == nullptr || script->refused.count(name) != 0) {
      LogCall("create", {{"name", given}, {"result", "null"}});
      return nullptr;
    }
    // Held open like a real library's image, so a test can see which
    // descriptor an image would get.
    const int fd = ::open(ScriptPath(), O_RDONLY | O_CLOEXEC);
    LogCall("create", {{"name", given}, {"result", "ok"}, {"fd", std::to_string(fd)}});
    Instances().push_back(std::make_unique<FakeFileSystem>(script, fd));
    return Instances().back().get();
  } catch (...) {
    return nullptr;
  }
}
