// The command line, the help and the manual page, and what each command
// prints for the small fixtures and for each kind of mistake.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "command_line.h"
#include "fixture_table.h"
#include "manifest.h"
#include "run.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

// Runs the pelidor program through RunTool and checks its exit status, standard output and
// standard error against literal text, the sample manifest or the command table the tool itself
// uses. Status 2 stands for a mistake on the command line and status 1 for a request that was
// understood but failed, and the tests keep the two apart. Inputs are the fixture images, plus
// damaged copies that the error test writes into a TempDir. No test relies on what another one
// left behind.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The manual page's text with roff's escapes and font changes taken out.
std::string ManText() {
  const std::string source = ReadWholeFile(PELIDOR_TOOL_MAN_PAGE);
  std::string text;
  // Other escapes and the dot requests pass through unchanged, which the search for ".B pelidor "
  // in the manual page relies on.
  for (size_t i = 0; i < source.size(); ++i) {
    // The page spells a hyphen as a backslash and a hyphen, so "\-\-force" becomes "--force" here.
    // Without this the search for option names would miss them.
    if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (source[i] == '\\' && i + 2 < source.size() && source[i + 1] == 'f') {
      // Together with the loop's own step this drops three characters, the backslash, the f and a
      // one-letter font name: "\fBls\fR" becomes "ls".
      i += 2;  // a font change
    } else {
      text += source[i];
    }
  }
  return text;
}

TEST(ToolCommandLine, MistakesGetStatus2AndAUsageLine) {
  const std::string sample = FixturePath("sample.img");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The texts are looked for as substrings. The two copy cases that end in a newline also pin that
  // nothing follows the hint on its line.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"ls", sample, "-x"}, "unknown option -x for ls"},
      {{"ls", "--size", sample}, "unknown option --size for ls"},
      {{"ls"}, "expected NAME [PATH]"},
      {{"ls", sample, "/", "/etc"}, "expected NAME [PATH]"},
      {{"stat", sample}, "expected NAME PATH"},
      {{"cat", sample}, "expected NAME PATH..."},
      {{"copy", sample}, "pelidor copy: expected NAME PATH DEST (PATH / for the whole partition)\n"},
      {{"copy", sample, "/tmp/x"}, "pelidor copy: expected NAME PATH DEST (PATH / for the whole partition)\n"},
      {{"copy", sample, "/", "/tmp/x", "/tmp/y"}, "pelidor copy: expected NAME PATH DEST"},
      {{"tar", sample, "-f"}, "option -f needs a value"},
      {{"copy", "--force=yes", sample, "/", "/tmp/x"}, "option --force takes no value"},
      {{"list", "extra"}, "takes no operands"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 2) << c.says << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: pelidor"), std::string::npos) << run.err;
    // Usage text belongs on standard error, so a script that reads the output of a mistaken call
    // gets nothing.
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(ToolCommandLine, OptionsAnywhereAndDoubleDashEndsThem) {
  const std::string sample = FixturePath("sample.img");
  // The same two options come bundled and ahead of the operands here, then apart, in the other
  // order and after them in the next run. Both must give the same bytes.
  const ToolRun before = RunTool({"ls", "-la", sample, "/etc"});
  const ToolRun after = RunTool({"ls", sample, "/etc", "-a", "-l"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out, after.out);
  // After "--" the "-l" is one more path to look up in the image. Status 1 shows this: taken as an
  // unknown option it would have ended with status 2.
  const ToolRun ended = RunTool({"cat", sample, "--", "-l"});
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("pelidor: -l: no such file or directory"), std::string::npos) << ended.err;
}

// Every option of every command is in its --help and in the manual page;
// so are the commands, the environment and the exit statuses.
TEST(ToolCommandLine, HelpAndManualPageAgree) {
  const std::string man = ManText();
  const ToolRun top = RunTool({"--help"});
  ASSERT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("exit status: 0 done; 1 something failed"), std::string::npos);
  EXPECT_NE(man.find(".SH EXIT STATUS"), std::string::npos);
  for (const char* word : {"PELIDOR_DISKS", "PELIDOR_NO_REPLAY", "PELIDOR_CACHE_KIB", "--version", "--help"}) {
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
    EXPECT_NE(man.find(word), std::string::npos) << word;
  }
  // The loop follows the tool's own table, so a command or option added there must also reach
  // --help and the manual page before this passes.
  for (const tool::CommandSpec& command : tool::Commands()) {
    EXPECT_NE(top.out.find(std::string("pelidor ") + command.name), std::string::npos) << command.name;
    EXPECT_NE(man.find(std::string(".B pelidor ") + command.name), std::string::npos) << command.name;
    const ToolRun help = RunTool({command.name, "--help"});
    ASSERT_EQ(help.status, 0) << command.name;
    for (const tool::OptionSpec& option : command.options) {
      std::vector<std::string> names;
      // An option may lack either form: '\0' marks a missing short name and a null pointer a
      // missing long one.
      if (option.shortName != '\0') names.push_back(std::string("-") + option.shortName);
      if (option.longName != nullptr) names.push_back(std::string("--") + option.longName);
      for (const std::string& name : names) {
        EXPECT_NE(help.out.find(name), std::string::npos) << command.name << " --help lacks " << name;
        EXPECT_NE(man.find(name), std::string::npos) << "the manual page lacks " << command.name << " " << name;
      }
    }
  }
  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("pelidor ") + tool::kVersion + "\n");
}

