/*
 * Polls a condition before each look at the clock, so one that already holds succeeds even with ms
 * 0.
 */
#include "support/waitfor.h"

#include <chrono>

#include "platform/clock.h"

bool WaitFor(const std::function<bool()>& condition, int ms, int poll_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    SleepMs(poll_ms);
  }
  return true;
}
