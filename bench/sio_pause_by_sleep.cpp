// The port layer of the sleeping build: the POSIX one, but every pause of
// the exchange's polling loops is a plain sleep instead of a wait on the
// port, to measure what waiting on the port gains. The port layer's own
// wait is compiled under another name and left unused.
#include <unistd.h>

#define sio_wait_input sio_wait_input_on_port
#include "sio-posix.cpp"
#undef sio_wait_input

void sio_wait_input(sio_t *, int ms)
{
    usleep((useconds_t)ms * 1000);
}
