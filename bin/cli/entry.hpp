#pragma once

namespace korvel {

// The program: parses the command line, runs one command on this thread, shuts down what the
// tools started, reports a failure; returns the exit status.
int main(int argc, char** argv);

}  // namespace korvel
