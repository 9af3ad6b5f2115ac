// The terminal as revstackd's user interface: the log view is standard
// output, the title goes where a terminal shows titles. Calls may come from
// any thread and never wait for the output: a writer thread of the console's
// own makes every write, from a buffer of at most 1024 lines whose oldest
// lines are dropped (and counted in a line of their own) when nothing reads.
#pragma once

#include <string>

#include "view/frontend.h"

// Fills the console's members of a front end (the log view, the title, the
// second copy's knock) for the caller to install. With a terminal on standard
// output a transient line is replaced in place and the title is shown in the
// terminal's title bar; otherwise every line is printed as it is.
void FillConsoleFrontEnd(FrontEnd* front);

// Prints a line of revstackd's own (not a log line) on standard output.
void ConsoleLine(const std::string& text);

// At the end of the program: waits up to timeout_ms for the lines still
// buffered to be written; false when the output did not take them in time.
bool FlushConsole(int timeout_ms);

// Control characters of a text, which a peer may have sent, as '?', so that
// nothing printed can drive the terminal.
std::string ConsoleSafe(const char* text);
