#include "app/startup.h"
#include "common/fd_limit.h"

int main(int argc, char** argv) {
  (void)quorvex::raise_fd_limit();
  quorvex::run(argc, argv);
}
