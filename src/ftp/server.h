// The FTP service: listener, accept thread and the list of live control connections.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <vector>

constexpr DWORD AcceptWaitMs = 2000;
constexpr DWORD StopSettleMs = 200;
// Live control connections at most; each one holds a thread.
constexpr int MaxControlConnections = 256;
// The refusal over that cap is logged at most once in this time.
constexpr ULONGLONG CapLogIntervalMs = 1000;

extern std::atomic<bool> ServerRunning;

// Created/deleted by start-up (main.cpp) around the message loop.
void ClientListInit();
void ClientListDelete();
// Append / remove-first-equal; each returns the number of entries after the change.
int ClientListAdd(SOCKET s);
int ClientListRemove(SOCKET s);

void StartServer();
void StopServer();
