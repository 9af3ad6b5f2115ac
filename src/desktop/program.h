// The desktop program from start to end, for the thin main() of revstack.
#pragma once

// Starts up, runs the window's event loop and ends in order; the process's
// exit code (0 in every case the program itself decides).
int RunDesktopProgram(int argc, char** argv);
