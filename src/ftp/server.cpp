// The FTP service: the listener and the accept thread.
//
// Socket ownership: ListenSocket (and ImplicitListenSocket) is opened by a start and closed by
// the stop that follows it, on whichever one thread runs that stop (the window hands it to a
// worker); each control socket belongs to its session, which alone closes it after leaving ClientList.
// StopServer only shuts sockets down, so no handle is closed twice.
//
// Sessions run on the system thread pool, one callback per client that blocks for the
// session's whole life: a thread start costs about 2 ms of CPU under Wine, a pooled
// thread that served the last client serves the next one for nothing. A stop waits for
// them with a bound; what a session may still touch afterwards is never destroyed.
//
// What outlives everything: every structure a session or the cleanup worker can reach is
// allocated once and never freed (the client list, the admission tables, the upload
// registry and facts, the device table, the data links, the published configuration, the
// log's state), and every lock is an SRWLOCK with a static initialiser, taken only through
// the guards of base/handles.h. The locks, what each guards, and how they nest:
//   ClientListLock  (clientlist.cpp)  the control sockets of the live sessions
//   TablesLock      (admission.cpp)   per-address counts, login failures, admitted sockets
//   RegistryLock    (uploads.cpp)     the upload claims (path, data socket) for take-over
//   LinksLock       (datalinks.cpp)   every live data socket, for a stop to shut
//   FactsLock       (uploadfacts.cpp) the upload facts the window shows
//   DevicesLock     (devicerecord.cpp) the device table and its change count
//   LogLock         (log.cpp)         the log file, its path and the window's line queue
// The one nesting: ClientListLock, then LogLock (connect and disconnect lines are written
// under the list's lock so their counts stand in order). Every other lock is a leaf: nothing
// that takes a lock, LogLine included, is called while it is held.
#include "ftp/server.h"

#include <process.h>

#include <memory>
#include <string>
#include <utility>

#include "base/errorwords.h"
#include "base/handles.h"
#include "ftp/acceptretry.h"
#include "ftp/admission.h"
#include "ftp/datalinks.h"
#include "ftp/login_guard.h"
#include "ftp/session.h"
#include "ftp/socket.h"
#include "log/log.h"

