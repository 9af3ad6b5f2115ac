// A command line read as GNU tools read theirs: an option that takes a value
// takes it as "--name=value" or as the next argument ("--name value"), a
// short one also written onto it ("-Wfolder"). The
// programs' option parsers (revstackd, every revstack-tool command) are built
// on it, so every option that takes a value takes it in both forms.
#pragma once

#include <string>

class OptionReader {
 public:
  // Reads argv[first] to argv[argc - 1].
  OptionReader(int argc, char** argv, int first = 0) : argc_(argc), argv_(argv), at_(first) {}

  // Whether every argument has been taken.
  bool Done() const { return at_ >= argc_; }
  // The argument being read.
  std::string Current() const { return at_ < argc_ ? argv_[at_] : ""; }

  // Takes the argument when it is the option name, which takes no value
  // ("--json"; "--json=x" is an error).
  bool Flag(const char* name);
  // Takes the argument, and its value, when it is the option name with a
  // value in either form. A missing value is an error.
  bool Value(const char* name, std::string* value);
  // Whether the argument is an option (begins with "-" and is not "-"), not
  // an operand.
  bool IsOption() const;
  // Takes the argument as an operand.
  std::string Operand() { return argv_[at_++]; }
  // The index in argv of the argument being read, and a move to another, for
  // a caller that reads some arguments by itself.
  int Index() const { return at_; }
  void MoveTo(int index) { at_ = index; }

  // What went wrong ("option '--set' needs a value"), empty when nothing did;
  // a caller stops at the first error.
  const std::string& Error() const { return error_; }
  bool Failed() const { return !error_.empty(); }

 private:
  int argc_;
  char** argv_;
  int at_;
  std::string error_;
};
