// Extended attributes and ACLs through the mount: xattr-3.6 against the
// kernel's listing of it by system calls, getfattr, getfacl and a copy made
// with cp -a; trusted.* only for CAP_SYS_ADMIN; ACLs enforced on access
// unless -o noacl; empty lists on a disk without attributes.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "local_attributes.h"
#include "manifest.h"
#include "mounted.h"
#include "sha256.h"
#include "xattr_listing.h"

namespace pelidor::test {
namespace {

using Listing = std::map<std::string, std::vector<ListedAttribute>>;

const Listing& FixtureListing() {
  static const Listing listing = ReadXattrListing(FixturePath("xattr-3.6.xattrs"));
  return listing;
}

std::vector<ManifestEntry> Objects(const std::string& manifest) {
  std::vector<ManifestEntry> objects;
  for (ManifestEntry& e : ReadManifest(FixturePath(manifest)))
    if (e.Name() != "." && e.Name() != "..") objects.push_back(std::move(e));
  return objects;
}

std::unique_ptr<Mounted> MountImage(const std::string& image, const std::vector<std::string>& args = {}) {
  std::string error;
  auto mounted = Mounted::Start(FixturePath(image), FixturePath(image), error, args);
  EXPECT_TRUE(mounted) << error;
  return mounted;
}

std::vector<ListedAttribute> Listed(const std::string& path) {
  const auto at = FixtureListing().find(path);
  return at == FixtureListing().end() ? std::vector<ListedAttribute>{} : at->second;
}

// Standard output of `command` (run by sh); "" when it cannot start.
std::string Capture(const std::string& command, int* status = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int ended = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  return out;
}

bool HaveTool(const char* tool) { return Capture(std::string("command -v ") + tool + " >/dev/null; echo $?") == "0\n"; }

// `getfattr -d -m - -h -e hex -R -P` of the tree at `root`, by path inside it.
Listing GetfattrListing(const std::string& root) {
  const std::string out = Capture("getfattr -d -m - --absolute-names -h -e hex -R -P '" + root + "' 2>/dev/null");
  Listing listing;
  std::istringstream lines(out);
  std::string line, path;
  while (std::getline(lines, line)) {
    if (line.rfind("# file: ", 0) == 0) {
      path = line.substr(8 + root.size());
      if (path.empty()) path = "/";
      continue;
    }
    const size_t equals = line.find("=0x");
    if (line.empty() || equals == std::string::npos) continue;
    std::string bytes;
    for (size_t i = equals + 3; i + 1 < line.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    listing[path].push_back({line.substr(0, equals), bytes.size(), Sha256Hex(bytes.data(), bytes.size())});
  }
  for (auto& [p, attributes] : listing)
    std::sort(attributes.begin(), attributes.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return listing;
}

class MountXattr : public testing::Test {
 protected:
  void SetUp() override {
    PELIDOR_REQUIRE_FUSE();
    mounted_ = MountImage("xattr-3.6.img");
    ASSERT_TRUE(mounted_);
  }
  std::unique_ptr<Mounted> mounted_;
};

// Every path, hard-linked names and the device whose attribute the kernel
// no longer finds included; the ACL holders with the stat data's mode.
TEST_F(MountXattr, SystemCallsShowTheKernelsListing) {
  size_t withAttributes = 0;
  for (const ManifestEntry& e : Objects("xattr-3.6.manifest")) {
    const std::string path = *mounted_ / e.path;
    EXPECT_EQ(LocalAttributes(path), Listed(e.path)) << e.path;
    if (Listed(e.path).empty()) continue;
    ++withAttributes;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, e.mode) << e.path;
  }
  EXPECT_EQ(withAttributes, FixtureListing().size());
}

TEST_F(MountXattr, SizeProbeRangeAndMissingNames) {
  const std::string thesis = *mounted_ / "/home/ada/thesis.pdf";
  char buffer[64];
  // Values: the probe gives the length, a buffer one byte short is ERANGE.
  EXPECT_EQ(lgetxattr(thesis.c_str(), "user.title", nullptr, 0), 36);
  EXPECT_EQ(lgetxattr(thesis.c_str(), "user.title", buffer, 35), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(lgetxattr(thesis.c_str(), "user.title", buffer, 36), 36);
  EXPECT_EQ(std::string(buffer, 36), "Notes on balanced trees, third draft");
  EXPECT_EQ(lgetxattr(thesis.c_str(), "user.reviewed", buffer, sizeof buffer), 0);
  for (const char* missing : {"user.draft-of", "user.nothing", "security.selinux", "system.posix_acl_access"}) {
    EXPECT_EQ(lgetxattr(thesis.c_str(), missing, buffer, sizeof buffer), -1) << missing;
    EXPECT_EQ(errno, ENODATA) << missing;
  }
  // Lists: the same conventions.
  const ssize_t size = llistxattr(thesis.c_str(), nullptr, 0);
  ASSERT_GT(size, 0);
  std::string list(static_cast<size_t>(size), '\0');
  EXPECT_EQ(llistxattr(thesis.c_str(), list.data(), list.size() - 1), -1);
  EXPECT_EQ(errno, ERANGE);
  // No attributes: an empty list, and ENODATA for any name.
  const std::string fstab = *mounted_ / "/etc/fstab";
  EXPECT_EQ(llistxattr(fstab.c_str(), list.data(), list.size()), 0);
  EXPECT_EQ(lgetxattr(fstab.c_str(), "user.author", buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ENODATA);
  // Still no way to change them.
  EXPECT_EQ(lsetxattr(thesis.c_str(), "user.title", "x", 1, 0), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(lremovexattr(thesis.c_str(), "user.title"), -1);
  EXPECT_EQ(errno, EROFS);
}

// Runs `body` in a child process after `prepare`; the child's exit status
// is 0 when body returned true.
int InChild(const std::function<bool()>& prepare, const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(prepare() && body() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DropSysAdminFromEffective() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

bool BecomeUser(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0; }

TEST_F(MountXattr, TrustedNamesOnlyForSysAdmin) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to drop CAP_SYS_ADMIN in a child";
  const std::string archive = *mounted_ / "/home/ada/archive.tar";
  const std::vector<std::string> all = LocalAttributeNames(archive);
  ASSERT_EQ(std::count(all.begin(), all.end(), "trusted.backup-id"), 1);
  std::vector<std::string> untrusted = all;
  std::erase(untrusted, "trusted.backup-id");
  const auto withoutSysAdmin = [&] {
    char value[64];
    return LocalAttributeNames(archive) == untrusted && LocalAttributeNames(*mounted_ / "/home/ada/latest").empty() &&
           lgetxattr(archive.c_str(), "trusted.backup-id", value, sizeof value) == -1 && errno == ENODATA &&
           lgetxattr(archive.c_str(), "user.count", value, sizeof value) == 1;
  };
  EXPECT_EQ(InChild(DropSysAdminFromEffective, withoutSysAdmin), 0);
}

// The kernel checks access against the ACLs unless -o noacl, which
// pelidor-mount takes itself (FUSE would refuse it); both serve them.
// minutes.txt is mode 640 with u:1502:rwx and mask r--; budget.ods is mode
// 644 on disk with o::---.
TEST(MountAcl, EnforcedUnlessNoacl) {
  PELIDOR_REQUIRE_FUSE();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as other users";
  for (const char* option : {"acl", "noacl", ""}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {"-o", "allow_other"};
    if (*option != '\0') args.insert(args.end(), {"-o", option});
    auto mounted = MountImage("xattr-3.6.img", args);
    ASSERT_TRUE(mounted);
    const bool enforced = std::string(option) != "noacl";
    // From inside the mount: the temporary folder above it is root's alone.
    const auto as = [&](uid_t uid) { return [&, uid] { return chdir(mounted->root().c_str()) == 0 && BecomeUser(uid); }; };
    const auto readable = [](const char* path) { return [=] { return access(path, R_OK) == 0; }; };
    EXPECT_EQ(InChild(as(1502), readable("srv/share/minutes.txt")), enforced ? 0 : 1);
    EXPECT_EQ(InChild(as(65534), readable("srv/share/budget.ods")), enforced ? 1 : 0);
    // Owner and mode bits as ever, and the ACLs served either way.
    EXPECT_EQ(InChild(as(65534), readable("etc/fstab")), 0);
    EXPECT_EQ(LocalAttributes(*mounted / "/srv/share/minutes.txt"), Listed("/srv/share/minutes.txt"));
    EXPECT_EQ(mounted->Unmount(), 0) << mounted->DaemonErrors();
  }
}

TEST_F(MountXattr, GetfattrShowsTheListing) {
  if (!HaveTool("getfattr")) GTEST_SKIP() << "getfattr is not installed (Debian package attr)";
  EXPECT_EQ(GetfattrListing(mounted_->root()), FixtureListing());
}

// getfacl's text of each ACL, turned back into the Linux xattr form, has
// the listed sha256; the ACL holders' modes are the stat data's.
TEST_F(MountXattr, GetfaclShowsTheListedAcls) {
  if (!HaveTool("getfacl")) GTEST_SKIP() << "getfacl is not installed (Debian package acl)";
  size_t acls = 0;
  for (const auto& [path, attributes] : FixtureListing()) {
    for (const ListedAttribute& listed : attributes) {
      const bool isDefault = listed.name == "system.posix_acl_default";
      if (!isDefault && listed.name != "system.posix_acl_access") continue;
      ++acls;
      int status = -1;
      const std::string text =
          Capture("getfacl -c -E -n -p " + std::string(isDefault ? "-d " : "-a ") + "'" + (*mounted_ / path) + "'", &status);
      ASSERT_EQ(status, 0) << path;
      static const std::map<std::string, uint16_t> tags = {{"user", 1}, {"group", 4}, {"mask", 0x10}, {"other", 0x20}};
      std::string form("\x02\0\0\0", 4);
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        const std::string tag = line.substr(0, first), id = line.substr(first + 1, second - first - 1);
        const std::string perms = line.substr(second + 1);
        ASSERT_TRUE(tags.count(tag)) << line;
        const uint16_t t = static_cast<uint16_t>(tags.at(tag) << (id.empty() ? 0 : 1));
        const uint16_t p = static_cast<uint16_t>((perms[0] == 'r' ? 4 : 0) | (perms[1] == 'w' ? 2 : 0) | (perms[2] == 'x' ? 1 : 0));
        const uint32_t n = id.empty() ? 0xFFFFFFFF : static_cast<uint32_t>(std::stoul(id));
        for (uint32_t v : {uint32_t{t} | (uint32_t{p} << 16), n})
          for (int shift = 0; shift < 32; shift += 8) form.push_back(static_cast<char>(v >> shift));
      }
      EXPECT_EQ(form.size(), listed.length) << path << "\n" << text;
      EXPECT_EQ(Sha256Hex(form.data(), form.size()), listed.sha256) << path << "\n" << text;
    }
  }
  EXPECT_EQ(acls, 6u);
}

// cp -a --preserve=all into a tmpfs keeps every attribute and ACL byte for
// byte (trusted.* too, copied as root), hard links and symlinks included.
TEST_F(MountXattr, CopyKeepsEveryAttribute) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to copy trusted.* and devices";
  struct statfs fs {};
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994) GTEST_SKIP() << "/dev/shm is no tmpfs";
  char folder[] = "/dev/shm/pelidor-xattr-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string copy = std::string(folder) + "/copy";
  int status = -1;
  const std::string errors = Capture("cp -a --preserve=all '" + mounted_->root() + "' '" + copy + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << errors;
  for (const ManifestEntry& e : Objects("xattr-3.6.manifest")) EXPECT_EQ(LocalAttributes(copy + e.path), Listed(e.path)) << e.path;
  Capture("rm -rf '" + std::string(folder) + "'");
}

// A disk without attributes (3.6 without an xattrs directory, 3.5, a
// partition of a disk) lists none for any object and finds none: no ACL
// (ENODATA), and for other names the kernel's answer for a disk mounted
// without user_xattr (EOPNOTSUPP), once the mount has told it not to ask.
class MountWithoutAttributes : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(MountWithoutAttributes, EmptyListsNoErrors) {
  PELIDOR_REQUIRE_FUSE();
  const auto [name, manifest] = GetParam();
  std::string error;
  const std::string image = FixturePath(std::string(name).substr(0, std::string(name).find('#')));
  auto mounted = Mounted::Start(image, FixturePath(name), error);
  ASSERT_TRUE(mounted) << error;
  for (const ManifestEntry& e : Objects(manifest)) {
    const std::string path = *mounted / e.path;
    char buffer[16];
    EXPECT_EQ(llistxattr(path.c_str(), buffer, sizeof buffer), 0) << e.path << ": " << strerror(errno);
    EXPECT_EQ(lgetxattr(path.c_str(), "user.comment", buffer, sizeof buffer), -1) << e.path;
    EXPECT_EQ(errno, EOPNOTSUPP) << e.path;
    EXPECT_EQ(lgetxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer), -1) << e.path;
    EXPECT_EQ(errno, ENODATA) << e.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MountWithoutAttributes,
                         testing::Values(std::pair{"sample.img", "sample.manifest"},
                                         std::pair{"disk-mbr.img#5", "disk-mbr.p5.manifest"},
                                         std::pair{"empty-3.6.img", "empty-3.6.manifest"}),
                         [](const auto& info) {
                           std::string label;
                           for (const char* c = info.param.first; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) label += *c;
                           return label;
                         });

}  // namespace
}  // namespace pelidor::test
