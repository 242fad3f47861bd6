// The FTP service: listener, accept thread and the list of live control connections.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/passive.h"

constexpr DWORD AcceptWaitMs = 2000;
constexpr DWORD StopSettleMs = 200;
// A stop waits this long for its sessions to end once their sockets are shut down.
constexpr DWORD SessionJoinMs = 3000;
constexpr DWORD SessionPollMs = 10;
// Live control connections at most; each one holds a pool thread.
constexpr int MaxControlConnections = 256;
// Pool threads beyond the cap, for sessions that left the list and are still returning.
constexpr int SessionPoolSpare = 16;
// The refusal over that cap is logged at most once in this time.
constexpr ULONGLONG CapLogIntervalMs = 1000;

extern std::atomic<bool> ServerRunning;

// Created by start-up (main.cpp) before any thread; never deleted.
void ClientListInit();
// Append / remove-first-equal. `underLock` gets the number of entries after the change and
// runs before the list is unlocked: a connect or disconnect line written there stands in the
// log in the order the count changed, so the last one is the number of sessions open.
using ClientListStep = std::function<void(int count)>;
void ClientListAdd(SOCKET s, const ClientListStep& underLock);
void ClientListRemove(SOCKET s, const ClientListStep& underLock);
int ClientListCount();

// Root folder and account as one start of the service set them.
struct ServiceAccount {
  std::wstring Root;
  std::wstring User;
  std::wstring Pass;
  PassiveConfig Passive;
};
// Sessions copy what the last start published; a later start replaces the whole
// record and never writes into one a session may be reading.
void PublishServiceAccount(ServiceAccount account);
std::shared_ptr<const ServiceAccount> CurrentServiceAccount();

// Exclusive use of `port` on every local address, then listen: 0, or the Winsock error.
int BindAndListen(SOCKET s, int port);

// What the window's boxes hold when Start is pressed.
struct StartRequest {
  std::wstring PortText;
  std::wstring Path;
  std::wstring User;
  std::wstring Pass;
  PassiveConfig Passive;
};
// How a start ended; the window tells the user why one did not happen.
enum class StartOutcome {
  Started, BadPort, PasswordUnreadable, NoPath, PathNotCreated, NoListener, PortInUse, BadPasvPorts, BadPasvAddress
};

constexpr int MinPort = 1;
constexpr int MaxPort = 65535;
// The port in the first 31 characters of `portText`, or 0 when it is not MinPort to MaxPort.
int CheckedPort(const std::wstring& portText);
// The root folder as stored: trailing separators cut, a drive root keeping its own.
std::wstring StoredRootPath(std::wstring path);

// Checks the request, stores it in AppSettings (the port even when a later check fails),
// saves the settings and starts listening.
StartOutcome StartServer(const StartRequest& request);
// Shuts the listener and every control socket down, then waits up to SessionJoinMs for
// the sessions to end; one still running then is logged and left to end by itself.
void StopServer();
// Waits up to `waitMs` for every session started to have returned; false (logged) when some still run.
bool WaitForSessions(DWORD waitMs);
// Sessions started and not yet returned.
int LiveSessionCount();
// Told the running state after each start and stop; the window registers its status display.
void SetServerStatusHook(void (*hook)(bool running));
