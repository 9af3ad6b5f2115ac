#include "files/support/workfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/linefile.h"
#include "files/results.h"
#include "platform/clock.h"
#include "shell/logview.h"
#include "shell/quitting.h"
#include "support/recordingui.h"

void WorkFolderTest::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  previous_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "revstack-files-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  Quitting.store(0);
  InstallFakeClock(nullptr);
  ResetLineFiles();
  ResetResults();
  ResetLogView();
  StartRecordingUi();
}

void WorkFolderTest::TearDown() {
  StopRecordingUi();
  ResetLineFiles();
  InstallFakeClock(nullptr);
  Quitting.store(0);
  if (!previous_.empty()) {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

void WriteWholeFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

int FileMode(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}
