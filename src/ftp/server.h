// The FTP service: listener and accept thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "ftp/clientlist.h"
#include "ftp/serviceconfig.h"

constexpr DWORD AcceptWaitMs = 2000;
constexpr DWORD StopSettleMs = 200;
// A stop waits this long for its sessions to end once their sockets are shut down.
constexpr DWORD SessionJoinMs = 3000;
constexpr DWORD SessionPollMs = 10;
// Pool threads beyond the cap, for sessions that left the list and are still returning.
constexpr int SessionPoolSpare = 16;

// How a start ended; the window tells the user why one did not happen.
enum class StartOutcome {
  Started, BadPort, PasswordUnreadable, NoPath, PathNotCreated, NoListener, PortInUse, BadPasvPorts, BadPasvAddress,
  BadCertificate
};

// Listens on `config.Port` and publishes `config` for the sessions; Started, NoListener or
// PortInUse.
StartOutcome StartServer(const ServiceConfig& config);
// Shuts the listener and every control socket down, then waits up to SessionJoinMs for
// the sessions to end; one still running then is logged and left to end by itself.
void StopServer();
// Waits up to `waitMs` for every session started to have returned; false (logged) when some still run.
bool WaitForSessions(DWORD waitMs);
// Sessions started and not yet returned.
int LiveSessionCount();
// Told the running state after each start and stop; the window registers its status display.
void SetServerStatusHook(void (*hook)(bool running));
