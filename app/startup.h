#pragma once

// The start-up module's entry point, seen by the executable only.
namespace modMain {

// Ends at once when another copy runs, else loads and shows the main window and runs the
// event loop. Returns the process exit status.
int Main(int argc, char **argv);

} // namespace modMain