namespace {

// Process state (one start or stop at a time): opened by a start on the main thread, shut down
// and closed by its stop on the window's stop worker, which the window starts after the start
// and starts nothing else until it has ended; the accept thread gets the SOCKET value with its
// start, so no other thread reads this owner.
SocketHandle ListenSocket;
KernelHandle AcceptThreadHandle;
// The port the listener is bound to, for the stop's connection that wakes the accept thread.
int ListenPort = 0;
// The same three for the implicit-FTPS port, when a start opened one.
SocketHandle ImplicitListenSocket;
KernelHandle ImplicitAcceptThread;
// Process state (atomic): read by the window to show the port; written by the start and the stop.
std::atomic<int> ImplicitListenPort{0};
// Process state (atomic): connections that were gone before they could be taken (the client
// dropped them in the backlog): the client's doing, counted and reported with the stop, not
// logged as errors.
std::atomic<int> DroppedBeforeAccept{0};
// Process state (atomic): counts the starts of the service, so an accept thread that outlived
// its stop can tell that the listener it would read now belongs to a later start.
std::atomic<unsigned> ServiceRun{0};

// Process state (atomic): sessions handed to the pool and not yet returned from it; a stop
// waits for none left.
std::atomic<int> LiveSessions{0};

// Process state (set by the first start, before any accept thread reads it): the sessions' own
// pool, so no other work of the process queues in front of a client; never closed. Without it
// the process's default pool serves.
PTP_POOL SessionPool = nullptr;
TP_CALLBACK_ENVIRON SessionPoolEnv;
PTP_CALLBACK_ENVIRON SessionEnv = nullptr;

void EnsureSessionPool() {
  if (SessionEnv) return;
  SessionPool = CreateThreadpool(nullptr);
  if (!SessionPool) return;
  // Room for every session the cap admits and for those past the list on their way out.
  SetThreadpoolThreadMaximum(SessionPool, static_cast<DWORD>(MaxControlConnections + SessionPoolSpare));
  InitializeThreadpoolEnvironment(&SessionPoolEnv);
  SetThreadpoolCallbackPool(&SessionPoolEnv, SessionPool);
  SessionEnv = &SessionPoolEnv;
}

// Process state (main thread): what the start tells the window; set and called by the window's
// thread only.
void (*StatusHook)(bool running) = nullptr;

void ReportStatus(bool running) {
  if (StatusHook) StatusHook(running);
}

// What a pooled session is started with; the callback owns it.
struct SessionStart {
  SOCKET Control;
  Endpoint Peer;
  bool ImplicitTls;
};

void CALLBACK PooledSession(PTP_CALLBACK_INSTANCE instance, void* startArg) {
  // A session blocks for as long as its client stays: the pool is told so, and keeps
  // (or starts) another thread for the next callback instead of queueing it behind this one.
  CallbackMayRunLong(instance);
  const SessionStart start = *static_cast<SessionStart*>(startArg);
  delete static_cast<SessionStart*>(startArg);
  RunSession(start.Control, start.Peer, start.ImplicitTls);
  --LiveSessions;
}

// The session takes the socket over; only one that could not be started leaves it here.
void StartSession(SocketHandle client, const Endpoint& peer, bool implicitTls) {
  auto* start = new SessionStart{client.get(), peer, implicitTls};
  ++LiveSessions;
  if (TrySubmitThreadpoolCallback(PooledSession, start, SessionEnv)) {
    client.release();
    return;
  }
  delete start;
  --LiveSessions;
  // Nothing would ever serve or close it: undo the accept at once.
  ReleaseClient(client.get());
  ClientListRemove(client.get(), [&](int left) {
    ShutAndClose(client);
    LogLine(LogTopic::Error, L"会话线程启动失败 %s:%d (当前连接 %d)", PeerAddressText(peer.Address).c_str(), peer.Port, left);
  });
}

bool IsCurrentRun(unsigned run) { return ServerRunning.load() && ServiceRun.load() == run; }

// Only a stop ends the listener; any other failure is waited out.
void PauseAfterAcceptFailure(AcceptRetryState& retry, int wsaError) {
  if (ClassifyAcceptError(wsaError) == AcceptFailure::PeerGone) {
    ++DroppedBeforeAccept;
    return;
  }
  AcceptRetryStep step = OnAcceptFailed(retry, wsaError, GetTickCount64());
  if (step.Log) LogLine(LogTopic::Error, L"接受连接失败 (WSA %d%s)", wsaError, ErrorWords(wsaError));
  if (step.PauseMs > 0) Sleep(step.PauseMs);
}

// What one accept thread is started with; the thread owns it.
struct AcceptStart {
  unsigned Run;
  SOCKET Listener;
  bool ImplicitTls;
};

unsigned __stdcall AcceptThread(void* startArg) {
  const AcceptStart start = *static_cast<AcceptStart*>(startArg);
  delete static_cast<AcceptStart*>(startArg);
  const unsigned run = start.Run;
  AcceptRetryState retry;
  while (IsCurrentRun(run)) {
    sockaddr_in from{};
    int fromLen = sizeof from;
    SocketHandle client(accept(start.Listener, reinterpret_cast<sockaddr*>(&from), &fromLen));
    if (!client.valid()) {
      int wsaError = WSAGetLastError();
      if (!IsCurrentRun(run)) return 0;
      PauseAfterAcceptFailure(retry, wsaError);
      continue;
    }
    OnAcceptSucceeded(retry);
    if (!IsCurrentRun(run)) return 0;
    // The peer is read once here; admission, the log and the session all take this copy.
    const Endpoint peer = EndpointOf(from);
    if (!AdmitClient(client, peer)) continue;
    // Every connection waits behind this thread, so it makes no socket call a session can
    // make on its own thread; under Wine each one is a server round trip.
    const std::wstring ipText = PeerAddressText(peer.Address);
    ClientListAdd(client.get(), [&](int count) {
      LogLine(LogTopic::Connect, L"%s:%d (当前连接 %d)", ipText.c_str(), peer.Port, count);
    });
    StartSession(std::move(client), peer, start.ImplicitTls);
  }
  return 0;
}

// An invalid handle (logged) when the thread could not be started: the listener then takes no one.
KernelHandle StartAcceptThread(unsigned run, SOCKET listener, bool implicitTls) {
  auto* startArg = new AcceptStart{run, listener, implicitTls};
  KernelHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AcceptThread, startArg, 0, nullptr)));
  if (!thread.valid()) {
    const DWORD error = GetLastError();
    LogLine(LogTopic::Error, L"接受线程启动失败，不会接受新连接 (错误码 %lu%s)", error, ErrorWords(error));
    delete startArg;
  }
  return thread;
}

