// Why no PulseAudio server answers at an address, in the system's own words: libpulse
// reports every failed connection as "Connection refused", whether the socket file is
// missing, the host name does not resolve or the port is closed.
#pragma once

#include <string>

namespace platform::pulse {

// The addresses libpulse tries when PULSE_SERVER names none: the user's own socket,
// then the system-wide one.
std::string DefaultServerAddresses();

// For each address in `servers` (as PULSE_SERVER lists them: "unix:PATH", "PATH",
// "tcp:HOST[:PORT]", "HOST[:PORT]", ...), what the system said on trying it: its words
// alone for one address, "ADDRESS: words" joined by "; " for several. Empty when one of
// them takes a connection: then the server itself refused.
std::string WhyUnreachable(const std::string& servers);

}  // namespace platform::pulse
