// STUB: replaced by the listener.
#include "ftp/server.h"

std::atomic<bool> ServerRunning{false};

void ClientListInit() {}
void ClientListDelete() {}
int ClientListAdd(SOCKET s) { return 0; }
int ClientListRemove(SOCKET s) { return 0; }
void StartServer() {}
void StopServer() {}
