// Waiting in a test for what another thread or process does.
#pragma once

#include <functional>

// Asks the condition every poll_ms milliseconds until it holds: true, or
// false once ms milliseconds have passed without it.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000, int poll_ms = 2);
