// Opens the sockets a confined command might want and says what happened:
// "net_probe tcp PORT" connects to 127.0.0.1:PORT, "net_probe udp" and
// "net_probe unix" only create a socket of that kind. Prints one line,
// "<kind>: ok" or "<kind>: <error>", and exits 0 on success.
#include <arpa/inet.h>
#include <netinet/in.h>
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
  std::fprintf(stderr, "usage: net_probe tcp PORT | udp | unix\n");
  return 2;
}
