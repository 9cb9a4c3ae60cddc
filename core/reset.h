// State that resets with the console: every unit that keeps state between calls registers,
// once, the function that brings it back to its power-on state, and one call runs them all.
#pragma once

namespace koru {

using ResetFunction = void (*)();

constexpr int kResetSlots = 64;

// Adds `reset` to the resets runResets makes, after those added before it. A function
// already registered is not added again, so a unit may register each time it is set up.
// Returns 0, or -1 when `reset` is null or all kResetSlots are taken (nothing is added).
int onReset(ResetFunction reset);

// Runs every registered reset once, in the order they were registered. The registrations
// stay: the next runResets runs the same functions again.
void runResets();

// Registered resets (for tests and diagnostics).
int resetCount();

}  // namespace koru
