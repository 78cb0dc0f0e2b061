// pelidor-bench-replay IMAGE READS: issues exactly the preads listed in
// READS ("length offset" per line, as a trace of pelidor-verify gives them)
// and nothing else: node-sized reads into one block, the others one after
// another into a buffer of the verifier's size. The time it takes is the
// floor for the verifier's own pattern of reads; the rest is the library's
// work.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pelidor-bench-replay IMAGE READS NODE_SIZE\n");
    return 2;
  }
  struct Read {
    unsigned long long length, offset;
  };
  std::vector<Read> reads;
  FILE* list = std::fopen(argv[2], "r");
  if (list == nullptr) return 1;
  Read r{};
  while (std::fscanf(list, "%llu %llu", &r.length, &r.offset) == 2) reads.push_back(r);
  std::fclose(list);
  const unsigned long long nodeSize = std::strtoull(argv[3], nullptr, 10);
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  constexpr size_t kBuffer = 62914560;
  const std::unique_ptr<char[]> big(new char[kBuffer]);
  const std::unique_ptr<char[]> node(new char[nodeSize]);
  size_t at = 0;
  for (const Read& read : reads) {
    char* into;
    if (read.length == nodeSize) {
      into = node.get();
      at = 0;
    } else {
      if (read.length > kBuffer) return 1;
      if (at + read.length > kBuffer) at = 0;
      into = big.get() + at;
      at += read.length;
    }
    if (::pread(fd, into, read.length, static_cast<off_t>(read.offset)) != static_cast<ssize_t>(read.length)) return 1;
  }
  ::close(fd);
  return 0;
}
