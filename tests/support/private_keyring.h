// A private D-Bus session with an unlocked gnome-keyring for tests of the Secret Service:
// starts dbus-daemon and gnome-keyring-daemon (password on stdin) with their data in a
// temporary folder, points this process's session bus at it, and stops both at the end.
#pragma once

#include <string>
#include <sys/types.h>

namespace vek::testing {

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Empty on success, else why the keyring could not be started.
    std::string start();
    const std::string& bus_address() const { return address_; }

private:
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    std::string root_;
    std::string address_;
};

// One private keyring for the whole test process, started on first use and stopped at exit:
// libsecret keeps its session-bus connection as long as the process. Empty when it runs,
// else why it could not be started.
const std::string& private_keyring_once();

}  // namespace vek::testing
