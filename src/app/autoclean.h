// The window's side of cleanup: the job it makes from AppSettings, a run's start and the hourly look.
#pragma once

#include "cleanup/job.h"
#include "settings/settings.h"

// What a run of `s` works from.
CleanupJob CleanupJobOf(const AppSettingsRecord& s);
// A run of what the window shows: its cleanup boxes and mode are taken (and saved) first, so a
// number typed and never saved is not left behind by a run.
void StartCleanupFromSettings();
// Timer 1 tick: starts a run when automatic cleanup is on and an hour has passed since the last one.
void OnAutoCleanTimer();
