// Where the caller's connection comes from: the address of a socket's peer, and the text of
// an IP address in one form whoever wrote it.
#pragma once

#include <string>
#include <string_view>

namespace vormica {

// `text` as inet_ntop writes it, an IPv4-mapped IPv6 address as its IPv4 address
// (::ffff:192.0.2.1 is 192.0.2.1); empty when it is no IPv4 or IPv6 address.
std::string normalise_address(std::string_view text);

// The IP address of the peer of socket `fd`, normalised; empty when `fd` is no IP socket.
std::string socket_peer_address(int fd);

// The caller's address as the program was started: the peer of standard input when that is
// an IP socket (systemd's Accept=yes, an inetd), else socat's SOCAT_PEERADDR, else the first
// word of SSH_CONNECTION; empty when none says.
std::string caller_address(const std::string& socat_peer, const std::string& ssh_connection);

}  // namespace vormica
