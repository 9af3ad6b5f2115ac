// The coordinator's listener and clock threads.
#pragma once

// Starts the listener and clock threads (only when Server is on).
void StartServer();
