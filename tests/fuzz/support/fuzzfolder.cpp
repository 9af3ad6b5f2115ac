#include "fuzz/support/fuzzfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/scheduler.h"
#include "files/linefile.h"
#include "files/queue.h"
#include "files/results.h"
#include "server/users.h"
#include "server/workdb.h"
#include "support/tempfolder.h"
#include "view/logview.h"
#include "view/quitting.h"

FakeClock FuzzClock;

namespace {

std::string g_folder;

void NoStart() {}
void NoCheck() {}

void RemoveFolder() {
  if (g_folder.empty()) return;
  if (chdir("/") != 0) return;
  RemoveTree(g_folder);
  g_folder.clear();
}

std::string TempBase() {
  const char* chosen = getenv("REVSTACK_FUZZ_TMP");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string Absolute(const std::string& cwd, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

// The arguments with every path made absolute, and a crash-file prefix in the
// starting folder unless one is given. Kept for the whole run.
void AbsoluteArguments(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) abort();
  const char* path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                              "-features_dir=",    "-merge_control_file=",  "-exact_artifact_path="};
  bool prefix_given = false;
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    if (i > 0 && !a.empty() && a[0] != '-') {
      a = Absolute(cwd, a);
    } else {
      for (const char* flag : path_flags) {
        size_t n = strlen(flag);
        if (a.compare(0, n, flag) == 0) a = flag + Absolute(cwd, a.substr(n));
      }
      if (a.compare(0, 17, "-artifact_prefix=") == 0 || a.compare(0, 21, "-exact_artifact_path=") == 0)
        prefix_given = true;
    }
    texts.push_back(a);
  }
  if (!prefix_given) texts.push_back(std::string("-artifact_prefix=") + cwd + "/");
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = pointers.data();
}

}  // namespace

void EnterFuzzFolder(const char* name, int* argc, char*** argv) {
  AbsoluteArguments(argc, argv);
  std::string pattern = TempBase() + "/revstack-" + name + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr || chdir(buf.data()) != 0) {
    fprintf(stderr, "cannot make the fuzz folder %s\n", buf.data());
    abort();
  }
  g_folder = buf.data();
  atexit(RemoveFolder);
  SetQueueCalls(NoStart, NoCheck);
  InstallFakeClock(&FuzzClock);
  ResetFuzzState();
}

void ResetFuzzState() {
  Quitting.store(0);
  ResetLineFiles();
  ResetQueue();
  ResetResults();
  ResetLogView();
  ResetScheduler();
  ReleaseWorkDatabase();
  ReleaseUsers();
  FuzzClock.tick.store(1000);
  FuzzClock.wall.store(kFuzzStartWall);
  DIR* dir = opendir(".");
  if (dir == nullptr) abort();
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    unlink(entry->d_name);
  }
  closedir(dir);
}

void WriteFuzzFile(const char* name, const void* data, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) abort();
    p += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

void WriteFuzzFile(const char* name, const std::string& text) {
  WriteFuzzFile(name, text.data(), text.size());
}

std::string ReadFuzzFile(const char* name) { return ReadFile(name); }

std::vector<std::string> HeldLines(const LineFile* f) {
  std::vector<std::string> lines;
  for (int32_t i = 0; f != nullptr && i < f->count; ++i) lines.push_back(f->lines[i]);
  return lines;
}

void FuzzFail(const char* what, const std::string& detail) {
  fprintf(stderr, "\nbroken: %s\n%s\n", what, detail.c_str());
  abort();
}
