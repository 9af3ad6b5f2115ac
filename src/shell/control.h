// The control socket of a running copy: revstack-tool ctl asks it for its
// state and gives it commands. The socket lives in the abstract namespace
// under a name derived from the working folder's key (as the instance lock),
// and answers only processes of the same user. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// The socket's name for a working folder's key: "TRI <key> ctl".
std::string ControlSocketName(int32_t key);

// Listens for the copy in the folder of the key; false when it could not
// (the copy then runs without control).
bool OpenControl(int32_t key);
// The listening socket (for poll), or -1.
int ControlFd();
// Answers every waiting request: one line in, one line of JSON out. Never
// waits more than about a second for a slow client.
void AnswerControl();
void CloseControl();

// The answer to one request line, as a line of JSON (without its line end);
// what the socket does for each request, callable directly by tests.
std::string ControlReply(const std::string& request);
