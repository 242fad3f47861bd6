// The FTP service: start checks, the listener, the accept thread and the list of live control connections.
//
// Socket ownership: ListenSocket is opened and closed on the main thread; each
// control socket belongs to its session, which alone closes it after leaving
// ClientList. StopServer only shuts sockets down, so no handle is closed twice.
//
// Sessions run on the system thread pool, one callback per client that blocks for the
// session's whole life: a thread start costs about 2 ms of CPU under Wine, a pooled
// thread that served the last client serves the next one for nothing. A stop waits for
// them with a bound; what a session may still touch afterwards (the client list, the
// log) is never destroyed.
#include "ftp/server.h"

#include <process.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/errorwords.h"
#include "base/handles.h"
#include "base/text.h"
#include "ftp/acceptretry.h"
#include "ftp/admission.h"
#include "ftp/replies.h"
#include "ftp/session.h"
#include "log/log.h"
#include "settings/password.h"
#include "settings/settings.h"

std::atomic<bool> ServerRunning{false};

namespace {

constexpr size_t PortTextChars = 31;
constexpr size_t DriveRootChars = 3;

// Opened, shut down and closed by the main thread only; the accept thread gets the
// SOCKET value with its start, so no other thread reads this owner.
SocketHandle ListenSocket;
KernelHandle AcceptThreadHandle;
// Counts the starts of the service, so an accept thread that outlived its stop
// can tell that the listener it would read now belongs to a later start.
std::atomic<unsigned> ServiceRun{0};

// What sessions read of the settings, replaced whole by each start and never
// changed in place: a session copies it while the main thread may be starting anew.
std::atomic<std::shared_ptr<const ServiceAccount>> PublishedAccount{std::make_shared<const ServiceAccount>()};

// The live control connections, in accept order, next to their lock. Neither is ever
// destroyed: a session that outlives the message loop, or a stop's wait, still leaves
// the list.
// Lock order: this lock before the log's, never the reverse. Connect and disconnect
// lines are written with it held, so their counts stand in the log in the order the
// list changed; LogLine takes no lock of ours.
std::vector<SOCKET>& ClientSockets = *new std::vector<SOCKET>;
CRITICAL_SECTION ClientListLock;

// Sessions handed to the pool and not yet returned from it; a stop waits for none left.
std::atomic<int> LiveSessions{0};

// The sessions' own pool, so no other work of the process queues in front of a client; made
// by the first start and never closed. Without it the process's default pool serves.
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

void (*StatusHook)(bool running) = nullptr;

void ReportStatus(bool running) {
  if (StatusHook) StatusHook(running);
}

// The shell walks missing parents by backslashes only, so "D:/a/b" is created
// in its backslash form; the text the user typed is what gets stored.
// 0 when the folder is there now, else the system's error.
DWORD EnsureFolder(const std::wstring& path) {
  std::wstring native = path;
  for (wchar_t& c : native) {
    if (c == L'/') c = L'\\';
  }
  const int made = SHCreateDirectoryExW(nullptr, native.c_str(), nullptr);
  if (made == ERROR_SUCCESS || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  return made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                                    : static_cast<DWORD>(made);
}

void CALLBACK PooledSession(PTP_CALLBACK_INSTANCE instance, void* socketArg) {
  // A session blocks for as long as its client stays: the pool is told so, and keeps
  // (or starts) another thread for the next callback instead of queueing it behind this one.
  CallbackMayRunLong(instance);
  SessionThread(socketArg);
  --LiveSessions;
}

// The session takes the socket over; only one that could not be started leaves it here.
void StartSession(SocketHandle client, const std::wstring& peerIp, int peerPort) {
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(client.get()));
  ++LiveSessions;
  if (TrySubmitThreadpoolCallback(PooledSession, arg, SessionEnv)) {
    client.release();
    return;
  }
  --LiveSessions;
  // Nothing would ever serve or close it: undo the accept at once.
  ReleaseClient(client.get());
  ClientListRemove(client.get(), [&](int left) {
    shutdown(client.get(), SD_BOTH);
    client.reset();
    LogLine(LogTopic::Error, L"会话线程启动失败 %s:%d (当前连接 %d)", peerIp.c_str(), peerPort, left);
  });
}

bool IsCurrentRun(unsigned run) { return ServerRunning.load() && ServiceRun.load() == run; }

// Only a stop ends the listener; any other failure is waited out.
void PauseAfterAcceptFailure(AcceptRetryState& retry, int wsaError) {
  AcceptRetryStep step = OnAcceptFailed(retry, wsaError, GetTickCount64());
  if (step.Log) LogLine(LogTopic::Error, L"接受连接失败 (WSA %d%s)", wsaError, ErrorWords(wsaError));
  if (step.PauseMs > 0) Sleep(step.PauseMs);
}

// What one accept thread is started with; the thread owns it.
struct AcceptStart {
  unsigned Run;
  SOCKET Listener;
};

unsigned __stdcall AcceptThread(void* startArg) {
  const AcceptStart start = *static_cast<AcceptStart*>(startArg);
  delete static_cast<AcceptStart*>(startArg);
  const unsigned run = start.Run;
  AcceptRetryState retry;
  while (IsCurrentRun(run)) {
    SocketHandle client(accept(start.Listener, nullptr, nullptr));
    if (!client.valid()) {
      int wsaError = WSAGetLastError();
      if (!IsCurrentRun(run)) return 0;
      PauseAfterAcceptFailure(retry, wsaError);
      continue;
    }
    OnAcceptSucceeded(retry);
    if (!IsCurrentRun(run)) return 0;
    // Every connection waits behind this thread, so it makes no socket call a session
    // can make on its own thread; under Wine each one is a server round trip.
    PeerAddress peer;
    int port = 0;
    if (!AdmitClient(client, &peer, &port)) continue;
    const std::wstring ipText = PeerAddressText(peer);
    ClientListAdd(client.get(), [&](int count) {
      LogLine(LogTopic::Connect, L"%s:%d (当前连接 %d)", ipText.c_str(), port, count);
    });
    StartSession(std::move(client), ipText, port);
  }
  return 0;
}

}  // namespace

