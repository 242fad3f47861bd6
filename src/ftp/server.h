// The FTP service: listener and accept thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "ftp/clientlist.h"
#include "ftp/serviceconfig.h"

// The longest a stop waits for the accept thread once its own connection has woken it.
constexpr DWORD AcceptWaitMs = 2000;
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

// Listens on `config.Port` (and on `config.ImplicitPort` when set: a port that cannot be opened
// there is logged and leaves the main one serving) and publishes `config` for the sessions;
// Started, NoListener or PortInUse.
StartOutcome StartServer(const ServiceConfig& config);
// Wakes and ends the accept thread, closes the listener, shuts every control and data
// socket down, then waits up to SessionJoinMs for the sessions to end; those still running
// then are named in one line and left to end by itself. "FTP 服务已停止" is its last line.
// Blocks: the window runs it on a worker thread. Tells the status hook nothing; whoever
// asked for the stop shows its end.
void StopServer();
// Waits up to `waitMs` for every session started to have returned; false (logged) when some still run.
bool WaitForSessions(DWORD waitMs);
// Sessions started and not yet returned.
int LiveSessionCount();
// The implicit-FTPS port the running service listens on, 0 when none.
int ListeningImplicitPort();
// Told the running state after each start and stop; the window registers its status display.
void SetServerStatusHook(void (*hook)(bool running));
