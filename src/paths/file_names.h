#pragma once

// Names of the shell's files under the data home, each in one place. The data
// home's own name is the application's (bootpage/app_config.h).

#include <string_view>

namespace zeld::paths {

inline constexpr std::string_view kLogsDir = "logs";
inline constexpr std::string_view kSidecarLog = "logs/sidecar.log";
inline constexpr std::string_view kSidecarLogPrevious = "sidecar.log.1";
inline constexpr std::string_view kCrashLog = "logs/crash.log";
inline constexpr std::string_view kLockFile = "desktop.lock";
inline constexpr std::string_view kPidFile = "sidecar.pid";
// Where the pid file is written before it is renamed into place.
inline constexpr std::string_view kPidTemporaryFile = "sidecar.pid.tmp";
// Where the sidecar's job is recorded (what keeps its processes, e.g. its control
// group), so that the next start ends what a killed shell left wherever it ran.
inline constexpr std::string_view kJobRecordFile = "sidecar.job";
// Where the job record is written before it is renamed into place.
inline constexpr std::string_view kJobRecordTemporaryFile = "sidecar.job.tmp";
inline constexpr std::string_view kDesktopStateFile = "desktop-state.json";
// Where the desktop state file is written before it is renamed into place.
inline constexpr std::string_view kDesktopStateTemporaryFile = "desktop-state.json.tmp";
// The port the sidecar announced at the last start, offered to it again at the
// next one so that its page keeps its origin (and the origin's storage).
inline constexpr std::string_view kSidecarPortFile = "sidecar-port";
// Where the port file is written before it is renamed into place.
inline constexpr std::string_view kSidecarPortTemporaryFile = "sidecar-port.tmp";
inline constexpr std::string_view kMigrationStateFile = "migration-state.json";
inline constexpr std::string_view kMigrationBackupPrefix = "migration-backup-";
// Where the state file is written before it is renamed into place.
inline constexpr std::string_view kMigrationStateTemporaryFile = "migration-state.json.tmp";
// An import under way: its copies are made in the staging folder and moved into
// place once complete; the record, written before the copy begins, tells a later
// start whether to finish the move or to undo the import.
inline constexpr std::string_view kMigrationStagingDir = "migration-import";
inline constexpr std::string_view kMigrationRecordFile = "migration-import.json";
inline constexpr std::string_view kMigrationRecordTemporaryFile = "migration-import.json.tmp";
// Where earlier Windows builds kept the web view's profile inside the data home.
// The profile now lives outside it (the per-user local application-data folder);
// a folder of this name is left alone and never backed up or rolled back.
inline constexpr std::string_view kLegacyWebViewDataDir = "webview";

}  // namespace zeld::paths
