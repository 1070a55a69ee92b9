// Analytics delivery: outbox recovery, an append of 20 items and a batch
// build, each beside the least the same work costs (nlohmann parsing the
// same files; open, write and rename of the same bytes; concatenating the
// same bytes in memory). Then, in a network namespace of its own, the path
// monitor's delay from a route change to its report beside one route dump,
// and its CPU time while nothing changes.
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics-core/analytics_outbox.h"
#include "analytics-core/datafinder_provider.h"
#include "figure.h"
#include "median_time.h"
#include "platform/path-monitor/path_monitor.h"

namespace {

using analytics::AnalyticsOutbox;
using Clock = std::chrono::steady_clock;

// The target is only printed beside the ratio, so a figure above it neither stops the run nor
// changes the exit code. A value of 130 us against a baseline of 100 us prints ratio 1.30. The
// baseline must not be zero.
void compare(const char* name, double value, const char* baselineName, double baseline,
             double target) {
  std::printf("%-30s %10.1f us   %-28s %10.1f us   ratio %.2f (target <= %.1f)\n", name, value,
              baselineName, baseline, value / baseline, target);
  print_figure(name, value, baselineName, baseline, "us");
}

// Pads an item to exactly `bytes` characters: the head, then a run of x, then the two characters
// that close the string and the object. `bytes` must be at least the head's length plus 2, or the
// unsigned subtraction wraps to a huge count.
std::string item(int64_t timeMs, size_t bytes) {
  std::string head = R"({"events":[{"event":"e","local_time_ms":)" + std::to_string(timeMs) +
                     R"(,"params":"{}"}],"pad":")";
  return head + std::string(bytes - head.size() - 2, 'x') + "\"}";
}

std::filesystem::path freshFolder(const char* name) {
  auto folder = std::filesystem::temp_directory_path() / name;
  // An abort in a benchmark skips the clean-up at its end, so files of an earlier run may still
  // lie here and would upset the counts.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void benchRecovery() {
  auto folder = freshFolder("kelbo-bench-recovery");
  analytics::PosixOutboxFiles files;
  auto now = std::chrono::system_clock::now();
  {
    // The writing outbox ends with this block, so each timed one below builds its segments from
    // the files alone. Eight items with seven commas and two brackets make 32,761 bytes, 7 short
    // of 32 KiB; 256 such arrays stay 1,792 bytes under 8 MiB.
    AnalyticsOutbox outbox(folder, files, now);
    // 256 segments of 8 items of 4,094 bytes: just under 8 MiB in all.
    for (int i = 0; i < 256; ++i) {
      std::vector<std::string> items(8, item(nowMs() - i, 4094));
      outbox.append(items, now, {});
    }
  }
  double recovery = medianMicroseconds(9, [&] {
    AnalyticsOutbox outbox(folder, files, now);
    // A recovery that found fewer segments would look faster than it is, so a wrong count ends the
    // run.
    if (outbox.segments().size() != 256) std::abort();
  });
  double parsing = medianMicroseconds(9, [&] {
    size_t parsed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The size of a parsed array is its number of items, so 256 files of 8 must add up to 2,048.
      parsed += nlohmann::json::parse(text).size();
    }
    if (parsed != 256 * 8) std::abort();
  });
  compare("outbox recovery 256 files 8 MiB", recovery, "nlohmann read and parse", parsing, 1.3);
  std::filesystem::remove_all(folder);
}

void benchAppend() {
  auto folder = freshFolder("kelbo-bench-append");
  analytics::PosixOutboxFiles files;
  auto now = std::chrono::system_clock::now();
  std::vector<std::string> items(20, item(nowMs(), 1024));
  // The plain write gets the same 20 items as one JSON array: 20 × 1,024 bytes, 19 commas and 2
  // brackets, 20,501 bytes.
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
  text += "]";
  AnalyticsOutbox outbox(folder, files, now, 1LL << 40, 1 << 30, 1 << 20);
  double append = medianMicroseconds(201, [&] { outbox.append(items, now, {}); });
  int counter = 0;
  double plain = medianMicroseconds(201, [&] {
    // Both names of a run carry the same number, as the counter only moves on in the second. Each
    // run needs a new one, since O_EXCL refuses a file that exists. Both lie in one folder, so the
    // rename stays within a file system.
    auto temporary = folder / (".plain" + std::to_string(counter) + ".partial");
    auto target = folder / ("plain" + std::to_string(counter++) + ".txt");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) std::abort();
  });
  compare("outbox append of 20 items", append, "open, write and rename", plain, 1.5);
  std::filesystem::remove_all(folder);
}

void benchBatch() {
  auto folder = freshFolder("kelbo-bench-batch");
  analytics::PosixOutboxFiles files;
  auto now = std::chrono::system_clock::now();
  AnalyticsOutbox outbox(folder, files, now);
  // 20 segments of one item each, 12 KiB apiece: a body of about 240 KiB.
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) {
    auto one = item(nowMs() - 20 + i, 12 * 1024);
    outbox.append({one}, now, {});
    texts.push_back("[" + one + "]");
  }
  double build = medianMicroseconds(201, [&] {
    auto batch = analytics::DataFinderProvider::buildBatch(outbox);
    // Every run must see all 20 segments again, so building a batch has to leave the outbox's
    // segments in place.
    if (!batch || batch->segments.size() != 20) std::abort();
  });
  double concatenate = medianMicroseconds(201, [&] {
    std::string body = "[";
    for (const auto& text : texts) {
      if (body.size() > 1) body += ',';
      // Drops the text's own brackets, so that the items of all segments join into one array. A
      // body longer than 1 already holds an item and needs a comma first.
      body.append(text, 1, text.size() - 2);
    }
    body += ']';
    if (body.size() < 20 * 12 * 1024) std::abort();
  });
  compare("batch build of 20 segments", build, "concatenating in memory", concatenate, 2.0);
  std::filesystem::remove_all(folder);
}

