// What status and ctl share: entering a working folder as revstackd would,
// and asking the copy that runs there over its control socket.
#pragma once

#include <string>

// Enters the folder (default: revstackd's own default working folder); false
// after a message on standard error when it cannot be entered.
bool EnterCopyFolder(const char* tool, const char* folder);

enum AskResult { kAsked = 0, kNoCopy = 1, kNotOurs = 2, kNoAnswer = 3 };
// Sends one request to the copy in the current working folder and takes its
// one-line answer. A copy run by another user is never asked (kNotOurs).
AskResult AskRunningCopy(const std::string& request, std::string* answer);
