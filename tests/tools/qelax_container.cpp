// qelax_container: runs a command confined as a default container confines
// its processes, so that the tests can be run as they run there:
//
//   qelax_container COMMAND [ARGUMENT...]
//
// The capabilities are cut to a container runtime's default set (dropped
// from the bounding set, and from the effective, permitted and inheritable
// sets where it runs as root), and a seccomp filter refuses the calls that
// a default container profile refuses without the dropped capabilities:
//
//   pidfd_getfd, process_vm_readv, process_vm_writev, kcmp
//       reach into another process (CAP_SYS_PTRACE); ptrace itself is
//       allowed, as such profiles allow it on current kernels;
//   mount, umount2, unshare, setns, and clone with a new namespace's flag
//       (CAP_SYS_ADMIN); clone3 fails with ENOSYS, as there, so that
//       programs fall back to clone, whose flags the filter can read;
//   open_by_handle_at (CAP_DAC_READ_SEARCH), bpf, perf_event_open,
//   userfaultfd;
//   keyctl, add_key, request_key (the kernel's keyrings are not kept
//       apart by container).
//
// The others fail with EPERM, as there. The filter is inherited by all that
// the command starts. A call through another architecture's numbering is
// refused too, so that none slips past the list. Installing it without
// CAP_SYS_ADMIN takes no_new_privs, which a container sets only when asked
// to: under it a set-user-ID program gains no privilege.
//
// Where this cannot be done (a kernel without seccomp filters, an
// architecture it does not know, capabilities it may not drop), it says so
// and ends with 77 without running the command, which CTest takes as a
// skip. Before it runs the command it checks that the filter refuses
// pidfd_getfd.
//
// Users: the CTest entries that run tests confined (the proxy test among
// them), and a developer who runs the whole suite confined (see its
// CMakeLists).
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#define QELAX_NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define QELAX_NATIVE_ARCH AUDIT_ARCH_AARCH64
#endif

// Older headers lack the newest calls; their numbers are the same on
// every architecture.
#ifndef __NR_pidfd_getfd
#define __NR_pidfd_getfd 438
#endif
#ifndef __NR_clone3
#define __NR_clone3 435
#endif

namespace {

// The status for "cannot confine here": CTest skips a test that ends so.
constexpr int kCannotConfine = 77;

int cannot(const std::string& what) {
  std::fprintf(stderr, "qelax_container: cannot confine the command here: %s\n", what.c_str());
  return kCannotConfine;
}

// A container runtime's default capabilities.
const int kKept[] = {CAP_CHOWN,      CAP_DAC_OVERRIDE, CAP_FSETID,     CAP_FOWNER,
                     CAP_MKNOD,      CAP_NET_RAW,      CAP_SETGID,     CAP_SETUID,
                     CAP_SETFCAP,    CAP_SETPCAP,      CAP_NET_BIND_SERVICE,
                     CAP_SYS_CHROOT, CAP_KILL,         CAP_AUDIT_WRITE};

bool kept(int capability) {
  for (int k : kKept) {
    if (k == capability) return true;
  }
  return false;
}

// The highest capability this kernel knows.
int lastCapability() {
  int last = CAP_LAST_CAP;
  std::ifstream("/proc/sys/kernel/cap_last_cap") >> last;
  return last;
}

std::string dropCapabilities() {
  const bool root = getuid() == 0 || geteuid() == 0;
  for (int capability = 0; capability <= lastCapability(); ++capability) {
    if (kept(capability) || prctl(PR_CAPBSET_READ, capability) != 1) continue;
    // Without CAP_SETPCAP the bounding set stays; for a user other than
    // root it grants nothing once no_new_privs is set.
    if (prctl(PR_CAPBSET_DROP, capability) != 0 && (root || errno != EPERM)) {
      return "capability " + std::to_string(capability) + " cannot be dropped from the " +
             "bounding set (" + std::strerror(errno) + ")";
    }
  }
  // Ambient capabilities would survive the exec of a program.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, sets) != 0) {
    return std::string("capget: ") + std::strerror(errno);
  }
  for (int capability = 0; capability < 32 * _LINUX_CAPABILITY_U32S_3; ++capability) {
    if (kept(capability)) continue;
    const __u32 bit = __u32(1) << (capability % 32);
    sets[capability / 32].effective &= ~bit;
    sets[capability / 32].permitted &= ~bit;
    sets[capability / 32].inheritable &= ~bit;
  }
  if (syscall(SYS_capset, &header, sets) != 0) {
    return std::string("capset: ") + std::strerror(errno);
  }
  return "";
}

sock_filter statement(__u16 code, __u32 k) { return {code, 0, 0, k}; }
sock_filter jump(__u16 code, __u32 k, __u8 yes, __u8 no) { return {code, yes, no, k}; }

std::string installFilter() {
#ifndef QELAX_NATIVE_ARCH
  return "its seccomp filter knows no system call numbers of this architecture";
#else
  const __u32 refuse = SECCOMP_RET_ERRNO | EPERM;
  const __u32 refused[] = {
      __NR_pidfd_getfd, __NR_process_vm_readv, __NR_process_vm_writev, __NR_kcmp,
      __NR_mount,       __NR_umount2,          __NR_unshare,           __NR_setns,
      __NR_open_by_handle_at, __NR_bpf,        __NR_perf_event_open,   __NR_userfaultfd,
      __NR_keyctl,      __NR_add_key,          __NR_request_key};
  const __u32 newNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                              CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
  std::vector<sock_filter> program = {
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, QELAX_NATIVE_ARCH, 1, 0),
      statement(BPF_RET | BPF_K, refuse),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
#ifdef __x86_64__
  // x32's numbers share the architecture's tag.
  program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  program.push_back(statement(BPF_RET | BPF_K, refuse));
#endif
  for (__u32 call : refused) {
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, refuse));
  }
  program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
  program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3));
  // clone's flags are its first argument; the namespaces' bits are in its
  // low word.
  program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, newNamespaces, 0, 1));
  program.push_back(statement(BPF_RET | BPF_K, refuse));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Without it, installing a filter would need CAP_SYS_ADMIN.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::string("no_new_privs cannot be set (") + std::strerror(errno) + ")";
  }
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
    return std::string("the seccomp filter cannot be installed (") + std::strerror(errno) + ")";
  }
  // Without the filter this would fail with EBADF.
  errno = 0;
  if (syscall(__NR_pidfd_getfd, -1, 0, 0) != -1 || errno != EPERM) {
    return "the seccomp filter was installed but does not refuse pidfd_getfd";
  }
  return "";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qelax_container COMMAND [ARGUMENT...]\n");
    return 2;
  }
  std::string why = dropCapabilities();
  if (why.empty()) why = installFilter();
  if (!why.empty()) return cannot(why);
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "qelax_container: %s: %s\n", argv[1], std::strerror(errno));
  return errno == ENOENT ? 127 : 126;
}
