// A fresh temporary working folder for a test, and whole-file helpers.
#pragma once

#include <string>

// Makes a new folder under the system's temporary folder and changes into it;
// Leave() (or the destructor) changes back and removes the folder with all it
// holds. Enter() returns false when the folder cannot be made or entered.
class TempFolder {
 public:
  TempFolder() = default;
  ~TempFolder() { Leave(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool Enter(const char* prefix = "revstack");
  void Leave();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Makes a new temporary folder without entering it; empty on failure.
std::string MakeTempFolder(const char* prefix = "revstack");
void RemoveTree(const std::string& folder);

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Replaces a file's content; false when it cannot be written.
bool WriteFile(const std::string& path, const std::string& text);
