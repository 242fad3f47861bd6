// Admission of control connections and the per-address tables behind it.
//
// One lock guards the tables and the socket of every admitted connection; it never
// nests with the ClientList lock (the service's count is read before it is taken)
// and LogLine is never called under it. A socket stays in `Clients` until its session
// calls ReleaseClient, which it does before closing it, so a block that shuts down
// an address's sockets never touches a handle the system has handed out again.
//
// Password guessing: the start's limits (the undocumented keys LoginFailWindow and
// LoginBlockTime of the settings file) can only shorten the window and the block; the
// end-to-end tests use them.
#include "ftp/admission.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "ftp/clientlist.h"
#include "ftp/devicerecord.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/serviceconfig.h"
#include "ftp/socket.h"
#include "log/format.h"
#include "log/log.h"

namespace {

struct ClientEntry {
  PeerAddress Address;
  bool LoggedIn = false;
};

// Process state (a lock): a leaf. Never destroyed, nor is what it guards: a session that
// outlives the exit path still releases its entry.
SRWLOCK TablesLock = SRWLOCK_INIT;
// Process state (TablesLock): the admitted sockets, the count per address, the login failures.
std::map<SOCKET, ClientEntry>& Clients = *new std::map<SOCKET, ClientEntry>;
ConnectionCounts& Counts = *new ConnectionCounts;
LoginFailures& Failures = *new LoginFailures;

enum class Refusal { None, ServiceFull, AddressFull, AddressBlocked };

// Process state (atomic): ticks of the last refusal line of each kind. Both accept threads (the
// plain port's and the implicit-FTPS port's) refuse, so the one that moves a tick on logs.
std::atomic<ULONGLONG> LastRefusalLog[4] = {};

LoginBlockLimits Limits() {
  const ServiceLimits& configured = CurrentServiceConfig()->Limits;
  return LoginBlockLimitsFor(configured.LoginFailWindowSec, configured.LoginBlockSec);
}

// Local wall-clock time `ms` from now, as HH:MM:SS.
std::wstring ClockTextIn(uint64_t ms) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart += ms * 10000;
  FILETIME utc{t.LowPart, t.HighPart}, local;
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return L"?";
  return FormatBounded(16, L"%02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
}

void LogBlocksEnded(const std::vector<PeerAddress>& ended) {
  for (PeerAddress a : ended) LogLine(LogTopic::LoginFailed, L"%s 的封锁已结束，重新接受其连接", PeerAddressText(a).c_str());
}

Refusal Decide(SOCKET s, PeerAddress address, int serviceCount, std::vector<PeerAddress>* ended) {
  const LoginBlockLimits limits = Limits();
  ExclusiveLock lock(TablesLock);
  ULONGLONG now = GetTickCount64();
  *ended = PruneLoginFailures(Failures, now, limits);
  if (IsLoginBlocked(Failures, address, now)) return Refusal::AddressBlocked;
  if (serviceCount >= MaxControlConnections) return Refusal::ServiceFull;
  if (!TryCountConnection(Counts, address, MaxConnectionsPerAddress)) return Refusal::AddressFull;
  Clients[s] = ClientEntry{address, false};
  return Refusal::None;
}

void LogRefusal(Refusal why, PeerAddress address, int port) {
  ULONGLONG now = GetTickCount64();
  std::atomic<ULONGLONG>& tick = LastRefusalLog[static_cast<int>(why)];
  ULONGLONG last = tick.load();
  if (last != 0 && now - last < CapLogIntervalMs) return;
  if (!tick.compare_exchange_strong(last, now)) return;
  std::wstring ip = PeerAddressText(address);
  switch (why) {
    case Refusal::ServiceFull:
      LogLine(LogTopic::Connect, L"连接数已达上限 %d，拒绝 %s:%d", MaxControlConnections, ip.c_str(), port);
      break;
    case Refusal::AddressFull:
      LogLine(LogTopic::Connect, L"同一地址的连接数已达上限 %d，拒绝 %s:%d", MaxConnectionsPerAddress, ip.c_str(), port);
      break;
    case Refusal::AddressBlocked:
      LogLine(LogTopic::Connect, L"%s 因登录失败过多被封锁，拒绝 %s:%d", ip.c_str(), ip.c_str(), port);
      break;
    case Refusal::None: break;
  }
}

const wchar_t* RefusalReply(Refusal why) {
  switch (why) {
    case Refusal::AddressFull: return ReplyTooManyFromAddress;
    case Refusal::AddressBlocked: return ReplyTooManyFailedLogins;
    default: return ReplyTooManyConnections;
  }
}

}  // namespace