void ClientListInit() { InitializeCriticalSection(&ClientListLock); }

int ClientListCount() {
  CriticalSectionGuard lock(ClientListLock);
  return static_cast<int>(ClientSockets.size());
}

bool WaitForSessions(DWORD waitMs) {
  const ULONGLONG end = GetTickCount64() + waitMs;
  while (LiveSessions.load() > 0 && GetTickCount64() < end) Sleep(SessionPollMs);
  const int left = LiveSessions.load();
  if (left == 0) return true;
  // Left to end by itself: nothing it uses is freed after it.
  LogLine(LogTopic::Error, L"%d 个会话在 %lu 毫秒内未结束", left, waitMs);
  return false;
}

int LiveSessionCount() { return LiveSessions.load(); }

// SO_EXCLUSIVEADDRUSE rather than SO_REUSEADDR: on Windows the latter lets a second
// listener of the same user bind the port too, and the two then split the
// cameras between them at random; exclusive use makes the second bind fail.
int BindAndListen(SOCKET s, int port) {
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return WSAGetLastError();
  if (listen(s, SOMAXCONN) != 0) return WSAGetLastError();
  return 0;
}

void PublishServiceAccount(ServiceAccount account) {
  PublishedAccount.store(std::make_shared<const ServiceAccount>(std::move(account)));
}

std::shared_ptr<const ServiceAccount> CurrentServiceAccount() { return PublishedAccount.load(); }

void ClientListAdd(SOCKET s, const ClientListStep& underLock) {
  CriticalSectionGuard lock(ClientListLock);
  ClientSockets.push_back(s);
  underLock(static_cast<int>(ClientSockets.size()));
}

void ClientListRemove(SOCKET s, const ClientListStep& underLock) {
  CriticalSectionGuard lock(ClientListLock);
  for (auto it = ClientSockets.begin(); it != ClientSockets.end(); ++it) {
    if (*it == s) {
      ClientSockets.erase(it);
      break;
    }
  }
  underLock(static_cast<int>(ClientSockets.size()));
}

void SetServerStatusHook(void (*hook)(bool running)) { StatusHook = hook; }

int CheckedPort(const std::wstring& portText) {
  int port = ParseLeadingInt(portText.substr(0, PortTextChars));
  return port < MinPort || port > MaxPort ? 0 : port;
}

// A drive root such as D:\ keeps its separator.
std::wstring StoredRootPath(std::wstring path) {
  while (path.size() > DriveRootChars && IsSeparator(path.back())) path.pop_back();
  return path;
}

