// dead_line_wait PORT: waits on a line whose other end has hung up, as the
// reply loop of ledtick.exe does. It opens PORT, sends one command (a board
// run with --fault hangup-after:0 hangs up on it), then spends 100 pauses of
// 10 ms in sio_wait_input and prints "wall W cpu C read R": the seconds the
// pauses took, the process's CPU seconds in them, and what the next read
// returned. Run by the Windows suite under Wine.
#include <windows.h>

#include <cstdio>

#include "sio.h"

namespace {

double cpu_seconds()
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    auto ticks = [](const FILETIME &t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7; // 100 ns ticks
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: dead_line_wait PORT\n");
        return 2;
    }
    sio_t link;
    sio_init(&link);
    link.tty_name = argv[1];
    sio_open(&link);
    sio_puts(&link, "echo 0\r");
    Sleep(300); // the board hangs up

    ULONGLONG start = GetTickCount64();
    double cpu = cpu_seconds();
    for (int i = 0; i < 100; i++)
        sio_wait_input(&link, 10);
    double wall = static_cast<double>(GetTickCount64() - start) / 1000;
    cpu = cpu_seconds() - cpu;
    char buf[16];
    printf("wall %.3f cpu %.3f read %d\n", wall, cpu, sio_read(&link, buf, sizeof buf));
    sio_close(&link);
    return 0;
}
