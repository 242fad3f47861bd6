// Health at a glance: the state that colours the status, the facts line and the tray, and the
// texts that say it. Pure functions of what the window reads on its timer.
//
// Attention rule for silence: a run that has seen at least kSilenceMinUploads uploads has a usual
// pace, the mean gap between its first and last upload. Silence longer than eight such gaps, but
// never less than 30 minutes nor more than 24 hours, means the cameras have stopped sending.
#pragma once

#include <windows.h>

#include <string>

#include "ftp/uploadfacts.h"

enum class HealthState { Normal, Attention, Stopped };
enum class HealthReason { None, UploadFailedForSpace, LowSpace, Silent, DefaultPassword, Devices };

struct HealthInput {
  bool running = false;
  bool freeKnown = false;
  unsigned long long freeBytes = 0;
  unsigned long long lowSpaceBytes = 0;
  bool defaultPassword = false;
  unsigned long long nowTick = 0;
  UploadFactsSnapshot uploads;
  unsigned devicesNeedingLook = 0;  // rows of the device list that are quiet, failing or blocked
};

struct Health {
  HealthState state = HealthState::Stopped;
  HealthReason reason = HealthReason::None;
  bool operator==(const Health&) const = default;
};

constexpr unsigned long long kSilenceMinUploads = 5;
constexpr unsigned long long kGiB = 1024ull * 1024 * 1024;

// Hours of uploads the free space must hold outside the disk mode.
constexpr unsigned long long kLowSpaceHours = 12;
// Space freed since a full disk failed an upload that ends the full-disk reason: room for a
// picture as large as the last one, and 1 MiB at the least.
constexpr unsigned long long kDiskFullRoomBytes = 1024ull * 1024;

// The free space below which the root's drive needs a look: the cleanup's own threshold when it
// cleans by free space, else what the last hour's uploads (`bytesLastHour`) would fill in
// kLowSpaceHours, and 1 GB at the least.
unsigned long long LowSpaceThresholdBytes(bool autoClean, bool byFreeSpace, int diskFreeG,
                                          unsigned long long bytesLastHour = 0);
// Whether a disk that failed an upload is still full: less has been freed since than
// kDiskFullRoomBytes or the last picture's size.
bool DiskStillFull(const HealthInput& in);
// The low-space reason with the hours the free space lasts at the last hour's rate:
// "剩余空间不足，约 5 小时后写满"; without uploads in the last hour only "剩余空间不足".
std::wstring LowSpaceText(unsigned long long freeBytes, unsigned long long bytesLastHour);
// Silence after which a run's uploads count as stopped; 0 while the run has no pace yet.
unsigned long long SilenceLimitMs(const UploadFactsSnapshot& u);
Health EvaluateHealth(const HealthInput& in);

// Header status text on the dark strip: green running, amber running but needing a look, grey stopped.
constexpr COLORREF kStatusRunning = RGB(80, 220, 100), kStatusAttention = RGB(255, 176, 0),
                   kStatusStopped = RGB(150, 150, 150);
COLORREF StatusColor(bool running, const Health& h);
// The facts line on the light body: the same three states in darker tones; a default password
// shows in the attention tone while the service itself is fine.
constexpr COLORREF kFactsNormal = RGB(16, 124, 16), kFactsAttention = RGB(200, 110, 0),
                   kFactsStopped = RGB(110, 110, 110);
COLORREF FactsColor(const Health& h);

// The facts line: last upload and its device, today's counts, free space, and what needs a look.
std::wstring FormatFactsText(const HealthInput& in, const Health& h, const SYSTEMTIME& now);
// The tray tip, within the shell's 127 characters: "Tavix · 运行中 · 端口 2121 · 最近上传 13:05".
std::wstring FormatTrayTip(const Health& h, int port, const UploadFactsSnapshot& u, const SYSTEMTIME& now);
// The balloon's text for a change into attention or stopped; empty for any other change.
std::wstring BalloonText(const Health& before, const Health& after);
const wchar_t* HealthReasonText(HealthReason r);
