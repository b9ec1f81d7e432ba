#include "bitpacker/bitpacker.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarnel::bitpacker {
namespace {

// Bit-at-a-time encoder of the 4-lane layout, written independently of the
// kernels: bit t of lane l's stream is bit (t % 32) of the word at byte
// 16 * (t / 32) + 4 * l.
std::vector<uint8_t> ReferencePack(const std::vector<uint32_t>& values, uint32_t b) {
  std::vector<uint8_t> out(PackedLen(b), 0);
  for (uint32_t i = 0; i < 128; ++i) {
    uint32_t lane = i % 4, k = i / 4;
    for (uint32_t bit = 0; bit < b; ++bit) {
      if (!((values[i] >> bit) & 1)) continue;
      uint32_t t = k * b + bit;
      size_t byte = 16 * (t / 32) + 4 * lane + (t % 32) / 8;
      out[byte] |= static_cast<uint8_t>(1u << (t % 8));
    }
  }
  return out;
}

std::vector<Kernel> Kernels() {
  std::vector<Kernel> ks;
  for (Kernel k : {Kernel::kScalar, Kernel::kSse2, Kernel::kAvx2}) {
    if (KernelAvailable(k)) ks.push_back(k);
  }
  return ks;
}

std::vector<uint32_t> RandomBlock(std::mt19937& rng, uint32_t b) {
  std::vector<uint32_t> v(128);
  uint64_t limit = b == 32 ? 0xFFFFFFFFull : (uint64_t{1} << b) - 1;
  std::uniform_int_distribution<uint64_t> dist(0, limit);
  for (auto& x : v) x = static_cast<uint32_t>(dist(rng));
  if (b > 0) v[37] = static_cast<uint32_t>(limit);  // make the width exact
  return v;
}

TEST(BitPacker, NumBits) {
  EXPECT_EQ(NumBits(0), 0);
  EXPECT_EQ(NumBits(1), 1);
  EXPECT_EQ(NumBits(2), 2);
  EXPECT_EQ(NumBits(255), 8);
  EXPECT_EQ(NumBits(256), 9);
  EXPECT_EQ(NumBits(0xFFFFFFFFu), 32);
  EXPECT_EQ(NumBits64(uint64_t{1} << 40), 41);
  std::vector<uint32_t> v(128, 0);
  EXPECT_EQ(BlockNumBits(v.data()), 0);
  v[127] = 5;
  v[3] = 8;
  EXPECT_EQ(BlockNumBits(v.data()), 4);
}

// Every kernel matches the bit-level reference for every width, in both
// directions, and reads/writes exactly 16 * b bytes.
TEST(BitPacker, AllKernelsMatchReferenceForEveryWidth) {
  std::mt19937 rng(42);
  auto kernels = Kernels();
  for (uint32_t b = 0; b <= 32; ++b) {
    for (int round = 0; round < 20; ++round) {
      auto values = RandomBlock(rng, b);
      auto expected = ReferencePack(values, b);
      for (Kernel k : kernels) {
        std::vector<uint8_t> out(PackedLen(b) + 32, 0xAB);
        EXPECT_EQ(PackBlockWith(k, values.data(), b, out.data()), PackedLen(b));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
            << KernelName(k) << " b=" << b;
        for (size_t i = PackedLen(b); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);

        // Decode from an exactly sized heap buffer so that ASan catches any
        // read past the block.
        std::vector<uint8_t> exact(expected);
        std::vector<uint32_t> decoded(128, 0xDEADBEEF);
        EXPECT_EQ(UnpackBlockWith(k, exact.data(), b, decoded.data()), PackedLen(b));
        EXPECT_EQ(decoded, values) << KernelName(k) << " b=" << b;
      }
    }
  }
}

TEST(BitPacker, ActiveKernelIsTheBestAvailable) {
  Kernel best = Kernels().back();
  EXPECT_EQ(ActiveKernel(), best) << KernelName(ActiveKernel());
  std::mt19937 rng(7);
  auto values = RandomBlock(rng, 11);
  std::vector<uint8_t> out(PackedLen(11));
  PackBlock(values.data(), 11, out.data());
  EXPECT_EQ(out, ReferencePack(values, 11));
  std::vector<uint32_t> decoded(128);
  UnpackBlock(out.data(), 11, decoded.data());
  EXPECT_EQ(decoded, values);
}

// With b = 3 the first 16 bytes hold, per lane, values 0-9 of the lane in
// bits 0-29 and the low 2 bits of value 10 in bits 30-31.
TEST(BitPacker, ThreeBitLayout) {
  std::vector<uint32_t> values(128);
  for (uint32_t i = 0; i < 128; ++i) values[i] = (i * 5 + i / 4) & 7;
  for (Kernel k : Kernels()) {
    std::vector<uint8_t> out(48);
    PackBlockWith(k, values.data(), 3, out.data());
    for (uint32_t lane = 0; lane < 4; ++lane) {
      uint32_t word0 = out[4 * lane] | (out[4 * lane + 1] << 8) | (out[4 * lane + 2] << 16) |
                       (static_cast<uint32_t>(out[4 * lane + 3]) << 24);
      uint32_t expected = 0;
      for (uint32_t kk = 0; kk < 10; ++kk) expected |= values[4 * kk + lane] << (3 * kk);
      expected |= (values[40 + lane] & 3) << 30;
      EXPECT_EQ(word0, expected) << KernelName(k) << " lane " << lane;
    }
  }
}

// Packing keeps only the low b bits, identically in every kernel.
TEST(BitPacker, OversizedValuesAreMaskedIdentically) {
  std::mt19937 rng(3);
  std::vector<uint32_t> values(128);
  for (auto& v : values) v = rng();
  for (uint32_t b : {1u, 7u, 13u, 31u}) {
    std::vector<uint32_t> masked(values);
    for (auto& v : masked) v &= (1u << b) - 1;
    auto expected = ReferencePack(masked, b);
    for (Kernel k : Kernels()) {
      std::vector<uint8_t> out(PackedLen(b));
      PackBlockWith(k, values.data(), b, out.data());
      EXPECT_EQ(out, expected) << KernelName(k) << " b=" << b;
    }
  }
}

TEST(BitPacker, PrefixSumPlusOne) {
  std::vector<uint32_t> deltas(128, 0);
  deltas[0] = 5;
  deltas[1] = 2;
  std::vector<uint32_t> docs(128);
  PrefixSumPlusOne(deltas.data(), static_cast<uint32_t>(-1), docs.data());
  EXPECT_EQ(docs[0], 5u);
  EXPECT_EQ(docs[1], 8u);
  EXPECT_EQ(docs[2], 9u);
  EXPECT_EQ(docs[127], 8u + 126u);
  std::mt19937 rng(4);
  std::vector<uint32_t> random(128), got(128);
  for (auto& v : random) v = rng();
  for (uint32_t plus : {0u, 1u}) {
    uint32_t acc = 0xFFFFFFF0u;  // wraps around
    std::vector<uint32_t> expected;
    for (uint32_t v : random) expected.push_back(acc += v + plus);
    if (plus) {
      PrefixSumPlusOne(random.data(), 0xFFFFFFF0u, got.data());
    } else {
      PrefixSum(random.data(), 0xFFFFFFF0u, got.data());
    }
    EXPECT_EQ(got, expected);
  }
  // In place.
  PrefixSumPlusOne(deltas.data(), 99, deltas.data());
  EXPECT_EQ(deltas[0], 105u);
  EXPECT_EQ(deltas[127], 108u + 126u);
}

}  // namespace
}  // namespace quarnel::bitpacker