LoginBlockLimits LoginBlockLimitsFor(int windowSeconds, int blockSeconds) {
  LoginBlockLimits limits;
  if (windowSeconds >= 1 && static_cast<uint64_t>(windowSeconds) * 1000 < limits.WindowMs) {
    limits.WindowMs = static_cast<uint64_t>(windowSeconds) * 1000;
  }
  if (blockSeconds >= 1 && static_cast<uint64_t>(blockSeconds) * 1000 < limits.BlockMs) {
    limits.BlockMs = static_cast<uint64_t>(blockSeconds) * 1000;
  }
  return limits;
}

// A refused connection gets one reply and no thread, so the sessions that are
// served keep their service.
bool AdmitClient(SocketHandle& client, const Endpoint& peer) {
  const PeerAddress address = peer.Address;
  const int port = peer.Port;
  std::vector<PeerAddress> ended;
  Refusal why = Decide(client.get(), address, ClientListCount(), &ended);
  LogBlocksEnded(ended);
  if (why == Refusal::None) return true;
  if (why == Refusal::AddressBlocked) NoteDeviceFailure(PeerAddressText(address), DeviceFailure::Blocked);
  SendReply(client.get(), RefusalReply(why));
  LogRefusal(why, address, port);
  ShutAndClose(client);
  return false;
}

void ReleaseClient(SOCKET s) {
  ExclusiveLock lock(TablesLock);
  auto it = Clients.find(s);
  if (it == Clients.end()) return;
  UncountConnection(Counts, it->second.Address);
  Clients.erase(it);
}

void NoteLoginSucceeded(SOCKET s) {
  ExclusiveLock lock(TablesLock);
  auto it = Clients.find(s);
  if (it != Clients.end()) it->second.LoggedIn = true;
}

void NoteLoginFailed(SOCKET s, uint64_t passwordKey) {
  const LoginBlockLimits limits = Limits();
  PeerAddress address;
  FailureOutcome outcome;
  {
    ExclusiveLock lock(TablesLock);
    // The address admitted, not one read now: a socket a block has shut down has no peer left.
    auto it = Clients.find(s);
    if (it == Clients.end()) return;
    address = it->second.Address;
    outcome = RecordLoginFailure(Failures, address, passwordKey, GetTickCount64(), limits);
    if (outcome.BlockStarted) {
      for (auto& [sock, entry] : Clients) {
        if (entry.Address == address && !entry.LoggedIn) CutSocket(sock, SD_BOTH);
      }
    }
  }
  if (!outcome.BlockStarted) return;
  LogLine(LogTopic::LoginFailed, L"%s 在 %d 秒内登录失败 %d 次，已封锁至 %s（%d 秒），其未登录的连接已断开",
          PeerAddressText(address).c_str(), static_cast<int>(limits.WindowMs / 1000), outcome.Failures,
          ClockTextIn(limits.BlockMs).c_str(), static_cast<int>(limits.BlockMs / 1000));
}

uint64_t PasswordKey(const std::wstring& user, const std::wstring& pass) {
  static const uint64_t salt = [] {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    int onStack = 0;
    return static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^ GetTickCount64() << 20 ^
           GetCurrentProcessId() ^ reinterpret_cast<uintptr_t>(&onStack);
  }();
  // FNV-1a over the salt, the user and the password.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (int i = 0; i < 8; ++i) mix(salt >> (8 * i) & 0xFF);
  for (wchar_t c : user) mix(c);
  mix(0x10000);
  for (wchar_t c : pass) mix(c);
  return h;
}

std::vector<BlockedAddress> BlockedAddresses() {
  std::vector<BlockedAddress> out;
  ExclusiveLock lock(TablesLock);
  const ULONGLONG now = GetTickCount64();
  for (const auto& [address, h] : Failures.ByAddress) {
    if (h.BlockedUntil != 0 && now < h.BlockedUntil) out.push_back(BlockedAddress{address, h.BlockedUntil - now});
  }
  return out;
}

bool LiftLoginBlock(PeerAddress address) {
  bool lifted = false;
  {
    ExclusiveLock lock(TablesLock);
    lifted = IsLoginBlocked(Failures, address, GetTickCount64());
    if (lifted) Failures.ByAddress.erase(address);
  }
  if (lifted) LogLine(LogTopic::LoginFailed, L"%s 的封锁已由用户解除，重新接受其连接", PeerAddressText(address).c_str());
  return lifted;
}
