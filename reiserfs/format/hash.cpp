/*
 * Computes the name hashes that order directory entries and turns one into an entry offset. Bytes
 * are widened through Signed, so 0x80 and above count as negative whatever the platform's plain
 * char is. Sums are kept in uint32_t, where overflow wraps by definition. EntryOffsetBase picks
 * the hash by its code and masks it, leaving the low 7 bits clear for the generation.
 */
#include "format/hash.h"

namespace pelidor {
namespace {

inline int32_t Signed(char c) { return static_cast<int8_t>(c); }
inline uint32_t SignedWord(char c) { return static_cast<uint32_t>(Signed(c)); }

constexpr uint32_t kTeaDelta = 0x9E3779B9u;

struct TeaState {
  uint32_t h0 = 0x9464A485u;
  uint32_t h1 = 0x542E1A94u;

  void Mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int rounds) {
    uint32_t x = h0, y = h1, sum = 0;
    for (int i = 0; i < rounds; ++i) {
      sum += kTeaDelta;
      x += ((y << 4) + a) ^ (y + sum) ^ ((y >> 5) + b);
      y += ((x << 4) + c) ^ (x + sum) ^ ((x >> 5) + d);
    }
    h0 += x;
    h1 += y;
  }
};

// Four bytes as one word; a byte >= 0x80 sets every bit above its own.
uint32_t TeaWord(const char* p) {
  // If p[0] is 0x80, its term is 0xFFFFFF80 and hides the other three bytes; a plain little-endian
  // load would give different hashes.
  return SignedWord(p[0]) | (SignedWord(p[1]) << 8) | (SignedWord(p[2]) << 16) | (SignedWord(p[3]) << 24);
}

}  // namespace

uint32_t R5Hash(std::string_view name) {
  uint32_t h = 0;
  for (char c : name) {
    int32_t s = Signed(c);
    // For "a" (97) this is (0 + 1552 + 6) * 11 = 17138, which EntryOffsetBase masks to 17024.
    h = (h + static_cast<uint32_t>(s) * 16u + static_cast<uint32_t>(s >> 4)) * 11u;  // s >> 4 floors
  }
  return h;
}

uint32_t TeaHash(std::string_view name) {
  TeaState state;
  const char* p = name.data();
  size_t left = name.size();
  for (; left >= 16; p += 16, left -= 16) state.Mix(TeaWord(p), TeaWord(p + 4), TeaWord(p + 8), TeaWord(p + 12), 6);

  uint32_t length = static_cast<uint32_t>(name.size()) & 0xFF;
  uint32_t pad = length | (length << 8) | (length << 16) | (length << 24);
  uint32_t words[4] = {pad, pad, pad, pad};
  size_t whole = left / 4;
  for (size_t i = 0; i < whole; ++i) words[i] = TeaWord(p + 4 * i);
  if (whole < 4) {
    // Leftover bytes shift into the padding: the fifth byte 'e' (0x65) of a 5-byte name turns
    // 0x05050505 into 0x05050565.
    for (size_t i = 4 * whole; i < left; ++i) words[whole] = (words[whole] << 8) | SignedWord(p[i]);
  }
  // Runs even when no bytes are left, then on padding alone.
  state.Mix(words[0], words[1], words[2], words[3], 10);
  return state.h0 ^ state.h1;
}

uint32_t RupasovHash(std::string_view name) {
  uint32_t a = 0;
  for (char c : name) a = a * 10u + static_cast<uint32_t>(Signed(c) - 48);
  // A name of up to 40 bytes adds 40 + 41 + ... + 255 = 31860; one longer than 255 adds nothing.
  for (uint32_t j = name.size() > 40 ? static_cast<uint32_t>(name.size()) : 40; j <= 255; ++j) a += j;
  return a << 7;
}

uint32_t EntryOffsetBase(HashCode hash, std::string_view name) {
  uint32_t h = 0;
  switch (hash) {
    case HashCode::R5: h = R5Hash(name); break;
    case HashCode::Tea: h = TeaHash(name); break;
    case HashCode::Rupasov: h = RupasovHash(name); break;
    case HashCode::Unknown: break;
  }
  h &= kHashMask;
  return h == 0 ? 128 : h;
}

}  // namespace pelidor
