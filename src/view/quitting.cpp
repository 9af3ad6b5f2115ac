#include "view/quitting.h"

std::atomic<int> Quitting{0};
