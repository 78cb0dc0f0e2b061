// The scan of the machine's block devices, over a folder that stands in for
// "/": a fake sys/class/block and regular image files in place of /dev nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "discovery/detect.h"
#include "fixtures.h"
#include "io/byte_source.h"
#include "scoped_env.h"

namespace pelidor {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ScopedEnv;
using test::TempDir;

class FakeMachine {
 public:
  FakeMachine() { fs::create_directories(root_ / "sys/class/block"); }
  const std::string& Root() const { return root_.path(); }
  std::string Dev(const std::string& name) const { return root_ / ("dev/" + name); }

  // A device folder with the given attributes ("size", "partition", "start", "uevent").
  void Device(const std::string& sysPath, const std::map<std::string, std::string>& attributes) {
    fs::path dir = fs::path(root_ / "sys/class/block") / sysPath;
    fs::create_directories(dir);
    for (const auto& [name, value] : attributes) std::ofstream(dir / name) << value << "\n";
  }
  // As sysfs shows a partition: a link beside its disk, into the disk's folder.
  void Partition(const std::string& disk, const std::string& name, const std::map<std::string, std::string>& attributes) {
    Device(disk + "/" + name, attributes);
    fs::create_symlink(disk + "/" + name, fs::path(root_ / "sys/class/block") / name);
  }
  // The node's bytes: sectors [first, first + count) of a fixture (count 0: all of it).
  void Node(const std::string& devName, const std::string& fixture, uint64_t first = 0, uint64_t count = 0) {
    fs::create_directories(fs::path(Dev(devName)).parent_path());
    std::ifstream in(FixturePath(fixture), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (count != 0) bytes = bytes.substr(first * 512, count * 512);
    std::ofstream(Dev(devName), std::ios::binary) << bytes;
  }

 private:
  TempDir root_;
};

std::vector<std::string> Scan(const FakeMachine& machine) {
  ScopedEnv env;
  env.Unset("PELIDOR_DISKS").Set("PELIDOR_SCAN_ROOT", machine.Root() + "/");
  std::vector<std::string> names;
  DetectPartitions([&](const std::string& name) { names.push_back(name); });
  return names;
}

std::string SuperBlockBytes(const std::string& name) {
  Result<SourcePtr> source = OpenPartitionByName(name);
  if (!source) return "cannot open " + name;
  std::string bytes(204, 0);
  if (!(*source)->ReadAt(65536, bytes.data(), bytes.size())) return "cannot read " + name;
  return bytes;
}

TEST(DetectScan, DisksAndTheirPartitions) {
  FakeMachine m;
  // An MBR disk whose partitions the kernel lists: found in the table and
  // reported by their device paths (sda2 without a start: matched by number).
  m.Device("sda", {{"size", "28672"}});
  m.Partition("sda", "sda1", {{"partition", "1"}, {"start", "2048"}, {"size", "8192"}});
  m.Partition("sda", "sda2", {{"partition", "2"}, {"size", "6144"}});
  m.Partition("sda", "sda5", {{"partition", "5"}, {"start", "18432"}, {"size", "6144"}});
  m.Node("sda", "disk-mbr.img");
  m.Node("sda1", "disk-mbr.img", 2048, 8192);
  m.Node("sda2", "disk-mbr.img", 10240, 6144);
  m.Node("sda5", "disk-mbr.img", 18432, 6144);
  // A GPT disk without partition devices, plus one the kernel knows of that
  // is in no table read here.
  m.Device("sdb", {{"size", "32768"}});
  m.Partition("sdb", "sdb4", {{"partition", "4"}, {"start", "40000"}, {"size", "5120"}});
  m.Node("sdb", "disk-gpt.img");
  m.Node("sdb4", "sample.img");
  // A whole-disk file system whose stale MBR made the kernel list a partition.
  m.Device("vda", {{"size", "5120"}, {"uevent", "MAJOR=254\nMINOR=0\nDEVNAME=vda\nDEVTYPE=disk"}});
  m.Partition("vda", "vda1", {{"partition", "1"}, {"start", "100"}, {"size", "4000"}});
  m.Node("vda", "sample.img");
  m.Node("vda1", "sample.img");
  // Loop devices: an unbound one (size 0) is not opened; numbers sort as numbers.
  m.Device("loop0", {{"size", "0"}});
  m.Node("loop0", "sample.img");
  m.Device("loop10", {{"size", "5120"}});
  m.Node("loop10", "sample.img");
  m.Device("loop2", {{"size", "5120"}});
  m.Node("loop2", "empty-3.6.img");
  // A node in a subfolder of /dev, named the sysfs way.
  m.Device("cciss!c0d0", {{"size", "5120"}});
  m.Node("cciss/c0d0", "sample.img");
  // A drive without medium, one without a node, one whose name climbs out.
  m.Device("sr0", {{"size", "0"}});
  m.Device("sdz", {{"size", "5120"}});
  m.Device("evil", {{"size", "5120"}, {"uevent", "DEVNAME=../outside.img"}});
  std::filesystem::copy_file(FixturePath("sample.img"), m.Root() + "/outside.img");
  // A partition whose disk is not listed is probed as it stands.
  m.Device("nvme0n1p1", {{"partition", "1"}, {"start", "2048"}, {"size", "5120"}});
  m.Node("nvme0n1p1", "sample.img");

  // What the scan looks at (and the tool checks for devices that refuse
  // it): every device but the empty and the unnamed ones, partitions after
  // their disk, a partition without its disk last.
  {
    ScopedEnv env;
    env.Unset("PELIDOR_DISKS").Set("PELIDOR_SCAN_ROOT", m.Root() + "/");
    EXPECT_EQ(MachineDevices(),
              (std::vector<std::string>{m.Dev("cciss/c0d0"), m.Dev("loop2"), m.Dev("loop10"), m.Dev("sda"),
                                        m.Dev("sda1"), m.Dev("sda2"), m.Dev("sda5"), m.Dev("sdb"), m.Dev("sdb4"),
                                        m.Dev("sdz"), m.Dev("vda"), m.Dev("vda1"), m.Dev("nvme0n1p1")}));
  }
  std::vector<std::string> names = Scan(m);
  EXPECT_EQ(names, (std::vector<std::string>{m.Dev("cciss/c0d0"), m.Dev("loop2"), m.Dev("loop10"), m.Dev("sda2"),
                                             m.Dev("sda5"), m.Dev("sdb") + "#1", m.Dev("sdb") + "#3", m.Dev("sdb4"),
                                             m.Dev("vda"), m.Dev("nvme0n1p1")}));
  for (const std::string& name : names) EXPECT_TRUE(OpenPartitionByName(name)) << name;
  // Inside its disk or as a device of its own, a partition is the same.
  EXPECT_EQ(SuperBlockBytes(m.Dev("sda5")), SuperBlockBytes(m.Dev("sda") + "#5"));
  EXPECT_EQ(SuperBlockBytes(m.Dev("sda2")), SuperBlockBytes(m.Dev("sda") + "#2"));
}

TEST(DetectScan, NothingToScan) {
  TempDir empty;
  ScopedEnv env;
  env.Unset("PELIDOR_DISKS").Set("PELIDOR_SCAN_ROOT", empty.path());
  int reported = 0;
  DetectPartitions([&](const std::string&) { ++reported; });
  EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace pelidor
