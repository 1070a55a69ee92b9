// A library on a small volume of its own (a tmpfs in a private mount
// namespace: the test program starts itself again under `unshare -rm`) that
// fills up or turns read-only after its content was installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "local-content/install_test_fixture.h"
#include "local-content/library.h"
#include "local-content/library_test_support.h"
#include "local-content/remote_test_support.h"
#include "local-content/space.h"

namespace local_content {
namespace {

using namespace local_content::testing;

constexpr const char* kInNamespace = "KELBO_LIBRARY_IN_TMPFS";

Result<uint64_t> plenty(const fs::path&) { return uint64_t{1} << 40; }

// Writes until the volume refuses, and never far past its 8 MiB: a volume
// that is not the small one must not fill the machine's disk.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(1 << 16, 'x');
  constexpr std::size_t kMostBlocks = 256;  // 16 MiB
  std::size_t written = 0;
  while (written < kMostBlocks && out.write(block.data(), block.size())) ++written;
  ASSERT_LT(written, kMostBlocks) << file << " is not on the small volume";
}

void remount(const fs::path& volume, unsigned long flags) {
  ASSERT_EQ(::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | flags, "size=8m"), 0) << errno;
}

struct Limit {
  const char* name;
  // Takes the volume's writes away, then gives them back.
  std::function<void(const fs::path& volume)> refuse;
  std::function<void(const fs::path& volume)> restore;
  const char* refusal;
  // Whether the volume can refuse while the library holds its index open
  // for writing (a remount to read-only waits for the writers to go).
  bool whileOpen;
};

void PrintTo(const Limit& limit, std::ostream* out) { *out << limit.name; }

