/*
 * Parses a tab-separated summary into a JournalSummary, then uses it to work out the image a
 * replay must produce. ReadJournalSummary checks the counts the text declares against what it
 * parsed; ReplayedImage relies on the resulting block positions and lengths to copy logged blocks
 * over their homes.
 */
#include "journal_summary.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"

namespace pelidor::test {
namespace {

// A line that is not empty gives at least one field, so the caller may look at f[0] without
// checking.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::stoul(text)); }

}  // namespace

JournalSummary ReadJournalSummary(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  JournalSummary s;
  // Maps each name to the member it fills; the pointers lead into `s`. Names matched nowhere are
  // skipped.
  std::map<std::string, uint32_t*> scalars = {
      {"journal_first_block", &s.firstBlock},
      {"journal_size", &s.size},
      {"header_block", &s.headerBlock},
      {"header_last_flush_trans_id", &s.lastFlushTransId},
      {"header_first_unflushed_offset", &s.firstUnflushedOffset},
      {"header_mount_id", &s.mountId},
      {"next_offset", &s.nextOffset},
  };
  std::string line;
  size_t declared = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Fields(line);
    if (f[0] == "trans") {
      // The word itself, five numbers in the order of the struct's members, the wrap flag and the
      // comma-separated home blocks make eight.
      if (f.size() != 8) throw std::runtime_error("bad trans line in " + path);
      SummaryTransaction t{Number(f[1]), Number(f[2]), Number(f[3]), Number(f[4]), Number(f[5]), f[6] == "1", {}};
      std::stringstream homes(f[7]);
      for (std::string home; std::getline(homes, home, ',');) t.homeBlocks.push_back(Number(home));
      if (t.homeBlocks.size() != t.length) throw std::runtime_error("home block count differs in " + path);
      s.transactions.push_back(std::move(t));
    } else if (f.size() == 2 && scalars.count(f[0])) {
      *scalars[f[0]] = Number(f[1]);
    } else if (f.size() == 2 && f[0] == "replayable_transactions") {
      declared = Number(f[1]);
    } else if (f.size() == 2 && f[0] == "crosses_journal_end") {
      s.crossesEnd = f[1] == "1";
    }
  }
  // `declared` stays 0 if its line is absent, so a summary that lists transactions without
  // declaring them is refused too.
  if (declared != s.transactions.size()) throw std::runtime_error("transaction count differs in " + path);
  return s;
}

std::vector<uint8_t> LoadImage(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  if (bytes.empty()) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ReplayedImage(std::vector<uint8_t> image, const JournalSummary& summary, uint32_t lastId,
                                   uint32_t blockSize) {
  // Log blocks are read from this untouched copy, so nothing laid down earlier in the loop can
  // change a later source.
  const std::vector<uint8_t> original = image;
  for (const SummaryTransaction& t : summary.transactions) {
    // Stopping here relies on the transactions being listed by rising id.
    if (t.id > lastId) break;
    uint32_t index = t.descriptionBlock - summary.firstBlock;
    for (size_t i = 0; i < t.homeBlocks.size(); ++i) {
      // The log wraps to its start. With firstBlock 18, size 512 and the description in block 528,
      // index is 510: the first logged block is 529, the second 18.
      uint64_t log = summary.firstBlock + (index + 1 + i) % summary.size;
      std::memcpy(image.data() + uint64_t{t.homeBlocks[i]} * blockSize, original.data() + log * blockSize, blockSize);
    }
  }
  return image;
}

}  // namespace pelidor::test
