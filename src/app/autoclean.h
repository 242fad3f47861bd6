// The window's side of cleanup: the job it makes from AppSettings.
#pragma once

#include "cleanup/job.h"
#include "settings/settings.h"

// What a run of `s` works from.
CleanupJob CleanupJobOf(const AppSettingsRecord& s);
