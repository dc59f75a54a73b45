// The installation run: the phases in their order, each framed by its events, the file
// phase on a worker thread, and the resume that skips to the recorded phase.
#pragma once

// True when every phase succeeded or the run was suspended.
bool RunInstallation();
// The first package's applications that start before the dialogs, as one phase.
bool RunApplicationsBeforeDialogs();
