#include "protocol/errors.h"

namespace {

// Indexed by code + 1000. The numbering of the "Unknown command" texts does
// not follow the codes; the texts are what peers expect to read.
constexpr const char* kTexts[] = {
    "Client error",               // -1000
    "Line too long",              // -999
    "Wrong ID 1",                 // -998
    "Unmatching ID",              // -997
    "No ID",                      // -996
    "Bad character in password",  // -995
    "Wrong password",             // -994
    "No password",                // -993
    "Unknown command 1",          // -992
    "No checksum",                // -991
    "Bad version",                // -990
    "Bad checksum",               // -989
    "Unknown work",               // -988
    "Bad result",                 // -987
    "Timeout",                    // -986
    "No more work",               // -985
    "Bad work",                   // -984
    "Server has left",            // -983
    "Server error",               // -982
    "Unknown command 2",          // -981
    "Unknown command 3",          // -980
    "Unknown command 4",          // -979
    "Unknown command 5",          // -978
    "Unknown command 6",          // -977
    "Unknown command 7",          // -976
    "Unknown command 8",          // -975
    "Unknown command 10",         // -974
    "Unknown command 11",         // -973
    "Unknown command 12",         // -972
    "Proxy error",                // -971
    "Not connected",              // -970
    "Cannot open socket",         // -969
    "Wrong ID 2",                 // -968
    "Wrong ID 3",                 // -967
    "Already connected",          // -966
    "Unknown command 9",          // -965
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 36);

}  // namespace

const char* ErrorText(int code) {
  if (code < -1000 || code > -965) return "Unknown error";
  return kTexts[code + 1000];
}
