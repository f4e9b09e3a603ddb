#include "common/fd_limit.h"
#include "app/startup.h"

int main(int argc, char** argv) { (void)quorvex::raise_fd_limit(); quorvex::run(argc, argv); }
