// What the BOINC commands share: a canonical result read back (the result
// lines and summary of each unit, as revstack-boinc writes them to "out"),
// checked against the work database, and the folder of a coordinator's
// files entered with its one-copy lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One unit's part of a result: its result lines and its summary.
struct ResultUnit {
  std::vector<std::string> lines;  // each ">(...)..." line, without "\n"
  std::string summary;             // "N: k solutions found in X nodes"
  int32_t work_number = 0;
  int32_t solutions = 0;
};

// A result file is read whole up to this size; a larger one is refused.
inline constexpr size_t kMaxResultBytes = 1u << 20;

// Reads a result file; false with *error set when it cannot be read, is too
// large, or is not unit blocks of result lines each ended by a summary.
bool ReadCanonicalResult(const char* path, std::string* text, std::vector<ResultUnit>* units,
                         std::string* error);

// Whether the unit's block is a true result of its record in the loaded work
// database: the name is the record's, every line replays to a sorted stack
// in exactly its stated number of flips, the lengths fall and stay below the
// record's flip count, and the summary counts the lines.
bool CheckResultUnit(const ResultUnit& unit, std::string* error);

// Enters the folder (nullptr: the current one), takes the one-copy lock of
// the folder (waiting up to wait_seconds while another copy holds it) and
// loads the work database and the registry. False after a message on
// standard error.
bool OpenCoordinatorFolder(const char* tool, const char* folder, int wait_seconds);

// The registry account that holds the units handed to BOINC: its ID, kept
// in BOINCUSER.TXT. With create, a missing account is registered (named
// "BOINC", with a random password that nobody is told, so that no volunteer
// can sign in as it). 0 when there is none (or it cannot be made).
int32_t BoincAccount(bool create);
inline constexpr char kBoincAccountFile[] = "BOINCUSER.TXT";
