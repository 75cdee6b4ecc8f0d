// Opens the sockets a confined command might want and says what happened:
// "net_probe tcp PORT" connects to 127.0.0.1:PORT, "net_probe udp" and
// "net_probe unix" only create a socket of that kind. Prints one line,
// "<kind>: ok" or "<kind>: <error>", and exits 0 on success. On x86-64,
// "net_probe socketcall" and "net_probe socket32" ask for an IPv4 socket
// through the 32-bit system calls, as a 32-bit program would: the
// multiplexed socketcall and the direct socket call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int report(const char* kind, bool ok, int err) {
  std::printf("%s: %s\n", kind, ok ? "ok" : std::strerror(err));
  return ok ? 0 : 1;
}

#if defined(__x86_64__)
// A system call of the 32-bit ABI (int 0x80) from this 64-bit program.
long call32(long nr, long a, long b, long c) {
  long r = nr;
  // The kernel clears r8 to r11 on the way back from int 0x80.
  asm volatile("int $0x80" : "+a"(r) : "b"(a), "c"(b), "d"(c) : "memory", "r8", "r9", "r10", "r11");
  return r;
}

// socketcall(SYS_SOCKET, {AF_INET, SOCK_DGRAM, 0}): the arguments lie in
// memory a 32-bit address can name.
int socket32(bool multiplexed) {
  constexpr long socketcallNr = 102, socketNr = 359, sysSocket = 1;
  void* low =
      ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low == MAP_FAILED) return report("socket32", false, errno);
  auto* args = static_cast<unsigned*>(low);
  args[0] = AF_INET;
  args[1] = SOCK_DGRAM;
  args[2] = 0;
  const long r = multiplexed ? call32(socketcallNr, sysSocket, reinterpret_cast<long>(args), 0)
                             : call32(socketNr, AF_INET, SOCK_DGRAM, 0);
  const char* kind = multiplexed ? "socketcall" : "socket32";
  if (r >= 0) ::close(static_cast<int>(r));
  return report(kind, r >= 0, r < 0 ? static_cast<int>(-r) : 0);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "tcp" && argc > 2) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return report("tcp", false, errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int err = errno;
    ::close(fd);
    return report("tcp", ok, err);
  }
  if (kind == "udp" || kind == "unix") {
    const int fd = ::socket(kind == "udp" ? AF_INET : AF_UNIX, SOCK_DGRAM, 0);
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return report(kind.c_str(), fd >= 0, err);
  }
#if defined(__x86_64__)
  if (kind == "socketcall" || kind == "socket32") return socket32(kind == "socketcall");
#endif
  std::fprintf(stderr, "usage: net_probe tcp PORT | udp | unix\n");
  return 2;
}
