// Layer 5 (port, host services): uses only layers 5 and 6.
// What the POSIX port layer lets its tests replace. Only sio-posix.cpp and
// its tests include this.
#pragma once

// The folder of the UUCP lock files (LCK..<device>) that sio_open honours
// and writes, /run/lock unless a test names its own; null for none.
void sio_lock_dir_set(const char *dir);

// The call through which the port layer reads and writes the driver's
// serial settings (TIOCGSERIAL, TIOCSSERIAL) for its low-latency flag:
// ioctl, unless a test puts a driver of its own here; null for ioctl.
typedef int (*sio_serial_ioctl_t)(int fd, unsigned long request, void *arg);
void sio_serial_ioctl_set(sio_serial_ioctl_t fn);
