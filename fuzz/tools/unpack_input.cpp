// Turns a fuzz input back into a raw image file (sparse where it is zero),
// so a finding can be replayed with pelidor-demo or pelidor-verify:
//   fuzz-unpack INPUT OUT.img
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "input_format.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz-unpack INPUT OUT.img\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const pelidor::fuzz::FuzzImage image = pelidor::fuzz::DecodeImage(input.data(), input.size());
  const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(image.size)) != 0) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  for (const auto& [start, bytes] : image.runs) {
    if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(start)) != static_cast<ssize_t>(bytes.size())) {
      std::cerr << "cannot write " << argv[2] << "\n";
      return 1;
    }
  }
  close(fd);
  std::cout << argv[2] << ": " << image.size << " bytes, " << image.runs.size() << " runs"
            << (image.replayJournal ? "" : ", opened without replay") << "\n";
  return 0;
}