// Adds or deletes the IPv4 default route through `link` by netlink,
// waiting for the kernel's acknowledgement.
void changeDefaultRoute(bool add, int link, const char* gateway) {
  // Zeroed, so the destination length is 0, which together with no destination attribute means the
  // default route. The two attributes below take 8 bytes each of the 64.
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  request.route.rtm_family = AF_INET;
  request.route.rtm_table = RT_TABLE_MAIN;
  request.route.rtm_protocol = RTPROT_BOOT;
  request.route.rtm_scope = RT_SCOPE_UNIVERSE;
  request.route.rtm_type = RTN_UNICAST;
  // Appends one attribute at the aligned end of the message and moves the length past it. The
  // length starts at 28 (16 of header, 12 of route), so the gateway goes to offset 28 and the link
  // to 36, ending at 44. The send relies on this length.
  auto addAttribute = [&](uint16_t type, const void* data, size_t length) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(length);
    std::memcpy(RTA_DATA(attribute), data, length);
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  };
  in_addr address{};
  ::inet_pton(AF_INET, gateway, &address);
  addAttribute(RTA_GATEWAY, &address, sizeof address);
  addAttribute(RTA_OIF, &link, sizeof link);
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0 || ::send(fd, &request, request.header.nlmsg_len, 0) < 0) std::abort();
  char answer[1024];
  if (::recv(fd, answer, sizeof answer, 0) <= 0) std::abort();
  ::close(fd);
}

// Moves the whole process into new user and network namespaces, for the rest of its life. The
// kernel refuses a new user namespace to a process with several threads, so this must come before
// any thread starts.
bool enterNetworkNamespace() {
  // Read before the move: until the maps are written, the new namespace shows the overflow ids
  // instead.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  auto write = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out);
  };
  // Without privileges outside, the kernel accepts a gid map only once setgroups is denied.
  write("/proc/self/setgroups", "deny");
  // Maps the one outer user to root inside, as "0 1000 1" does for user 1000. As root, the `ip`
  // commands started later keep their capabilities across exec.
  return write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

void benchMonitor() {
  if (!enterNetworkNamespace()) {
    std::printf("path monitor: skipped, no network namespace can be made here\n");
    return;
  }
  if (std::system("ip link add veth0 type veth peer name veth1 && ip link set veth0 up && "
                  "ip link set veth1 up && ip addr add 10.77.0.1/24 dev veth0") != 0) {
    std::printf("path monitor: skipped, the namespace cannot be set up (ip missing?)\n");
    return;
  }
  int link = static_cast<int>(::if_nametoindex("veth0"));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, Clock::time_point>> reports;
  // Declared after the mutex, the condition and the reports, which its callback uses, so it is
  // destroyed before them.
  platform::network::PathMonitor monitor("kelbo.bench.path", [&](bool usable) {
    std::lock_guard lock(mutex);
    reports.emplace_back(usable, Clock::now());
    changed.notify_all();
  });
  // Returns the time the callback noted, not the time this thread woke, so the wake-up here adds
  // nothing to a delay. It looks at the latest report only.
  auto waitFor = [&](bool usable) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !reports.empty() && reports.back().first == usable; });
    return reports.back().second;
  };
  // The new namespace has no default route, so the first state to await is unusable. The loop
  // needs it: each change then flips the state, and an old report can't satisfy the next wait.
  waitFor(false);
  std::vector<double> delays;
  for (int i = 0; i < 41; ++i) {
    // Even rounds add the route and odd ones delete it. With 41 rounds the last one adds, so the
    // route stays for the measurements below.
    bool add = i % 2 == 0;
    // Taken before the request, so the delay includes the netlink exchange itself.
    auto start = Clock::now();
    changeDefaultRoute(add, link, "10.77.0.2");
    delays.push_back(std::chrono::duration<double, std::micro>(waitFor(add) - start).count());
  }
  std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
  double dump = medianMicroseconds(41, [] { platform::network::PathMonitor::currentlyUsable(); });
  compare("monitor: route change to report", delays[delays.size() / 2], "one route dump", dump,
          3.0);

  size_t before;
  {
    std::lock_guard lock(mutex);
    // Reports up to here belong to the route changes; only later ones count as idle wake-ups.
    before = reports.size();
  }
  // The process clock sums the CPU time of all threads, so the monitor's work counts while this
  // one sleeps.
  timespec cpuStart{}, cpuEnd{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
  ::usleep(500000);
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
  // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1,000,000 - 800,000 = 200,000
  // us.
  double cpu = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e6 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e3;
  std::lock_guard lock(mutex);
  std::printf("monitor idle 0.5 s: %.1f us CPU, %zu reports (target: no wake-ups)\n", cpu,
              reports.size() - before);
  print_figure("monitor idle CPU per 0.5 s", cpu, "none", 1, "us");
}

}  // namespace

int main() {
  benchRecovery();
  benchAppend();
  benchBatch();
  // Stays last, as whatever ran after it would run inside the new namespaces.
  benchMonitor();
  return 0;
}
