/*
 * Holds the program's one shutdown flag, clear at program start.
 */
#include "shell/quitting.h"

std::atomic<int> Quitting{0};
