// The benchmarks' summary figures of a set of measurements.
#pragma once

#include <vector>

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
double Median(std::vector<double> v);

// The value at fraction q (0 to 1) of the sorted measurements, nearest rank
// from below; 0 for none. Reorders v.
double Percentile(std::vector<double>& v, double q);
