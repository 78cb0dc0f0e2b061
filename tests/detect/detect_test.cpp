// Detection as the programs see it: places listed in PELIDOR_DISKS, the
// names reported, and opening by those names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "discovery/detect.h"
#include "fixtures.h"
#include "io/byte_source.h"
#include "scoped_env.h"

namespace pelidor {
namespace {

using test::FixturePath;
using test::ScopedEnv;
using test::TempDir;

std::vector<std::string> Detect() {
  std::vector<std::string> names;
  DetectPartitions([&](const std::string& name) { names.push_back(name); });
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scan root with one whole ReiserFS disk in it, to show it is not read.
void MakeScanRootWithDisk(const TempDir& root) {
  std::filesystem::create_directories(root / "sys/class/block/vda");
  std::filesystem::create_directories(root / "dev");
  std::filesystem::copy_file(FixturePath("sample.img"), root / "dev/vda");
}

TEST(DetectPlaces, NamesInListOrder) {
  const std::string sample = FixturePath("sample.img"), mbr = FixturePath("disk-mbr.img"),
                    gpt = FixturePath("disk-gpt.img");
  ScopedEnv env;
  env.Set("PELIDOR_DISKS", sample + ":" + mbr + ":" + gpt);
  EXPECT_EQ(Detect(), (std::vector<std::string>{sample, mbr + "#2", mbr + "#5", gpt + "#1", gpt + "#3"}));
}

TEST(DetectPlaces, SetButEmptyNamesNothing) {
  TempDir root;
  MakeScanRootWithDisk(root);
  ScopedEnv env;
  env.Set("PELIDOR_SCAN_ROOT", root.path());
  for (const char* list : {"", ":"}) {
    env.Set("PELIDOR_DISKS", list);
    EXPECT_TRUE(Detect().empty()) << '"' << list << '"';
  }
}

TEST(DetectPlaces, WhatIsNoDiskIsPassedOver) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "short", "x");
  std::string random(3 << 20, 0);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(dir / "random", random);
  ::mkdir((dir / "folder").c_str(), 0755);
  ::mkfifo((dir / "fifo").c_str(), 0644);  // must not hang the open
  const std::string sample = FixturePath("sample.img");
  ScopedEnv env;
  env.Set("PELIDOR_DISKS", dir / "missing" + ":" + dir / "empty" + ":" + dir / "short" + ":" + dir / "random" + ":" +
                               dir / "folder" + ":" + dir / "fifo" + ":" + sample + ":" +
                               sample + "/below");
  EXPECT_EQ(Detect(), (std::vector<std::string>{sample}));
}

TEST(DetectPlaces, EscapedSeparatorsAndBackslashes) {
  TempDir dir;
  const std::string odd = dir / "by-path:pci-0000:00\\x.img";
  std::filesystem::create_symlink(FixturePath("disk-gpt.img"), odd);
  std::string escaped;
  for (char c : odd) {
    if (c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  ScopedEnv env;
  env.Set("PELIDOR_DISKS", escaped);
  EXPECT_EQ(Detect(), (std::vector<std::string>{odd + "#1", odd + "#3"}));
  EXPECT_TRUE(OpenPartitionByName(odd + "#3"));
}

TEST(DetectPlaces, EachPartitionOnce) {
  TempDir dir;
  const std::string mbr = FixturePath("disk-mbr.img");
  std::filesystem::create_symlink(mbr, dir / "alias.img");
  ScopedEnv env;
  // The same disk under two names, and one of its partitions by its own name.
  env.Set("PELIDOR_DISKS", mbr + "#5:" + mbr + ":" + dir / "alias.img" + ":" + mbr);
  EXPECT_EQ(Detect(), (std::vector<std::string>{mbr + "#5", mbr + "#2"}));
}

TEST(DetectPlaces, OpenByName) {
  TempDir dir;
  const std::string mbr = FixturePath("disk-mbr.img"), sample = FixturePath("sample.img");
  // A file whose own name ends like a partition name opens as it stands.
  std::filesystem::copy_file(sample, dir / "backup.img#2");
  std::filesystem::create_symlink(mbr, dir / "odd#disk.img");
  struct Row {
    std::string name;
    std::optional<Error> error;  // nothing: opens
    uint64_t size = 0;
  };
  const Row rows[] = {
      {sample, std::nullopt, 2621440},
      {mbr + "#2", std::nullopt, 6144 * 512},
      {mbr + "#5", std::nullopt, 6144 * 512},
      {dir / "backup.img#2", std::nullopt, 2621440},
      {dir / "odd#disk.img#5", std::nullopt, 6144 * 512},
      {mbr, Error::Corrupt},            // the disk is no partition
      {mbr + "#1", Error::Corrupt},     // ext2
      {mbr + "#6", Error::Corrupt},     // zeros
      {mbr + "#3", Error::NotFound},    // the extended container
      {mbr + "#4", Error::NotFound},    // unused slot
      {mbr + "#0", Error::NotFound},
      {mbr + "#", Error::NotFound},
      {mbr + "#x", Error::NotFound},
      {sample + "#1", Error::NotFound},  // a file system has no table
      {dir / "missing.img", Error::NotFound},
      {dir / "missing.img#2", Error::NotFound},
      {"", Error::Invalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<SourcePtr> opened = OpenPartitionByName(row.name);
    ASSERT_EQ(opened.ok(), !row.error.has_value());
    if (opened) EXPECT_EQ((*opened)->Size(), row.size);
    else EXPECT_EQ(opened.error(), *row.error);
  }
}

}  // namespace
}  // namespace pelidor
