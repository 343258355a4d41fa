// Test helper: a library of no use, copied beside the start-up probe to stand for one planted
// there; the probe checks whether the search order in force still finds it.
#include <windows.h>

extern "C" __declspec(dllexport) int VorsumPlanted() { return 1; }
