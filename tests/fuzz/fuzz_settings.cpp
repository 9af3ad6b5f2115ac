// The settings file on any bytes: every key read as the program reads it
// (GetSetting, GetSettingInt, the start-up reading with its bounds, the last
// connection's hexadecimal time), compared with a model of the lookup (the
// first line that is the key, ASCII case ignored, directly followed by "="),
// then every key written and read back, and the file reloaded.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/scheduler.h"
#include "files/linefile.h"
#include "files/settingkeys.h"
#include "files/settings.h"
#include "fuzz/support/fuzzfolder.h"
#include "shell/startup.h"

namespace {

const char kName[] = "REVSTACK.INI";

std::vector<std::string> Held() { return HeldLines(GetLineFile(kName)); }

bool Belongs(const std::string& line, const char* key, std::string* value) {
  size_t n = strlen(key);
  if (line.size() <= n || line[n] != '=') return false;
  for (size_t i = 0; i < n; ++i) {
    char a = line[i], b = key[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  *value = line.substr(n + 1);
  return true;
}

std::string ModelGet(const std::vector<std::string>& lines, const char* key, size_t size, const char* def) {
  std::string value = def != nullptr ? def : "";
  for (const std::string& l : lines) {
    if (Belongs(l, key, &value)) break;
  }
  return value.substr(0, std::min(size - 1, strnlen(value.c_str(), value.size())));
}

// atol, with the digits wrapping at 32 bits.
int32_t ModelInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - v : v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  EnterFuzzFolder("settings", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzState();
  WriteFuzzFile(kName, data, size);
  const std::vector<std::string> lines = Held();

  for (const SettingKey* k = SettingKeys(); k->name != nullptr; ++k) {
    char text[kSettingTextSize];
    GetSetting(k->name, text, sizeof text, "dflt");
    FUZZ_CHECK(text == ModelGet(lines, k->name, sizeof text, "dflt"), k->name);
    char small[5];
    GetSetting(k->name, small, sizeof small, nullptr);
    FUZZ_CHECK(small == ModelGet(lines, k->name, sizeof small, nullptr), k->name);
    const int32_t plain = GetSettingInt(k->name, -77);
    FUZZ_CHECK(plain == ModelInt(ModelGet(lines, k->name, 20, "-77")), k->name);
    if (!k->text) {
      const int32_t read = ReadSettingInt(k->name);
      FUZZ_CHECK(!k->has_min || read >= k->min, k->name);
      FUZZ_CHECK(!k->has_max || read <= k->max, k->name);
      FUZZ_CHECK(read == ClampSetting(*k, GetSettingInt(k->name, k->int_default)), k->name);
    }
  }
  ReadShellSettings();
  FUZZ_CHECK(Shell.Ranges >= 0 && Shell.Ranges <= 100 && Shell.DisplayFrequency >= 1, "start-up bounds");
  FUZZ_CHECK(strnlen(Shell.UserName, sizeof Shell.UserName) < sizeof Shell.UserName, "user name");
  LoadLastConnection();
  CheckConnectionWanted();

  // Every fifth key written (which ones depends on the input; each write
  // saves the file), then read back; a change of letter case alone is not
  // stored, so the value read is equal ignoring case.
  int n = 0;
  for (const SettingKey* k = SettingKeys(); k->name != nullptr; ++k, ++n) {
    if (static_cast<size_t>(n) % 5 != size % 5) continue;
    if (k->text) {
      const std::string value = "Value " + std::to_string(n) + (n % 2 ? "x" : "X");
      SetSetting(k->name, value.c_str());
      char back[kSettingTextSize];
      GetSetting(k->name, back, sizeof back, nullptr);
      FUZZ_CHECK(EqualIgnoringCase(back, value.c_str()), k->name);
    } else {
      const int32_t value = (n % 3 == 0) ? -n : n * 1000;
      SetSettingInt(k->name, value);
      FUZZ_CHECK(GetSettingInt(k->name, 12345) == value, k->name);
    }
  }
  const std::vector<std::string> written = Held();
  std::string joined;
  for (const std::string& l : written) joined += l + "\r\n";
  FUZZ_CHECK(ReadFuzzFile(kName) == joined, "the file on disk");
  // Loaded again at the next start. A line that a NUL byte cut right after a
  // carriage return ends in one; written with its CR LF it loses it again.
  std::vector<std::string> expect;
  for (std::string l : written) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) expect.push_back(l);
  }
  ResetLineFiles();
  FUZZ_CHECK(Held() == expect, "reload");
  return 0;
}