TEST(ToolObjects, StatCatReadlink) {
  const std::string sample = FixturePath("sample.img");
  const auto manifest = ReadManifest(FixturePath("sample.manifest"));
  // A path the manifest lacks gives an empty string, which never equals a 64-digit digest, so a
  // missing entry fails the comparison instead of passing unseen.
  const auto sha = [&](const std::string& path) {
    for (const ManifestEntry& e : manifest)
      if (e.path == path) return e.sha256;
    return std::string();
  };
  ToolRun run = RunTool({"cat", sample, "/usr/include/stdio.h"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sha256Hex(run.out.data(), run.out.size()), sha("/usr/include/stdio.h"));
  run = RunTool({"cat", sample, "/etc/hostname", "/etc/fstab"});
  ASSERT_EQ(run.status, 0);
  // The files come out in operand order with nothing between them: 14 bytes of hostname, then 998
  // of fstab. That is why the digest below starts at offset 14.
  EXPECT_EQ(run.out.size(), 14u + 998u);
  EXPECT_EQ(Sha256Hex(run.out.data() + 14, 998), sha("/etc/fstab"));

  run = RunTool({"stat", sample, "/etc/fstab"});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("type: regular file\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("mode: 644 (-rw-r--r--)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("size: 998\n"), std::string::npos) << run.out;
  // Matched only down to the minute; whatever the tool prints after it is left open.
  EXPECT_NE(run.out.find("modify: 2024-06-01 12:00"), std::string::npos) << run.out;

  const std::string hostile = FixturePath("hostile.img");
  run = RunTool({"readlink", hostile, "/var"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The link's target is printed as stored, with a newline added, and is not followed.
  EXPECT_EQ(run.out, "/tmp/escape-16\n");

  struct Refusal {
    std::vector<std::string> args;
    const char* says;
  };
  // These are well-formed requests that the image cannot satisfy, hence status 1. Going on below a
  // regular file is told apart from a name that is not there.
  const Refusal refusals[] = {
      {{"cat", sample, "/etc"}, "pelidor: /etc: is a directory"},
      {{"cat", sample, "/etc/nothing"}, "pelidor: /etc/nothing: no such file or directory"},
      {{"cat", sample, "/etc/fstab/x"}, "pelidor: /etc/fstab/x: not a directory"},
      {{"readlink", sample, "/etc/fstab"}, "pelidor: /etc/fstab: not a symbolic link"},
      {{"stat", sample, "/missing"}, "pelidor: /missing: no such file or directory"},
  };
  for (const Refusal& r : refusals) {
    run = RunTool(r.args);
    EXPECT_EQ(run.status, 1) << r.says;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
  }
}

TEST(ToolLs, ShortLongAllRecursiveJson) {
  const std::string sample = FixturePath("sample.img");
  ToolRun run = RunTool({"ls", sample, "/home/user"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The names come in the directory's own order, not sorted: report.txt stands before notes.txt.
  EXPECT_EQ(run.out, "report.txt\nnotes.txt\ntodo.md\n") << "dot names hidden without -a";
  run = RunTool({"ls", "-a", sample, "/home/user"});
  EXPECT_EQ(run.out, ".\n..\nreport.txt\nnotes.txt\ntodo.md\n.profile\n");
  run = RunTool({"ls", "-l", sample, "/etc"});
  // The size column is as wide as its largest value, so 14 gets a leading space beside the
  // three-digit sizes.
  EXPECT_EQ(run.out,
            "-rw-r--r-- 1 0 0 998 2024-06-01 12:00 fstab\n"
            "-rw-r--r-- 1 0 0 174 2024-06-01 12:00 group\n"
            "-rw-r--r-- 1 0 0  14 2024-06-01 12:00 hostname\n"
            "-rw-r--r-- 1 0 0 642 2024-06-01 12:00 passwd\n");
  // A file given as the operand is listed under the path as typed, not under its last component.
  run = RunTool({"ls", "-l", sample, "/etc/passwd"});
  EXPECT_EQ(run.out, "-rw-r--r-- 1 0 0 642 2024-06-01 12:00 /etc/passwd\n");

  // -R: a heading per directory, as many as the manifest has directories.
  run = RunTool({"ls", "-R", sample});
  ASSERT_EQ(run.status, 0) << run.err;
  // Headings are counted by their colons, which works as long as no listed name contains one. The
  // manifest lists "." and ".." as directories too, so they are left out or directories would be
  // counted more than once.
  size_t dirs = 0;
  for (const ManifestEntry& e : ReadManifest(FixturePath("sample.manifest")))
    dirs += e.type == 'd' && e.Name() != "." && e.Name() != "..";
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), ':'), static_cast<ptrdiff_t>(dirs)) << run.out;
  EXPECT_NE(run.out.find("\n/usr/include:\nstdio.h\n"), std::string::npos) << run.out;

  // JSON: parsed by Python's parser, the names of the manifest in order.
  TempDir dir;
  run = RunTool({"ls", "--json", "-a", sample, "/etc"});
  ASSERT_EQ(run.status, 0);
  // Going through a file keeps the JSON out of the shell's quoting.
  WriteFile(dir / "ls.json", run.out);
  const std::string check = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                            "print(\",\".join(e[\"name\"]+\":\"+e[\"type\"]+\":\"+str(e[\"size\"]) for e in d))' " +
                            dir / "ls.json" + " > " + dir / "names";
  // Needs python3 on the PATH. The parser exits with an error on malformed JSON, so this also
  // checks the syntax.
  ASSERT_EQ(std::system(check.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(dir / "names"), ".:d:144,..:d:176,fstab:f:998,group:f:174,hostname:f:14,passwd:f:642\n");
}

// Names exactly as stored into a pipe; control characters escaped on a terminal.
TEST(ToolLs, ControlCharactersEscapedOnATerminalOnly) {
  const std::string hostile = FixturePath("hostile.img");
  const ToolRun piped = RunTool({"ls", hostile, "/home/user"});
  // The escape byte must arrive raw in a pipe. The "\x1b" in the literal ends before the n, which
  // is no hex digit.
  EXPECT_NE(piped.out.find("\nbad\x1bname\n"), std::string::npos) << piped.out;
  const ToolRun shown = RunToolOnTerminal({"ls", hostile, "/home/user"}, true);
  // The terminal run's text is read from err. Not a single escape byte may be in it, so colour
  // codes would fail this as well.
  EXPECT_EQ(shown.err.find('\x1b'), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("bad\\x1bname"), std::string::npos) << shown.err;
}

TEST(ToolErrors, EachKindGetsItsLine) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img");
  // One MiB of noise from a fixed seed, so the bytes are the same in each run.
  std::string noise(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  WriteFile(dir / "noise.img", noise);
  std::string image = ReadWholeFile(sample);
  // The ReiserFS superblock lies 65536 bytes into the image and holds the root block's number at
  // offset 8.
  const auto* rootField = reinterpret_cast<const uint8_t*>(image.data() + 65536 + 8);
  // The field is little-endian: bytes 13 20 00 00 (hex) give 0x2013, block 8211. The last byte is
  // widened before its shift, since 24 places could otherwise run into the sign bit of an int.
  const uint64_t rootBlock = rootField[0] | rootField[1] << 8 | rootField[2] << 16 | uint64_t{rootField[3]} << 24;
  std::string broken = image;
  // Clears the whole 4096-byte root block but leaves the superblock alone. The image is therefore
  // still known as ReiserFS and fails later than the noise does, with another message.
  std::fill_n(broken.begin() + static_cast<ptrdiff_t>(rootBlock * 4096), 4096, '\0');
  WriteFile(dir / "broken-root.img", broken);
  // Cut after the root: the tree opens, the file bodies far out are gone.
  WriteFile(dir / "cut.img", image.substr(0, (rootBlock + 1) * 4096));

  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"ls", dir / "missing.img"}, "missing.img: no such file"},
      {{"ls", dir / "noise.img"}, "noise.img: not a ReiserFS partition"},
      {{"ls", dir / "broken-root.img"}, "broken-root.img: the partition does not open: damaged"},
      {{"cat", dir / "cut.img", "/usr/include/stdio.h"}, "cut short"},
      {{"copy", dir / "missing.img", "/", dir / "dest"}, "missing.img: no such file"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 1) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Exactly one newline: no usage text and no second message may follow the error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
  }
  // Root reads files whatever their mode, so the check would fail there for no fault of the tool.
  if (geteuid() != 0) {
    WriteFile(dir / "locked.img", image);
    // Mode 0 does not hinder the clean-up, because removing a file needs rights on its folder, not
    // on the file.
    chmod((dir / "locked.img").c_str(), 0);
    const ToolRun run = RunTool({"ls", dir / "locked.img"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("locked.img: permission denied"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace pelidor::test
