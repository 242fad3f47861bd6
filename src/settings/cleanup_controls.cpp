// STUB: replaced by the window-side cleanup settings.
#include "settings/cleanup_controls.h"

bool CleanupControlsExist() { return false; }
void ReadCleanupControls() {}
void SwitchCleanMode() {}