class StorageLimits : public ::testing::TestWithParam<Limit> {
 protected:
  void SetUp() override {
    if (std::getenv(kInNamespace) != nullptr) {
      fs::create_directory(volume_);
      if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=8m") != 0) std::exit(77);
      return;
    }
    if (std::system("unshare -rm true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no namespace";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string suite =
        ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    const int status = std::system((std::string(kInNamespace) + "=1 unshare -rm '" + self +
                                    "' --gtest_filter='" + suite + "." + name + "'")
                                       .c_str());
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    delegated_ = true;
  }

  void TearDown() override {
    // The scratch folder goes once nothing is mounted on it.
    if (!delegated_) ::umount2(volume_.c_str(), MNT_DETACH);
  }

  // Installs the seed's pet while the volume looks large enough for it.
  std::string install() {
    const space::Query real = space::replace_query(&plenty);
    Library library = open_library(root_);
    std::string id = install_seed_remotely(library, seed_grant());
    space::replace_query(real);
    return id;
  }

  // The installed pet is found, activated and its loop leased, as a start
  // of it does.
 public:
  static void expect_installed_plays(Library& library, const std::string& id) {
    const std::string cached = command(
        library, R"({"operation":"cached","account":1,"character":2,"environment":"production"})");
    EXPECT_NE(cached.find(R"("catalog":")" + id), std::string::npos) << cached;
    EXPECT_TRUE(library.activate_session_candidate(1, id).ok());
    const std::string loop =
        command(library, R"({"operation":"acquire_loop","catalog":")" + id + R"("})");
    EXPECT_NE(loop.find(R"("lease":)"), std::string::npos) << loop;
  }

 protected:
  // The test ran in a child of its own; this process has nothing more to do.
  bool delegated_ = false;
  TempDir dir_;
  const fs::path volume_ = dir_.path() / "volume";
  const fs::path root_ = volume_ / "root";
};

const Limit kLimits[] = {
    {"full", [](const fs::path& volume) { fill(volume / "filler"); },
     [](const fs::path& volume) { fs::remove(volume / "filler"); },
     "Insufficient space; current content remains available", true},
    {"read_only", [](const fs::path& volume) { remount(volume, MS_RDONLY); },
     [](const fs::path& volume) { remount(volume, 0); }, "Read-only file system (os error 30)",
     false},
};

INSTANTIATE_TEST_SUITE_P(Volume, StorageLimits, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// What is installed plays: it is found, activated and leased without a
// write; what must write fails with the reason; once the volume takes writes
// again the same open writes, and the claims held meanwhile are in the index.
TEST_P(StorageLimits, InstalledContentPlaysAndWritesWaitForTheVolume) {
  if (delegated_) return;
  const std::string id = install();
  GetParam().refuse(volume_);

  Result<Library> opened = Library::open(root_.string(), "", "");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  Library& library = *opened;
  ASSERT_TRUE(library.refusal());
  EXPECT_EQ(library.refusal()->message(), GetParam().refusal);

  expect_installed_plays(library, id);
  EXPECT_TRUE(library.flush(true).ok());

  remote::RemoteCatalog other = seed_grant();
  other.character_id = 3;
  const std::string grant =
      R"({"operation":"grant","catalog":)" + remote::write_remote_catalog(other) + "}";
  EXPECT_EQ(command(library, grant), std::string("error: ") + GetParam().refusal);
  EXPECT_EQ(library.collect_to(0).error().message(), GetParam().refusal);

  GetParam().restore(volume_);
  EXPECT_EQ(command(library, grant), R"({"scope":")" + other.scope() + R"("})");
  EXPECT_FALSE(library.refusal());
  EXPECT_EQ(index_value(root_, "SELECT active||pin FROM catalogs WHERE id='" + id + "'"), "11");
  ASSERT_TRUE(library.release_session(1).ok());
  ASSERT_TRUE(library.release_candidate(id).ok());
  EXPECT_EQ(index_value(root_, "SELECT active||pin FROM catalogs WHERE id='" + id + "'"), "00");
}

// The volume fills while the library is open for writing: the claims of a
// pet that starts stay in memory and its clips are leased all the same.
TEST_P(StorageLimits, AVolumeThatFillsWhileOpenKeepsPlaying) {
  if (delegated_ || !GetParam().whileOpen) return;
  const std::string id = install();
  Library library = open_library(root_);
  ASSERT_FALSE(library.refusal());
  GetParam().refuse(volume_);

  expect_installed_plays(library, id);
  ASSERT_TRUE(library.refusal());
  EXPECT_EQ(library.refusal()->message(), GetParam().refusal);

  GetParam().restore(volume_);
  ASSERT_TRUE(library.require_writable().ok());
  EXPECT_EQ(index_value(root_, "SELECT active||pin FROM catalogs WHERE id='" + id + "'"), "11");
}

#if defined(__x86_64__)
#define KELBO_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define KELBO_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

// From now on every system call of this process that would change a file
// fails with EROFS, while statvfs and access still call the volume
// writable: a volume mounted errors=remount-ro after a file-system error.
// A filter cannot be taken away again: for a forked child only.
bool refuseWritesLikeAFailedVolume() {
#ifdef KELBO_AUDIT_ARCH
  const sock_filter refuse = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EROFS);
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KELBO_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // An open is refused when its flags (argument `flags`) ask to write.
  const auto opening = [&](uint32_t call, size_t flags) {
    const uint32_t writes = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 4));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                               static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * flags)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, writes, 0, 1));
    program.push_back(refuse);
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  };
  opening(__NR_openat, 2);
  for (long call : {__NR_mkdirat,   __NR_unlinkat, __NR_renameat2, __NR_linkat,    __NR_symlinkat,
                    __NR_truncate,  __NR_fchmodat, __NR_fchmod,    __NR_utimensat, __NR_mknodat,
#ifdef __NR_fchmodat2
                    __NR_fchmodat2,
#endif
#ifdef __NR_open
                    __NR_mkdir,     __NR_rmdir,    __NR_unlink,    __NR_rename,    __NR_renameat,
                    __NR_link,      __NR_symlink,  __NR_creat,     __NR_chmod,     __NR_mknod,
#endif
                    __NR_fallocate}) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(refuse);
  }
#ifdef __NR_open
  opening(__NR_open, 1);
#endif
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
}

// A volume that fails every write with EROFS yet says it is writable:
// the library learns so from a write, opens for reading, and what is
// installed plays; the next start on a volume that takes writes again
// opens for writing.
TEST(FailedVolume, InstalledContentPlaysWhereWritesFailWithoutTheVolumeSayingSo) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  std::string id;
  {
    const space::Query real = space::replace_query(&plenty);
    Library library = open_library(root);
    id = install_seed_remotely(library, seed_grant());
    space::replace_query(real);
  }
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (!refuseWritesLikeAFailedVolume()) ::_exit(77);
    struct statvfs volume {};
    EXPECT_EQ(::statvfs(root.c_str(), &volume), 0);
    EXPECT_EQ(volume.f_flag & ST_RDONLY, 0u);
    EXPECT_EQ(::access(root.c_str(), W_OK), 0);
    Result<Library> opened = Library::open(root.string(), "", "");
    if (opened.ok()) {
      ASSERT_TRUE(opened->refusal());
      EXPECT_EQ(opened->refusal()->message(), "Read-only file system (os error 30)");
      StorageLimits::expect_installed_plays(*opened, id);
      EXPECT_FALSE(opened->require_writable().ok());
    } else {
      ADD_FAILURE() << opened.error().message();
    }
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  Result<Library> reopened = Library::open(root.string(), "", "");
  ASSERT_TRUE(reopened.ok()) << reopened.error().message();
  EXPECT_FALSE(reopened->refusal());
}

}  // namespace
}  // namespace local_content
