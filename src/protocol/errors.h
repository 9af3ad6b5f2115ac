// The status codes shared by the volunteer and the coordinator. Each code has
// a fixed text that also travels in "Err=%d (%s)\n" lines, so the texts are
// part of the wire format.
//
// Owned by the protocol unit; pure, callable from any thread.
#pragma once

#include <cstdint>

enum ErrorCode : int32_t {
  kClientError = -1000,
  kLineTooLong = -999,
  kWrongId1 = -998,
  kUnmatchingId = -997,
  kNoId = -996,
  kBadPasswordCharacter = -995,
  kWrongPassword = -994,
  kNoPassword = -993,
  kUnknownCommand1 = -992,
  kNoChecksum = -991,
  kBadVersion = -990,
  kBadChecksum = -989,
  kUnknownWork = -988,
  kBadResult = -987,
  kTimeout = -986,
  kNoMoreWork = -985,
  kBadWork = -984,
  kServerHasLeft = -983,
  kServerError = -982,
  kUnknownCommand2 = -981,
  kUnknownCommand3 = -980,
  kUnknownCommand4 = -979,
  kUnknownCommand5 = -978,
  kUnknownCommand6 = -977,
  kUnknownCommand7 = -976,
  kUnknownCommand8 = -975,
  kUnknownCommand10 = -974,
  kUnknownCommand11 = -973,
  kUnknownCommand12 = -972,
  kProxyError = -971,
  kNotConnected = -970,
  kCannotOpenSocket = -969,
  kWrongId2 = -968,
  kWrongId3 = -967,
  kAlreadyConnected = -966,
  kUnknownCommand9 = -965,
};

// The fixed text of a code from -1000 to -965; "Unknown error" for any other
// value. The result is a static string.
const char* ErrorText(int code);