StartOutcome StartServer(const StartRequest& request) {
  int port = CheckedPort(request.PortText);
  if (port == 0) {
    LogLine(LogTopic::Error, L"端口号无效：%s（必须在 1-65535 之间），服务未启动",
            request.PortText.substr(0, PortTextChars).c_str());
    return StartOutcome::BadPort;
  }
  // Kept even when a later check fails.
  AppSettings.Port = port;
  // An empty box over a password that would not open is not a password anyone chose.
  if (AppSettings.PassUnreadable && request.Pass.empty()) {
    LogLine(LogTopic::Error, L"%s", kPasswordUnreadableText);
    return StartOutcome::PasswordUnreadable;
  }
  if (request.Path.empty()) {
    LogLine(LogTopic::Error, L"未设置保存路径，服务未启动");
    return StartOutcome::NoPath;
  }
  if (DWORD error = EnsureFolder(request.Path)) {
    LogLine(LogTopic::Error, L"保存路径无法创建：%s (错误码 %lu%s)，服务未启动", request.Path.c_str(), error,
            ErrorWords(error));
    return StartOutcome::PathNotCreated;
  }
  AppSettings.Path = StoredRootPath(request.Path);
  AppSettings.User = request.User;
  AppSettings.Pass = request.Pass;
  AppSettings.PassUnreadable = false;
  // The window's before-save hook takes its cleanup controls into AppSettings first.
  SaveSettings();
  PassiveConfig passive;
  const wchar_t* badKey = nullptr;
  if (!ReadPassiveSettings(AppSettings.IniPath, &passive, &badKey)) {
    return badKey == kPasvPortsKey ? StartOutcome::BadPasvPorts : StartOutcome::BadPasvAddress;
  }

  SocketHandle listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener.valid()) {
    const int error = WSAGetLastError();
    LogLine(LogTopic::Error, L"创建监听套接字失败 (WSA %d%s)，服务未启动", error, ErrorWords(error));
    return StartOutcome::NoListener;
  }
  int wsaError = BindAndListen(listener.get(), port);
  if (wsaError != 0) {
    LogLine(LogTopic::Error, L"端口 %d 绑定失败 (WSA %d%s)", port, wsaError, ErrorWords(wsaError));
    return StartOutcome::PortInUse;
  }

  PublishServiceAccount({AppSettings.Path, AppSettings.User, AppSettings.Pass, passive});
  EnsureSessionPool();
  ListenSocket = std::move(listener);
  unsigned run = ServiceRun.fetch_add(1) + 1;
  ServerRunning = true;
  auto* startArg = new AcceptStart{run, ListenSocket.get()};
  AcceptThreadHandle.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AcceptThread, startArg, 0, nullptr)));
  if (!AcceptThreadHandle.valid()) {
    const DWORD error = GetLastError();
    LogLine(LogTopic::Error, L"接受线程启动失败，不会接受新连接 (错误码 %lu%s)", error, ErrorWords(error));
    delete startArg;
  }
  ReportStatus(true);
  // Every copy ships with the same account.
  if (IsDefaultPassword(AppSettings.Pass)) {
    LogLine(LogTopic::Warning, L"仍在使用默认密码，任何知道它的人都能登录，请在窗口中修改密码");
  }
  LogLine(LogTopic::Service, L"FTP 服务已启动，端口 %d，根目录 %s", port, AppSettings.Path.c_str());
  return StartOutcome::Started;
}

void StopServer() {
  ServerRunning = false;
  if (ListenSocket.valid()) {
    shutdown(ListenSocket.get(), SD_BOTH);
    ListenSocket.reset();
  }
  {
    CriticalSectionGuard lock(ClientListLock);
    // A shutdown alone does not wake a receive already blocked on the socket
    // (seen under Wine), so that receive is cancelled too; the session then
    // ends, leaves the list and closes the socket itself.
    for (SOCKET s : ClientSockets) {
      shutdown(s, SD_BOTH);
      CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
    }
  }
  if (AcceptThreadHandle.valid()) {
    WaitForSingleObject(AcceptThreadHandle.get(), AcceptWaitMs);
    AcceptThreadHandle.reset();
  }
  WaitForSessions(SessionJoinMs);
  Sleep(StopSettleMs);
  ReportStatus(false);
  LogLine(LogTopic::Service, L"FTP 服务已停止");
}
