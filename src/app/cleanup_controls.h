// Carries the cleanup mode and numbers between the window's boxes and AppSettings.
#pragma once

// True once the window's cleanup controls exist (SaveSettings reads them then).
bool CleanupControlsExist();
void ReadCleanupControls();
// The settings' before-save hook: ReadCleanupControls while the controls exist.
void ReadCleanupControlsIfShown();
void SwitchCleanMode();
