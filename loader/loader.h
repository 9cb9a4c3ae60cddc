// The carried loader's entry: argv[0] the program path, argv[1] its hard-disk partition.
// Loads the program and hands over; returns only on failure (the process status).
#pragma once

namespace koru {

int loaderMain(int argc, char** argv);

}  // namespace koru