// The implicit-FTPS port beside the main one; one that cannot be opened leaves the rest serving.
void OpenImplicitPort(const ServiceConfig& config, unsigned run) {
  if (config.ImplicitPort == 0 || !config.Tls) return;
  SocketHandle listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  int wsaError = listener.valid() ? 0 : WSAGetLastError();
  if (wsaError == 0) {
    PrepareControlListener(listener.get(), LoginTimeoutMsFor(config.Limits.LoginTimeoutSec));
    wsaError = BindAndListen(listener.get(), config.ImplicitPort);
  }
  if (wsaError != 0) {
    LogLine(LogTopic::Error, L"隐式加密端口 %d 无法打开 (WSA %d%s)，端口 %d 的服务照常运行", config.ImplicitPort,
            wsaError, ErrorWords(wsaError), config.Port);
    return;
  }
  ImplicitListenSocket = std::move(listener);
  ImplicitListenPort = config.ImplicitPort;
  LogLine(LogTopic::Service, L"隐式加密端口 %d 已打开（连接即开始 TLS 握手）", config.ImplicitPort);
  ImplicitAcceptThread = StartAcceptThread(run, ImplicitListenSocket.get(), true);
}

}  // namespace

bool WaitForSessions(DWORD waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  while (LiveSessions.load() > 0 && GetTickCount64() < end) Sleep(SessionPollMs);
  const int left = LiveSessions.load();
  if (left == 0) return true;
  // Left to end by itself: nothing it uses is freed after it. The owner asked for the stop,
  // so this is news, not an error.
  LogLine(LogTopic::Service, L"%d 个会话在 %lu 毫秒内未结束，将自行结束", left, waitMs);
  return false;
}

int LiveSessionCount() { return LiveSessions.load(); }

int ListeningImplicitPort() { return ImplicitListenPort.load(); }

void SetServerStatusHook(void (*hook)(bool running)) { StatusHook = hook; }

StartOutcome StartServer(const ServiceConfig& config) {
  SocketHandle listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener.valid()) {
    const int error = WSAGetLastError();
    LogLine(LogTopic::Error, L"创建监听套接字失败 (WSA %d%s)，服务未启动", error, ErrorWords(error));
    return StartOutcome::NoListener;
  }
  PrepareControlListener(listener.get(), LoginTimeoutMsFor(config.Limits.LoginTimeoutSec));
  int wsaError = BindAndListen(listener.get(), config.Port);
  if (wsaError != 0) {
    LogLine(LogTopic::Error, L"端口 %d 绑定失败 (WSA %d%s)", config.Port, wsaError, ErrorWords(wsaError));
    return StartOutcome::PortInUse;
  }

  PublishServiceConfig(config);
  EnsureSessionPool();
  ListenSocket = std::move(listener);
  ListenPort = config.Port;
  unsigned run = ServiceRun.fetch_add(1) + 1;
  ServerRunning = true;
  // The start lines go before the first session's: a client waiting in the backlog was
  // otherwise logged as served before the service said it had started.
  if (config.DefaultPassword) {
    LogLine(LogTopic::Warning, L"仍在使用默认密码，任何知道它的人都能登录，请在窗口中修改密码");
  }
  LogLine(LogTopic::Service, L"FTP 服务已启动，端口 %d，根目录 %s", config.Port, config.Root.c_str());
  AcceptThreadHandle = StartAcceptThread(run, ListenSocket.get(), false);
  OpenImplicitPort(config, run);
  // Told last, so the window shows the implicit port as well.
  ReportStatus(true);
  return StartOutcome::Started;
}

namespace {

// A blocked accept is not woken by closing its listener under Wine: a connection of our
// own wakes it, and the accept thread, seeing the run over, ends without serving it.
void WakeAcceptThread(int port, KernelHandle& thread) {
  if (!thread.valid()) return;
  SocketHandle waker(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!waker.valid()) return;
  const sockaddr_in self = AddressOf(Endpoint{PeerAddress{INADDR_LOOPBACK}, port});
  connect(waker.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self);
  WaitForSingleObject(thread.get(), AcceptWaitMs);
}

void CloseListener(SocketHandle& listener) {
  if (listener.valid()) ShutAndClose(listener);
}

}  // namespace

void StopServer() {
  ServerRunning = false;
  WakeAcceptThread(ListenPort, AcceptThreadHandle);
  WakeAcceptThread(ImplicitListenPort.load(), ImplicitAcceptThread);
  AcceptThreadHandle.reset();
  ImplicitAcceptThread.reset();
  CloseListener(ListenSocket);
  CloseListener(ImplicitListenSocket);
  ImplicitListenPort = 0;
  ClientListShutDownAll();
  DataLinksShutDownAll();
  WaitForSessions(SessionJoinMs);
  const int dropped = DroppedBeforeAccept.exchange(0);
  if (dropped > 0) LogLine(LogTopic::Connect, L"%d 个连接在接受前已被客户端断开", dropped);
  LogLine(LogTopic::Service, L"FTP 服务已停止");
}
