#pragma once

namespace kivo {

// Starts the application and runs it until the last window closes; returns the exit code.
int run(int argc, char** argv);

}  // namespace kivo
