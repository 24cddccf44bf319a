#include "platform/linux_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vormica {

namespace {

std::string text_of(int family, const void* raw) {
  char out[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(family, raw, out, sizeof out)) return "";
  return out;
}

// The text of an IPv6 address, or of the IPv4 address it maps.
std::string text_of_v6(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) return text_of(AF_INET, a.s6_addr + 12);
  return text_of(AF_INET6, &a);
}

}  // namespace

std::string normalise_address(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return "";
  std::string t(text);
  // An IPv6 address may come in brackets, or with a zone after '%'.
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, t.c_str(), &v4) == 1) return text_of(AF_INET, &v4);
  std::string::size_type zone = t.find('%');
  if (zone != std::string::npos) t.resize(zone);
  in6_addr v6{};
  if (inet_pton(AF_INET6, t.c_str(), &v6) == 1) return text_of_v6(v6);
  return "";
}

std::string socket_peer_address(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  if (ss.ss_family == AF_INET) {
    sockaddr_in a;
    std::memcpy(&a, &ss, sizeof a);
    return text_of(AF_INET, &a.sin_addr);
  }
  if (ss.ss_family == AF_INET6) {
    sockaddr_in6 a;
    std::memcpy(&a, &ss, sizeof a);
    return text_of_v6(a.sin6_addr);
  }
  return "";
}

std::string caller_address(const std::string& socat_peer, const std::string& ssh_connection) {
  std::string a = socket_peer_address(0);
  if (a.empty()) a = normalise_address(socat_peer);
  if (a.empty()) a = normalise_address(ssh_connection.substr(0, ssh_connection.find(' ')));
  return a;
}

}  // namespace vormica
