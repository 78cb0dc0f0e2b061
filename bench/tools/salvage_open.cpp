// Opens a partition in salvage mode (the scan and the index) and prints
// what salvage found; nothing else is read.
#include <cstdio>

#include "fs/volume.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelidor-bench-salvage IMAGE\n");
    return 2;
  }
  auto source = pelidor::OpenFileSource(argv[1]);
  if (!source) return 1;
  pelidor::VolumeOptions options;
  options.salvage = true;
  auto volume = pelidor::Volume::Open(*source, options);
  if (!volume) {
    std::fprintf(stderr, "does not open: %s\n", pelidor::ErrorText(volume.error()));
    return 1;
  }
  const pelidor::SalvageReport r = (*volume)->Salvage();
  std::printf("scanned %llu blocks, %llu leaves reached, %llu candidates, %llu indexed in %llu bytes, %llu lost spans\n",
              (unsigned long long)r.blocksScanned, (unsigned long long)r.leavesReached,
              (unsigned long long)r.candidates, (unsigned long long)r.leavesIndexed, (unsigned long long)r.indexBytes,
              (unsigned long long)r.lostSpans);
  return 0;
}
