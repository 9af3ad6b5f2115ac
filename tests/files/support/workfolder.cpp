/*
 * Moves each test into a folder of its own and clears shared state around it, so that held lines,
 * the clock and the quit flag do not pass between tests.
 */
#include "files/support/workfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "files/linefile.h"
#include "files/results.h"
#include "platform/clock.h"
#include "support/recordingfrontend.h"
#include "view/logview.h"
#include "view/quitting.h"

void WorkFolderTest::SetUp() {
  // Comes first: a failed ASSERT returns at once, so the resets below run only inside the new
  // folder.
  ASSERT_TRUE(folder_.Enter("revstack-files"));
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
  folder_.Leave();
  // Back in the folder the test started in, not in the removed one.
  char cwd[PATH_MAX];
  EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
}

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

int FileMode(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}
