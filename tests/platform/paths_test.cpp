// The executable's path and the XDG base folders.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/savedenv.h"
#include "support/tempfolder.h"

namespace {

TEST(PathsTest, ExecutablePathNamesThisProgram) {
  std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.find("paths_test"), std::string::npos);
}

TEST(PathsTest, BaseFoldersFollowXdgThenHome) {
  SavedEnv data("XDG_DATA_HOME"), config("XDG_CONFIG_HOME"), home("HOME");
  setenv("HOME", "/home/volunteer", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("XDG_CONFIG_HOME", "/config", 1);
  EXPECT_EQ(DataHomeFolder(), "/data");
  EXPECT_EQ(ConfigHomeFolder(), "/config");
  // A relative XDG value is ignored, as the base folder rules say.
  setenv("XDG_DATA_HOME", "data", 1);
  // An empty value counts as unset, so the folder falls back to the one under HOME.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(DataHomeFolder(), "/home/volunteer/.local/share");
  EXPECT_EQ(ConfigHomeFolder(), "/home/volunteer/.config");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DataHomeFolder(), "/home/volunteer/.local/share");
  // Both XDG variables are unset by now, which leaves HOME as the only source. It must be absolute
  // as well: a relative or missing HOME gives an empty string, which callers have to tell apart
  // from a folder.
  setenv("HOME", "relative", 1);
  EXPECT_EQ(DataHomeFolder(), "");
  EXPECT_EQ(ConfigHomeFolder(), "");
  unsetenv("HOME");
  EXPECT_EQ(DataHomeFolder(), "");
}

TEST(PathsTest, MakeFoldersCreatesEveryMissingLevel) {
  TempFolder folder;
  ASSERT_TRUE(folder.Enter());
  std::string deep = folder.Path() + "/a/b/c";
  EXPECT_EQ(MakeFolders(deep), 0);
  EXPECT_TRUE(IsWritableFolder(deep));
  EXPECT_EQ(MakeFolders(deep), 0);  // already there
  ASSERT_TRUE(WriteFile(folder.Path() + "/file", "x"));
  // The 0 for a path that already exists holds for folders only. A regular file gives -1, whether
  // it is the last part of the path or stands in the middle of it.
  EXPECT_EQ(MakeFolders(folder.Path() + "/file"), -1);
  EXPECT_EQ(MakeFolders(folder.Path() + "/file/below"), -1);
  EXPECT_FALSE(IsWritableFolder(folder.Path() + "/file"));
  EXPECT_FALSE(IsWritableFolder(folder.Path() + "/missing"));
}

}  // namespace
