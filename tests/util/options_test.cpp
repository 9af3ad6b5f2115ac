// The command-line reader under every program's options: a value after "="
// or as the next argument, a short option's value written onto it, and the
// errors a caller reports as usage errors.
#include "util/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads the arguments for the flag --json and the values --threads and -W;
// the words taken, or "error: ..." at the first argument refused.
std::vector<std::string> Read(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::vector<std::string> taken;
  OptionReader reader(static_cast<int>(argv.size()), argv.data());
  while (!reader.Done()) {
    std::string value;
    if (reader.Flag("--json")) {
      taken.push_back("json");
    } else if (reader.Value("--threads", &value)) {
      taken.push_back("threads=" + value);
    } else if (reader.Value("-W", &value)) {
      taken.push_back("W=" + value);
    } else if (reader.Failed()) {
      taken.push_back("error: " + reader.Error());
      break;
    } else if (reader.IsOption()) {
      taken.push_back("unknown: " + reader.Current());
      break;
    } else {
      taken.push_back("operand: " + reader.Operand());
    }
  }
  return taken;
}

TEST(OptionReaderTest, TakesValuesInEitherFormAndSaysWhatIsWrong) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    V taken;
  } cases[] = {
      {{"--threads=4", "--threads", "2", "--json"}, {"threads=4", "threads=2", "json"}},
      {{"-W", "/a b", "-W/c", "x", "-"}, {"W=/a b", "W=/c", "operand: x", "operand: -"}},
      {{"--threads="}, {"threads="}},
      {{"--threads"}, {"error: option '--threads' needs a value"}},
      {{"--json=1"}, {"error: option '--json' takes no value"}},
      {{"--jsonx"}, {"unknown: --jsonx"}},
      {{"--threadsx=1"}, {"unknown: --threadsx=1"}},
      {{"-x"}, {"unknown: -x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(Read(c.args), c.taken);
  }
}

}  // namespace
