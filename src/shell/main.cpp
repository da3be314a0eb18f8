/*
 * Entry point: passes the arguments to the shell and returns its exit code.
 */
#include "shell/shell.hpp"

int main(int argc, char** argv) { return fennow::shell::run(argc, argv); }
