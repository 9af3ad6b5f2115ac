// One volunteer connection carried out by the coordinator as its listener
// does, in process over a socket pair.
#pragma once

#include <string>

// Sends the bytes piece by piece (kFuzzPause ends a piece): each piece is
// served by ServeClient, once per listener cycle, until nothing is pending,
// then one more cycle finds the socket quiet and the clock moves on 50
// seconds. A failure is answered with SendError and frees the slot, as the
// listener does. After the last piece the volunteer's side is closed, which
// frees the slot. Returns everything the coordinator sent.
std::string ServeConnection(const std::string& bytes);

// Aborts unless the replies are lines of the protocol: "OK", "ID=" with a
// number, signed "WORK=" lines, "REMOVE=", and at most one "Err=" line, the
// last, with its text, also found in ERRORS.LOG.
void CheckReplies(const std::string& replies);
