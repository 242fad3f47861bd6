// Where passive listeners bind and which address PASV announces, for a server that cameras
// reach through a router (NAT).
#pragma once

#include <cstdint>
#include <string>

struct PassiveConfig {
  // Passive listeners bind a port of FirstPort..LastPort; 0: a port the system picks.
  int FirstPort = 0;
  int LastPort = 0;
  // Announced by PASV (host order); 0: the address the client reached the server on.
  uint32_t AnnouncedAddress = 0;
};

// "50000-50100" (or one port): first and last port, 1..65535, first <= last. Empty
// text is no range (both 0). False on anything else.
bool ParsePassivePorts(const std::wstring& text, int* first, int* last);
// Dotted IPv4 text, four decimal numbers 0..255, not 0.0.0.0; empty text is no
// address (0). False on anything else.
bool ParsePassiveAddress(const std::wstring& text, uint32_t* address);

// The port to try after `tried` earlier ones in a range of `count` ports, starting at
// `offset` so that consecutive PASVs spread over the range.
int PassivePortAt(const PassiveConfig& config, unsigned offset, int tried);
