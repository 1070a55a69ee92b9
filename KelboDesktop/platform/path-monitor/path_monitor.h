// Watches the network path over rtnetlink (links, addresses and IPv4/IPv6
// routes) on a named thread of its own, and reports whether the path is
// usable: a unicast default route, IPv4 or IPv6, that leaves through a link
// that is not loopback and is up and running. It reports once right after
// the start and again after every batch of notifications, whether or not
// the answer changed; filtering repeats is the receiver's business. A lost
// notification (the socket overflowed or failed) leads to a fresh dump.
//
// The handler runs on the monitor's thread. close() may be called from any
// thread; once it has returned no handler call begins (called from the
// handler itself, it only keeps later calls from beginning). The destructor
// closes and waits for the thread; it must not run on that thread. Uses no
// Qt.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::network {

class PathMonitor {
 public:
  using Handler = std::function<void(bool usable)>;

  // Starts watching at once; `threadName` is cut to 15 bytes. Throws
  // std::system_error when no netlink socket can be opened.
  PathMonitor(std::string threadName, Handler handler);
  ~PathMonitor();
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  void close();

  // Whether the path is usable now, from one dump of links and routes.
  static bool currentlyUsable();

 private:
  void run();
  void report(bool usable);

  Handler handler_;
  int notifications_ = -1;
  int wake_ = -1;
  std::mutex reportMutex_;
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

}  // namespace platform::network
