// A session bus of the test's own, in a temporary home, that starts no services by itself; optionally with
// an unlocked gnome-keyring on it as the Secret Service.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessary::testing {

// Starts its own dbus-daemon and points the process environment at it until destruction; the
// environment changes are process-wide and are not undone.
class PrivateBus {
 public:
  PrivateBus() {
    // mkdtemp fills in the XXXXXX in place and creates the directory.
    char pattern[] = "/tmp/tessary-bus-XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directories(home_ / "run");
    // Restricted to the owner, as the XDG runtime directory has to be.
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);

    auto config = home_ / "bus.conf";
    // A session bus listening on a socket in the scratch home, with a policy that allows any
    // message and owning any name; no service directory is given, so nothing is started on demand.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << home_.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // This pipe carries the address the daemon prints.
    int output[2];
    if (pipe(output) != 0) throw std::runtime_error("pipe");
    bus_pid_ = fork();
    if (bus_pid_ == 0) {
      // --print-address=1 writes the address to fd 1, which here is the pipe.
      dup2(output[1], 1);
      close(output[0]);
      execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config.string()).c_str(), "--nofork",
             "--print-address=1", nullptr);
      // Reached only if exec fails; _exit leaves the parent's cleanup to the parent.
      _exit(127);
    }
    // Closing the write end in the parent means the read sees end of file if the daemon dies
    // before printing.
    close(output[1]);
    std::string address;
    char c;
    while (read(output[0], &c, 1) == 1 && c != '\n') address += c;
    close(output[0]);
    // An empty or non-unix address means the daemon did not start.
    if (!address.starts_with("unix:")) throw std::runtime_error("the test bus did not start");
    // GIO, and any child started later, find the private bus through this variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  ~PrivateBus() {
    // Each child is killed and reaped so that none is left behind after the test.
    if (keyring_pid_ > 0) {
      kill(keyring_pid_, SIGKILL);
      waitpid(keyring_pid_, nullptr, 0);
    }
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGKILL);
      waitpid(bus_pid_, nullptr, 0);
    }
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    std::filesystem::remove_all(home_, ec);
  }

  // Starts gnome-keyring with a login keyring unlocked by a password, and waits until it is on the bus.
  void start_keyring() {
    // The password is given on the keyring's standard input, which --unlock reads.
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe");
    keyring_pid_ = fork();
    if (keyring_pid_ == 0) {
      dup2(input[0], 0);
      close(input[1]);
      // Silences the keyring's output.
      int null = open("/dev/null", 1);
      dup2(null, 1);
      dup2(null, 2);
      execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
             "--components=secrets", nullptr);
      _exit(127);
    }
    close(input[0]);
    (void)!write(input[1], "test-password", 13);
    close(input[1]);
    // Throws if the name is not owned after about 5 s of polling.
    if (!wait_for_name("org.freedesktop.secrets")) throw std::runtime_error("gnome-keyring did not start");
  }

  // Opens its own connection and asks the bus NameHasOwner up to 500 times, 10 ms apart; returns
  // false if the connection fails or the name is never owned.
  bool wait_for_name(const char* name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool found = false;
    for (int i = 0; i < 500 && bus && !found; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        found = owned;
      }
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (bus) g_object_unref(bus);
    return found;
  }

  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
};

// Runs a shell command in the test's environment and gives its standard output.
inline std::string shell(const std::string& command) {
  // Runs the command through the shell with the process environment, so it reaches the private
  // bus; reads until end of file and ignores the exit status.
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  pclose(out);
  return text;
}

}  // namespace tessary::testing
