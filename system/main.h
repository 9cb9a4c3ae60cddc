// The system's entry: start-up, then the launcher for as long as the program runs. Log
// prefix "main: ".
#pragma once

namespace koru {

// The system's entry. Returns -2 or -3 when the memory probe fails; otherwise it does not
// return in normal operation.
int main(int argc, char** argv);

}  // namespace koru
