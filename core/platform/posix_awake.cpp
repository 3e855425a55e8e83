// Staying awake on Linux: a "sleep" inhibitor from the login manager on the
// system bus. The manager hands back a descriptor; the hold lasts until it is
// closed, by us or by the system when this process ends however it ends.
#include <dbus/dbus.h>
#include <unistd.h>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace {

// The reply may take a moment when the manager asks a policy agent; the
// caller's thread is the hold's own, never the window's.
constexpr int kCallTimeoutMs = 5000;

class InhibitorHold final : public AwakeHold {
 public:
  explicit InhibitorHold(int fd) : fd_(fd) {}
  ~InhibitorHold() override { ::close(fd_); }

 private:
  const int fd_;
};

// Inhibit(what, who, why, mode) on the login manager: the descriptor that
// keeps the inhibitor, or -1 when there is no bus, no manager or a refusal.
int Inhibit(const std::string& who, const std::string& why) {
  DBusError err;
  dbus_error_init(&err);
  // A private connection: the shared one would keep the bus open for good
  // and is not ours to close.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
  if (!bus) {
    dbus_error_free(&err);
    return -1;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  int fd = -1;
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "Inhibit");
  const char* what = "sleep";
  const char* whoText = who.c_str();
  const char* whyText = why.c_str();
  const char* mode = "block";
  if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &whoText, DBUS_TYPE_STRING,
                                       &whyText, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
    if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &err)) {
      // The descriptor comes as a copy of our own, ours to close.
      if (!dbus_message_get_args(reply, &err, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) fd = -1;
      dbus_message_unref(reply);
    }
  }
  if (call) dbus_message_unref(call);
  dbus_error_free(&err);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return fd;
}

}  // namespace

std::unique_ptr<AwakeHold> TakeAwakeHold(const std::string& who, const std::string& why) {
  int fd = Inhibit(who, why);
  if (fd < 0) return nullptr;
  return std::make_unique<InhibitorHold>(fd);
}

}  // namespace torvan::platform
