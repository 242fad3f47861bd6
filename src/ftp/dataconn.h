// Data connections: passive listener (PASV/EPSV), active address (PORT), and the
// one call listings and transfers use to get a connected data socket.
#pragma once

#include <winsock2.h>

#include <string>

#include "ftp/sessionstate.h"
#include "ftp/socket.h"

constexpr int PassiveAcceptTimeout = 20;  // seconds
constexpr size_t PassiveReplyChars = 128;

// Replaces any listener with a new one on a system-chosen port; on true the
// session is passive and `reply` holds the 227 or 229 text.
bool OpenPassiveListener(FtpSession& s, bool extended, std::wstring* reply);

// The 227/229 text for a listener reached at `localAddr` (host order) on `port`.
std::wstring FormatPassiveReply(unsigned long localAddr, unsigned short port, bool extended);

// "h1,h2,h3,h4,p1,p2" naming `peer` itself -> AF_INET address in network order.
bool ParsePortArgument(const std::wstring& arg, PeerAddress peer, sockaddr_in* out);

// A connected data socket, or none (not valid()). Passive mode waits up to
// PassiveAcceptTimeout seconds and takes only connections from the control
// connection's peer; the session's data-channel state is not changed.
SocketHandle OpenDataConnection(FtpSession& s, DataFlow flow);

// Closes PasvSocket if it is open.
void ClosePassiveListener(FtpSession& s);
