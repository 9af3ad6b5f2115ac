#include "files/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "files/linefile.h"
#include "files/settingkeys.h"
#include "util/digits.h"
#include "util/fields.h"
#include "view/logview.h"

namespace {

const char kSettingsFile[] = "REVSTACK.INI";

// One lock covers every lookup, change and save of the settings file, so the
// main and connection threads never work on it at the same time.
std::mutex g_settings_lock;

// The value part of a line that belongs to the key: the key (ASCII case
// ignored) directly followed by "=". nullptr when the line is another key's.
const char* ValueOf(const char* line, const char* key) {
  for (; *key != '\0'; ++key, ++line) {
    unsigned char a = static_cast<unsigned char>(*line);
    unsigned char b = static_cast<unsigned char>(*key);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return nullptr;
  }
  return *line == '=' ? line + 1 : nullptr;
}

int32_t FindKeyLine(const LineFile* file, const char* key) {
  if (file == nullptr) return -1;
  for (int32_t i = 0; i < file->count; ++i) {
    if (ValueOf(file->lines[i], key) != nullptr) return i;
  }
  return -1;
}

// atol with the digit run wrapping at 32 bits instead of overflowing.
int32_t ParseLong(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = ReadDigitRun(text).value;
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace

void GetSetting(const char* key, char* dest, size_t size, const char* def) {
  if (dest == nullptr) return;
  LineFile* file = GetLineFile(kSettingsFile);
  std::lock_guard<std::mutex> hold(g_settings_lock);
  int32_t at = key != nullptr ? FindKeyLine(file, key) : -1;
  if (at >= 0) {
    CopyField(dest, size, ValueOf(file->lines[at], key));
  } else {
    CopyField(dest, size, def);
  }
}

bool HasSetting(const char* key) {
  LineFile* file = GetLineFile(kSettingsFile);
  std::lock_guard<std::mutex> hold(g_settings_lock);
  return key != nullptr && FindKeyLine(file, key) >= 0;
}

int32_t GetSettingInt(const char* key, int32_t def) {
  char def_text[20];
  snprintf(def_text, sizeof def_text, "%ld", static_cast<long>(def));
  char value[20];
  GetSetting(key, value, sizeof value, def_text);
  return ParseLong(value);
}

namespace {

int StoreSetting(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return -1;
  LineFile* file = GetLineFile(kSettingsFile);
  if (file == nullptr) return -1;
  size_t len = strlen(key) + 1 + strlen(value) + 1;
  char* line = static_cast<char*>(malloc(len));
  if (line == nullptr) return -1;
  snprintf(line, len, "%s=%s", key, value);
  std::lock_guard<std::mutex> hold(g_settings_lock);
  int32_t at = FindKeyLine(file, key);
  if (at >= 0) {
    if (EqualIgnoringCase(file->lines[at], line)) {
      free(line);
      return 0;
    }
    free(file->lines[at]);
    file->lines[at] = line;
  } else if (file->count >= kLineFileCapacity) {
    // The settings never come near the capacity; a full file refuses the key.
    free(line);
    return -1;
  } else {
    file->lines[file->count++] = line;
  }
  return SaveLineFile(file);
}

}  // namespace

int SetSetting(const char* key, const char* value) {
  int result = StoreSetting(key, value);
  // Shown once the settings lock is free: the log view may wait for the
  // user interface, whose thread may be reading a setting.
  ReportLineFileFailures();
  return result;
}

void SetSettingInt(const char* key, int32_t value) {
  char text[20];
  snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  SetSetting(key, text);
}

// The key table.

namespace {

constexpr SettingKey Text(const char* name, const char* def = "") {
  return SettingKey{name, true, def, 0, false, 0, false, 0, false};
}
constexpr SettingKey Int(const char* name, int32_t def) {
  return SettingKey{name, false, nullptr, def, false, 0, false, 0, false};
}
constexpr SettingKey IntMin(const char* name, int32_t def, int32_t min) {
  return SettingKey{name, false, nullptr, def, true, min, false, 0, false};
}
constexpr SettingKey IntRange(const char* name, int32_t def, int32_t min, int32_t max) {
  return SettingKey{name, false, nullptr, def, true, min, true, max, false};
}
constexpr SettingKey Port(const char* name, int32_t def) {
  return SettingKey{name, false, nullptr, def, true, 0, true, 65535, true};
}

const SettingKey kKeys[] = {
    Text("UserName").Means("the volunteer's name, as the coordinator shows it"),
    Text("UserEmailAddr").Means("the volunteer's e-mail address"),
    Text("TeamName").Means("the volunteer's team"),
    Text("Password").Means("the password at the coordinator; empty: one is made before the first call"),
    Int("Server", 0).Means("1: this copy is also the coordinator"),
    Int("Verbose", 0).Means("1: every protocol line is echoed to the log"),
    Int("Cpus", 0).Means("the number of processors, shown only"),
    IntRange("Ranges", 10, 0, 100).Means("work units kept queued; 0: no work is asked for"),
    Int("CpuNumber", 0).Means("the processor (from 1) the computing threads run on; other values: any"),
    IntMin("DisplayFrequency", 30, 1).Means("seconds between progress lines"),
    IntMin("DisplayDepth", 8, 1).Means("shown in the Preferences dialog only"),
    IntRange("Priority", 1, 1, 10).Means("computing priority, 1 (idle) to 10"),
    IntRange("Threads", 0, 0, 1024)
        .Means("threads that compute a unit; 0: every processor, 1: one, bound to CpuNumber"),
    Int("HideIcon", 0).Means("1: no icon at all (the window's No Icon choice)"),
    Int("TrayIcon", 1).Means("1: an icon in the notification area"),
    Int("AutoInstall", 0).Means("0 until the first start is done"),
    Int("Left", 0).Means("the window's last position (with Top, Right, Bottom)"),
    Int("Top", 0),
    Int("Right", 0),
    Int("Bottom", 0),
    Int("UserID", 0).Means("the volunteer's number at the coordinator; 0: none yet"),
    // The first 8 characters, read as hexadecimal.
    Text("LastConnection").Means("the time of the last call, written by the program"),
    Int("CpuId", 0).Means("the processor in use at the first start; written, never read"),
    Text("ServerHost", "localhost").Means("the coordinator's host name or address"),
    Port("ServerPort", 2020).Means("the coordinator's port; 0: the coordinator listens on any free port"),
    Text("ContactAddress").Means("the address the volunteer's messages name; empty: the project's own"),
    Text("ListenAddress").Means("the coordinator's IPv4 address to listen on; empty: every interface"),
    // A household, or a few machines behind one router, never holds 16
    // conversations at once; one address that does waits.
    IntMin("MaxSlotsPerAddress", 16, 0)
        .Means("the coordinator's connection slots one address may hold; 0: no bound"),
    // A household registers a machine or two, not ten within an hour.
    IntMin("MaxRegistrationsPerHour", 10, 0)
        .Means("the users one address may register within an hour at the coordinator; 0: no bound"),
    IntMin("CheckpointSeconds", 300, 0).Means("seconds between checkpoints of the unit computed; 0: none"),
    Text("StatusHost", "127.0.0.1").Means("the address of the coordinator's status page"),
    IntRange("StatusPort", 2021, -1, 65535).Means("the status page's port; 0: any free port; -1: no page"),
    IntMin("FailedCallLimit", 5, 1)
        .Means("with --exit-when-done: the failed calls in a row after which it gives up"),
    SettingKey{nullptr, false, nullptr, 0, false, 0, false, 0, false},
};

}  // namespace

const SettingKey* SettingKeys() { return kKeys; }

const SettingKey* FindSettingKey(const char* name) {
  for (const SettingKey* k = kKeys; k->name != nullptr; ++k) {
    if (EqualIgnoringCase(k->name, name)) return k;
  }
  return nullptr;
}

int32_t ClampSetting(const SettingKey& key, int32_t value) {
  const bool below = key.has_min && value < key.min;
  const bool above = key.has_max && value > key.max;
  if ((below || above) && key.outside_is_default) return key.int_default;
  if (below) value = key.min;
  if (above) value = key.max;
  return value;
}

std::string SettingValueProblem(const SettingKey& key, const char* value) {
  if (key.text) return std::string();
  const char* p = value;
  bool negative = *p == '-';
  if (negative) ++p;
  const DigitRun run = ReadDigitRun(p);
  if (run.digits == 0) return "not a whole number";
  if (run.overflowed || run.value > uint32_t{INT32_MAX} + 1) return "out of range";
  if (*run.end != '\0') return "not a whole number";
  int64_t number = run.value;
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return "out of range";
  if (key.has_min && number < key.min) return "below " + std::to_string(key.min);
  if (key.has_max && number > key.max) return "above " + std::to_string(key.max);
  return std::string();
}

int32_t StoredSettingValue(const char* name, int64_t value) {
  int32_t stored = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  const SettingKey* key = FindSettingKey(name);
  return key != nullptr ? ClampSetting(*key, stored) : stored;
}

int32_t StoreSettingInt(const char* name, int64_t value) {
  const int32_t stored = StoredSettingValue(name, value);
  const SettingKey* key = FindSettingKey(name);
  if (stored != value) {
    const std::string typed = std::to_string(value);
    std::string why = key != nullptr ? SettingValueProblem(*key, typed.c_str()) : std::string();
    if (why.empty()) why = "out of range";
    const std::string note = std::string("Settings: ") + (key != nullptr ? key->name : name) + " " + typed +
                             " is " + why + "; " + std::to_string(stored) + " is stored\n";
    LogPrint(note.c_str());
  }
  SetSettingInt(name, stored);
  return stored;
}

std::string SettingKeysHelp() {
  std::string text;
  for (const SettingKey* k = kKeys; k->name != nullptr; ++k) {
    std::string facts;
    if (k->text) {
      facts = k->text_default[0] != '\0' ? std::string("default ") + k->text_default : "default empty";
      facts += ", text of at most " + std::to_string(kSettingTextSize - 1) + " characters";
    } else {
      facts = "default " + std::to_string(k->int_default);
      if (k->has_min && k->has_max) {
        facts += ", " + std::to_string(k->min) + " to " + std::to_string(k->max);
      } else if (k->has_min) {
        facts += ", at least " + std::to_string(k->min);
      }
      if (k->outside_is_default) facts += " (others: the default)";
    }
    text += std::string("  ") + k->name + "\n      " + facts;
    if (k->meaning != nullptr) text += std::string("; ") + k->meaning;
    text += "\n";
  }
  return text;
}

std::vector<std::string> SettingNotes() {
  struct Found {
    const SettingKey* key;
    int lines;
    std::string value;  // of the first line
  };
  std::vector<Found> found;
  LineFile* file = GetLineFile(kSettingsFile);
  {
    std::lock_guard<std::mutex> hold(g_settings_lock);
    for (const SettingKey* k = kKeys; file != nullptr && k->name != nullptr; ++k) {
      Found f{k, 0, std::string()};
      for (int32_t i = 0; i < file->count; ++i) {
        const char* value = ValueOf(file->lines[i], k->name);
        if (value == nullptr) continue;
        if (f.lines++ == 0) f.value = value;
      }
      if (f.lines > 0) found.push_back(f);
    }
  }
  std::vector<std::string> notes;
  for (const Found& f : found) {
    const std::string name = f.key->name;
    const bool secret = name == "Password";
    // Enough of a value to know it again; a line of the log holds 255 characters.
    const std::string shown = f.value.size() > 40 ? f.value.substr(0, 40) + "..." : f.value;
    if (f.key->text) {
      if (f.value.size() >= kSettingTextSize) {
        notes.push_back("Settings: " + name + " is longer than " + std::to_string(kSettingTextSize - 1) +
                        " characters; its first " + std::to_string(kSettingTextSize - 1) + " are used\n");
      }
    } else {
      const std::string problem = SettingValueProblem(*f.key, f.value.c_str());
      if (!problem.empty()) {
        notes.push_back("Settings: " + name + "=" + shown + " is " + problem + "; " +
                        std::to_string(ReadSettingInt(f.key->name)) + " is used\n");
      }
    }
    if (f.lines > 1) {
      notes.push_back("Settings: " + name + " has " + std::to_string(f.lines) + " lines; the first" +
                      (secret ? std::string() : ", " + name + "=" + shown + ",") + " is used\n");
    }
  }
  return notes;
}

bool Verbose() { return ReadSettingInt("Verbose") != 0; }

int32_t ReadSettingInt(const char* name) {
  const SettingKey* key = FindSettingKey(name);
  if (key == nullptr) return GetSettingInt(name, 0);
  return ClampSetting(*key, GetSettingInt(key->name, key->int_default));
}

void ReadSettingText(const char* name, char* dest, size_t size) {
  const SettingKey* key = FindSettingKey(name);
  GetSetting(name, dest, size, key != nullptr ? key->text_default : "");
}
