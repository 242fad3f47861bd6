// A change of the settings, one way: the record before and the record after go in; the change
// lines are written, each changed field's effect runs from one table, and the file is written once.
#pragma once

#include <string>
#include <vector>

#include "app/binding.h"
#include "settings/settings.h"

// AppSettings becomes `after`. In order: the refused box numbers, the cleanup change lines, then
// for each field of the table that changed (table order) its effect and its line, one save
// (none when the change is only to a field kept elsewhere, like start at logon), and what
// follows a save (the timers, the guard).
void ApplySettings(AppSettingsRecord before, const AppSettingsRecord& after,
                   const std::vector<RejectedNumber>& rejected = {});
// The window's cleanup boxes taken into `after` first: how every save of the window goes.
void CommitWindowSettings(AppSettingsRecord before, AppSettingsRecord after);
// AppSettings as it stands with what the window's boxes show.
void CommitWindowSettings();

// WM_COMMAND from a bound switch or mode button (acting on clicks only); false for any other id.
bool OnSettingsCommand(int id, int code);

// A run of what the window shows: its cleanup boxes and mode are taken (and saved) first, so a
// number typed and never saved is not left behind by a run.
void StartCleanupFromSettings();
// Timer 1 tick: starts a run when automatic cleanup is on and an hour has passed since the last one.
void OnAutoCleanTimer();

// The words the change lines and the controls that make the change share.
inline constexpr const wchar_t* kFtpsModeWords[] = {L"关闭", L"允许", L"必须"};
inline constexpr const wchar_t* kLogDetailWords[] = {L"完整", L"精简"};
