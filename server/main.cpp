// The program entry; everything else is in the varnix library.
#include "server/session/startup.h"

int main(int argc, char** argv) { return varnix::Main(argc, argv); }
