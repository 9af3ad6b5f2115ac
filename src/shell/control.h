// The control socket of a running copy: revstack-tool ctl asks it for its
// state and gives it commands. The socket is the file REVSTACK.CTL in the
// working folder, open to its owner only (platform/localsocket.h), and
// answers only processes of the same user. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// The socket file's name, relative to the working folder.
std::string ControlSocketName();

// Listens for the copy in the current folder, whose lock it holds; false
// when it could not (the copy then runs without control).
bool OpenControl();
// The listening socket (for poll), or -1.
int ControlFd();
// Answers every waiting request: one line in, one line of JSON out. Never
// waits more than about a second for a slow client.
void AnswerControl();
void CloseControl();

// The answer to one request line, as a line of JSON (without its line end);
// what the socket does for each request, callable directly by tests.
std::string ControlReply(const std::string& request);
