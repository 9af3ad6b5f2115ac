#include "protocol/signature.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

namespace {

uint32_t Crc(const std::string& s) { return LineChecksum(s.data(), s.size()); }

TEST(SignatureTable, IsTheReflectedCrc32Table) {
  BuildSignatureTable();
  EXPECT_EQ(SignatureTable[0], 0u);
  EXPECT_EQ(SignatureTable[1], 0x77073096u);
  EXPECT_EQ(SignatureTable[255], 0x2D02EF8Du);
}

TEST(LineChecksum, KnownVectors) {
  EXPECT_EQ(Crc("123456789"), 0x2DFD2D88u);
  EXPECT_EQ(Crc("abc"), 0xCA6598D0u);
  EXPECT_EQ(Crc(""), 0u);
}

// The usual CRC-32 pre-sets the register and inverts the result; undoing both
// around zlib must give our checksum for every text.
TEST(LineChecksum, AgreesWithZlibOverRandomTexts) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 500; ++round) {
    std::string s(rng() % 300, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    // zlib's crc32 inverts the register on entry and on exit: pre-set it so
    // that the raw register starts at 0, then invert the result back.
    uLong z = crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    EXPECT_EQ(Crc(s), static_cast<uint32_t>(z ^ 0xFFFFFFFFul)) << "length " << s.size();
  }
}

TEST(SignLine, AppendsSuffixAndVerifies) {
  char buf[64] = "GETRANGE=0";
  ASSERT_TRUE(SignLine(buf, sizeof buf));
  EXPECT_STREQ(buf, "GETRANGE=0 S0:9221376F\n");

  char empty[16] = "";
  ASSERT_TRUE(SignLine(empty, sizeof empty));
  EXPECT_STREQ(empty, " S0:00000000\n");
}

TEST(SignLine, RefusesWhenTheSuffixDoesNotFit) {
  char buf[24] = "GETRANGE=0";  // needs 10 + 13 + 1 = 24: fits exactly
  EXPECT_TRUE(SignLine(buf, sizeof buf));
  char small[23] = "GETRANGE=0";
  EXPECT_FALSE(SignLine(small, sizeof small));
  EXPECT_STREQ(small, "GETRANGE=0");
}

TEST(SignLine, SignedLineRoundTrips) {
  char buf[128] = "WORK=7,P15,14,3,1,2";
  ASSERT_TRUE(SignLine(buf, sizeof buf));
  buf[strlen(buf) - 1] = '\0';  // the receiver has dropped the line end
  EXPECT_EQ(CheckLineSignature(buf), 0);
  CutAtSpace(buf);
  EXPECT_STREQ(buf, "WORK=7,P15,14,3,1,2");
}

struct SignatureCase {
  const char* line;
  int expected;
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CheckLineSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CheckLineSignatureTest, Result) {
  EXPECT_EQ(CheckLineSignature(GetParam().line), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLineSignatureTest,
    ::testing::Values(SignatureCase{"GETRANGE=0 S0:9221376F", 0},
                      SignatureCase{"GETRANGE=0 S0:9221376f", 0},          // lower-case digits
                      SignatureCase{"GETRANGE=0 S0:9221376Fxyz", 0},       // trailing bytes unread
                      SignatureCase{"GETRANGE=0 s0:9221376F", -991},       // lower-case s
                      SignatureCase{"GETRANGE=0 S1:9221376F", -990},       // version
                      SignatureCase{"GETRANGE=0 S1:9221376G", -989},       // digits read first
                      SignatureCase{"GETRANGE=0 S0:9221377F", -989},       // one digit changed
                      SignatureCase{"GETRANGE=0 S0:92213G6F", -989},       // not a digit
                      SignatureCase{"GETRANGE=0 S0:9221376", -989},        // last digit missing
                      SignatureCase{"", -991},                             // empty
                      SignatureCase{"S0:9221376", -991},                   // shorter than 11
                      SignatureCase{"GETRANGE=0 X0:9221376F", -991},       // no pattern
                      SignatureCase{"A Sx:12345678 S0:9221376F", -990}));  // earlier pattern wins

TEST(CheckLineSignature, EarlierPatternInTextIsTakenAndFails) {
  // The text itself holds " S0:" before its true signature: the check is
  // made at that first place, over the shorter text, and fails.
  char buf[128] = "WORK=1,P S0:DEADBEEF";
  ASSERT_TRUE(SignLine(buf, sizeof buf));
  buf[strlen(buf) - 1] = '\0';
  EXPECT_EQ(CheckLineSignature(buf), -989);
}

TEST(CutAtSpace, CutsAtFirstBlankOnly) {
  char a[] = "one two three";
  CutAtSpace(a);
  EXPECT_STREQ(a, "one");
  char b[] = "nospace";
  CutAtSpace(b);
  EXPECT_STREQ(b, "nospace");
}

}  // namespace
