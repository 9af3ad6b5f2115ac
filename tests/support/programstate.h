// One reset of the whole program's state for every test fixture: each unit
// back at its start state, no computing, no fake clock, no fault injected,
// no front end, and the program's own hooks installed as at start-up.
#pragma once

// Waits for any computing to end first. Leaves the working folder alone.
void ResetProgramState();
