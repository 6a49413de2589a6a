// The hosting program's interrupt flag as the copy loops see it: 0 until the
// save program's signal handler runs, then 1, never cleared during a save.
// Defined here until the save program owns it; tests set it as their double.
#pragma once

#include <csignal>

extern volatile sig_atomic_t save_interrupted;

inline bool save_interrupt_requested()
{
    return save_interrupted != 0;
}
