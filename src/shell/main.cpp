/*
 * Entry point: passes the command line to `run`; `main` returns zero.
 */
#include "shell/startup.h"

int main(int argc, char** argv) { quorvex::run(argc, argv); }
