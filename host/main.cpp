/*
 * Passes the arguments to host_main and returns its exit status.
 */
#include "host/session.h"

int main(int argc, char** argv) {
    return vesta::host::host_main(argc, argv);
}
