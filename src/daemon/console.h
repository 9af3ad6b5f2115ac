// The terminal as revstackd's user interface: the log view is standard
// output, the title goes where a terminal shows titles. Calls may come from
// any thread; one lock keeps their output whole.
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

// Control characters of a text, which a peer may have sent, as '?', so that
// nothing printed can drive the terminal.
std::string ConsoleSafe(const char* text);
