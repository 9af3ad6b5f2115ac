// The line-file store's loader on any bytes, compared with a model of the
// text-mode read: CR LF is one line feed, a piece holds at most 1022
// characters and ends after a line feed, each piece loses one line feed and
// then one carriage return, ends at a NUL, and an empty piece is no line.
// Then a save, which must write the lines with CR LF, an append and a
// removal, each followed by a look at the disk.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/linefile.h"
#include "fuzz/support/fuzzfolder.h"

namespace {

const char kName[] = "FLIPWORK.INI";

std::vector<std::string> ModelLoad(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  std::vector<std::string> lines;
  std::string piece;
  auto store = [&] {
    std::string p = piece.substr(0, strnlen(piece.c_str(), piece.size()));
    piece.clear();
    if (!p.empty() && p.back() == '\n') p.pop_back();
    if (p.empty()) return;
    if (p.back() == '\r') p.pop_back();
    if (p.empty()) return;
    lines.push_back(p);
  };
  for (char c : text) {
    piece += c;
    if (c == '\n' || piece.size() == static_cast<size_t>(kLinePieceSize - 1)) store();
  }
  if (!piece.empty()) store();
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

void CheckDisk(const LineFile* f, const char* after) {
  FUZZ_CHECK(ReadFuzzFile(kName) == Joined(HeldLines(f)), after);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("linefile", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzState();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteFuzzFile(kName, bytes);
  LineFile* f = GetLineFile(kName);
  FUZZ_CHECK(f != nullptr, "no slot");
  FUZZ_CHECK(GetLineFile(kName) == f, "a second lookup finds another slot");
  const std::vector<std::string> loaded = HeldLines(f);
  FUZZ_CHECK(loaded == ModelLoad(bytes), "the load differs from the model");
  for (const std::string& l : loaded)
    FUZZ_CHECK(
        !l.empty() && l.size() < static_cast<size_t>(kLinePieceSize) && l.find('\n') == std::string::npos, l);
  // Never re-read: a change on disk is not seen.
  WriteFuzzFile(kName, "WORK=9,changed,1\r\n");
  FUZZ_CHECK(HeldLines(GetLineFile(kName)) == loaded, "the disk was read again");

  FUZZ_CHECK(SaveLineFile(f) == 0, "save");
  CheckDisk(f, "save");

  // An append of a held line in other letter case changes nothing.
  if (!loaded.empty()) {
    std::string other = loaded[0];
    for (char& c : other)
      c = (c >= 'a' && c <= 'z')   ? static_cast<char>(c - 32)
          : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32)
                                   : c;
    AppendLine(kName, other.c_str());
    FUZZ_CHECK(HeldLines(f) == loaded, "an equal line was appended");
  }
  const char kNew[] = "WORK=1,appended,3,1";
  bool present = false;
  for (const std::string& l : loaded) present = present || EqualIgnoringCase(l.c_str(), kNew);
  AppendLine(kName, kNew);
  std::vector<std::string> expect = loaded;
  if (!present) expect.push_back(kNew);
  FUZZ_CHECK(HeldLines(f) == expect, "append");
  CheckDisk(f, "append");

  const int32_t at = static_cast<int32_t>(size % (expect.size() + 1));
  RemoveLine(f, at);
  if (static_cast<size_t>(at) < expect.size()) expect.erase(expect.begin() + at);
  FUZZ_CHECK(HeldLines(f) == expect, "remove");
  CheckDisk(f, "remove");

  // Loaded again at the next start: the lines as saved.
  const std::string saved = ReadFuzzFile(kName);
  ResetLineFiles();
  FUZZ_CHECK(HeldLines(GetLineFile(kName)) == ModelLoad(saved), "reload");
  return 0;
}
