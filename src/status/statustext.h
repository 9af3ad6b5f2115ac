// What the status page's three bodies share: times as UTC text, hours of
// credit, and numbers with a fixed count of decimals.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// t as UTC in a strftime format.
std::string UtcText(time_t t, const char* format);
// Seconds of credit as hours.
double Hours(uint64_t seconds);
// value with the given count of decimals ("%.*f").
std::string Number(double value, int decimals);
