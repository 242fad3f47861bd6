// One control session per client: line assembly, login gate and command dispatch.
#pragma once

#include <winsock2.h>

#include <string>
#include <vector>

#include "ftp/socket.h"

// Serves the accepted control socket `control` (already in ClientList) of `peer` until the
// client leaves or the service stops; leaves the list and closes the socket on its way out.
// `implicitTls`: accepted on the implicit-FTPS port, the handshake comes before the greeting.
void RunSession(SOCKET control, Endpoint peer, bool implicitTls = false);

// Pending-input assembly: appends `chunk`, applies the MaxPendingInput rule,
// and moves every complete line (without its LF) into `lines`.
void AssembleLines(std::string& pending, const char* chunk, size_t len, std::vector<std::string>& lines);
