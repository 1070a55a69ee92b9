/*
 * Answers whether a default route leaves through a working link by dumping the kernel's links and
 * routes, and gives that answer anew whenever the kernel announces a change. Each dump uses a
 * short-lived socket of its own; the subscribed socket is only drained, its messages are not
 * parsed. The constructor starts a thread that waits in poll() on that socket and on an eventfd.
 * close() sets closed_ first and then writes to the eventfd, so the woken thread finds the flag
 * set. Handler calls run under reportMutex_.
 */
#include "platform/path-monitor/path_monitor.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace platform::network {

namespace {

// Reads errno, so nothing that may change it can stand between the failing call and this one.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A netlink socket closed at the end of its scope.
struct Socket {
  int fd;
  explicit Socket(int fd) : fd(fd) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// `groups` is a bit mask of the notifications to receive; 0 gives a socket for requests only. The
// address's port id stays 0, which lets the kernel choose a distinct one for each socket. The
// caller owns the descriptor.
int openRouteSocket(uint32_t groups) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) fail("netlink socket");
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, which fail() reads.
    int error = errno;
    ::close(fd);
    errno = error;
    fail("netlink bind");
  }
  return fd;
}

// Sends one dump request and hands every answering message to `take`.
template <typename Take>
void dump(int fd, uint16_t type, uint8_t family, Take take) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = family;
  if (::send(fd, &request, sizeof request, 0) < 0) fail("netlink dump");
  std::vector<char> buffer(64 * 1024);
  // The kernel may spread one answer over several datagrams, so only NLMSG_DONE ends the reading,
  // not the end of a buffer.
  for (;;) {
    auto length = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) fail("netlink dump");
    auto remaining = static_cast<unsigned>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type == NLMSG_DONE) return;
      if (header->nlmsg_type == NLMSG_ERROR) {
        errno = EIO;
        fail("netlink dump");
      }
      take(header);
    }
  }
}

// Links that are up and running and not loopback, by index.
std::set<int> usableLinks(int fd) {
  std::set<int> links;
  dump(fd, RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWLINK) return;
    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    unsigned flags = link->ifi_flags;
    // A veth link whose peer is down still has IFF_UP but loses IFF_RUNNING, so both flags are
    // needed.
    if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) {
      links.insert(link->ifi_index);
    }
  });
  return links;
}

// The links a route leaves through: its output link, or those of its
// next hops.
std::vector<int> outputLinks(const rtmsg* route, unsigned length) {
  std::vector<int> links;
  for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_OIF) {
      links.push_back(*static_cast<const int*>(RTA_DATA(attribute)));
    } else if (attribute->rta_type == RTA_MULTIPATH) {
      auto remaining = static_cast<int>(RTA_PAYLOAD(attribute));
      // `remaining` must shrink by the current hop's length before `hop` moves on; the other order
      // would subtract the length of the next hop.
      for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute)); RTNH_OK(hop, remaining);
           remaining -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop)) {
        links.push_back(hop->rtnh_ifindex);
      }
    }
  }
  return links;
}

bool hasUsableDefaultRoute(int fd, uint8_t family, const std::set<int>& links) {
  bool usable = false;
  dump(fd, RTM_GETROUTE, family, [&](const nlmsghdr* header) {
    // After a match the other messages are still taken: leaving the dump early would leave them in
    // the socket, where the next dump would read them.
    if (usable || header->nlmsg_type != RTM_NEWROUTE) return;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // A destination prefix of length 0 matches every address, which makes the route a default one.
    // The type check drops defaults that refuse traffic, such as unreachable or blackhole routes.
    if (route->rtm_type != RTN_UNICAST || route->rtm_dst_len != 0) return;
    for (int link : outputLinks(route, RTM_PAYLOAD(header))) {
      if (links.contains(link)) usable = true;
    }
  });
  return usable;
}

}  // namespace

bool PathMonitor::currentlyUsable() {
  Socket socket(openRouteSocket(0));
  auto links = usableLinks(socket.fd);
  if (links.empty()) return false;
  return hasUsableDefaultRoute(socket.fd, AF_INET, links) ||
         hasUsableDefaultRoute(socket.fd, AF_INET6, links);
}

PathMonitor::PathMonitor(std::string threadName, Handler handler) : handler_(std::move(handler)) {
  // Subscribed before the thread takes its first dump, so a change during that dump is queued and
  // leads to another report.
  notifications_ = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                   RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    int error = errno;
    ::close(notifications_);
    errno = error;
    fail("eventfd");
  }
  ::fcntl(notifications_, F_SETFL, ::fcntl(notifications_, F_GETFL) | O_NONBLOCK);
  // Linux refuses thread names over 15 bytes, hence the cut: "kelbo.collector.connectivity"
  // becomes "kelbo.collector". The thread starts last because run() uses both descriptors.
  thread_ = std::thread([this, name = threadName.substr(0, 15)] {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    run();
  });
}

PathMonitor::~PathMonitor() {
  close();
  if (thread_.joinable()) thread_.join();
  ::close(notifications_);
  ::close(wake_);
}

void PathMonitor::close() {
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  // The handler runs with reportMutex_ held, so locking it again on the monitor's own thread would
  // deadlock.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  // A report under way finishes before close() returns.
  std::lock_guard lock(reportMutex_);
}

void PathMonitor::report(bool usable) {
  std::lock_guard lock(reportMutex_);
  // Checked under the mutex: either this call sees closed_, or close() waits at the mutex until
  // the handler is done.
  if (!closed_) handler_(usable);
}

void PathMonitor::run() {
  auto usableNow = [] {
    try {
      return currentlyUsable();
    } catch (const std::system_error&) {
      // A failed dump counts as not usable; an exception that left the thread's function would end
      // the process.
      return false;
    }
  };
  report(usableNow());
  std::vector<char> buffer(64 * 1024);
  pollfd waits[2] = {{notifications_, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (!closed_) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (closed_ || waits[1].revents) return;
    bool notified = false;
    // Everything queued now is one batch: one report.
    for (;;) {
      // The socket is non-blocking, so EAGAIN marks the end of the batch. On a blocking socket the
      // loop would wait here and the report would not come.
      auto length = ::recv(notifications_, buffer.data(), buffer.size(), 0);
      if (length > 0) {
        notified = true;
      } else if (length < 0 && errno == EINTR) {
        continue;
      } else if (length < 0 && errno == EAGAIN) {
        break;
      } else {
        // Overflow or another error: what was lost is read again by the
        // dump below.
        notified = true;
        // After an overflow (ENOBUFS) the socket still holds messages, so draining goes on; any
        // other error ends it.
        if (length == 0 || errno != ENOBUFS) break;
      }
    }
    if (notified) report(usableNow());
  }
}

}  // namespace platform::network
