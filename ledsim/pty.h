// The pseudo-terminal that stands in for the board's serial port.
#pragma once

#include <string>

struct Pty {
    int master = -1;        // the descriptor ledsim serves: a master, or the device
    std::string slave_name; // /dev/pts/N, the name clients open; or the device
    bool device = false;    // an existing serial device, opened by name
    int device_baud = 0;    // its line speed
};

// Opens a pseudo-terminal whose slave side is raw, so that no line
// discipline changes a byte before any client has set the line up.
bool pty_open(Pty *pty, std::string *err);
void pty_close(Pty *pty);

// Opens an existing serial device (or a pseudo-terminal slave that another
// program made) and sets it to raw 8N2 at `baud`.
bool pty_open_device(Pty *pty, const std::string &path, int baud, std::string *err);
// True when a client holds the port: for a pseudo-terminal, when its slave
// is open; for a device, when it is open, reopening it after a hang-up.
bool pty_client_present(Pty *pty);
// True when the client has gone after poll() reported `revents`; a device
// is closed then, to be reopened by pty_client_present.
bool pty_client_gone(Pty *pty, short revents);

// Points `link_path` at the slave, replacing an older link in one step.
bool pty_make_link(const Pty &pty, const std::string &link_path, std::string *err);
// Removes the link if it still points at our slave.
void pty_remove_link(const Pty &pty, const std::string &link_path);
