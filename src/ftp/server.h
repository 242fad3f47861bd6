// The FTP service: listener, accept thread and the list of live control connections.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

constexpr DWORD AcceptWaitMs = 2000;
constexpr DWORD StopSettleMs = 200;
// Live control connections at most; each one holds a thread.
constexpr int MaxControlConnections = 256;
// The refusal over that cap is logged at most once in this time.
constexpr ULONGLONG CapLogIntervalMs = 1000;

extern std::atomic<bool> ServerRunning;

// Created by start-up (main.cpp) before any thread; never deleted.
void ClientListInit();
// Append / remove-first-equal; each returns the number of entries after the change.
int ClientListAdd(SOCKET s);
int ClientListRemove(SOCKET s);

// Root folder and account as one start of the service set them.
struct ServiceAccount {
  std::wstring Root;
  std::wstring User;
  std::wstring Pass;
};
// Sessions copy what the last start published; a later start replaces the whole
// record and never writes into one a session may be reading.
void PublishServiceAccount(ServiceAccount account);
std::shared_ptr<const ServiceAccount> CurrentServiceAccount();

// Exclusive use of `port` on every local address, then listen: 0, or the Winsock error.
int BindAndListen(SOCKET s, int port);

void StartServer();
void StopServer();
