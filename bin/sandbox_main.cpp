/*
 * Passes the command line to the sandbox's child entry and exits with its code, or with 2 when it
 * gives none.
 */
#include "extensions/exec/sandbox.hpp"

int main(int argc, char** argv) {
    if (auto code = exec::sandbox::child_entry(argc, argv)) return *code;
    return 2;
}
