#pragma once

// Every failure text and diagnostic line of the shell lives here, and only here.
// Users read these texts on the boot page and on standard error, and tests match
// them exactly: never retype one elsewhere.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeld::messages {

namespace detail {
template <const std::string_view&... Parts>
struct Joined {
    static constexpr auto chars = [] {
        std::array<char, (Parts.size() + ... + 0)> all{};
        auto out = all.begin();
        ((out = std::copy(Parts.begin(), Parts.end(), out)), ...);
        return all;
    }();
    static constexpr std::string_view text{chars.data(), chars.size()};
};
}  // namespace detail

// A text made of constant texts when the program is built, for a text that
// contains another one: each part stays written once.
template <const std::string_view&... Parts>
inline constexpr std::string_view joined = detail::Joined<Parts...>::text;

// Start-up (application construction and setup).
inline constexpr std::string_view kBuildFailedPrefix = "failed to build zeld";
inline constexpr std::string_view kMissingWindowIcon = "desktop: missing window icon";

// Application framework: building the application, its window, tray and page commands.
inline constexpr std::string_view kCannotOpenDisplay = "cannot open the display";
inline constexpr std::string_view kInvalidIdentifierPrefix = "invalid application identifier ";
inline constexpr std::string_view kCannotCreateApplication = "cannot create the application";
inline constexpr std::string_view kNoWindowEntry = "the configuration has no window entry";
inline constexpr std::string_view kWindowExistsPrefix = "a window with this label exists: ";
inline constexpr std::string_view kCreateWindowFailedPrefix = "failed to create the window ";
inline constexpr std::string_view kCreateTrayMenuFailed = "failed to create the tray menu";
inline constexpr std::string_view kCreateTrayIconFailed = "failed to create the tray icon";
inline constexpr std::string_view kRegisterWindowClassFailed = "failed to register the window class";
inline constexpr std::string_view kWebView2LoaderFailedPrefix = "failed to load WebView2Loader.dll: ";
inline constexpr std::string_view kWebView2LoaderNoEntry =
    "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions";
inline constexpr std::string_view kUserInterfaceModuleFailedPrefix = "failed to load the user interface: ";
inline constexpr std::string_view kUserInterfaceModuleNoEntry =
    "the user interface module has no entry point";
inline constexpr std::string_view kNoWebView = "no web view: this zeld was built without the WebView2 SDK";
inline constexpr std::string_view kWebView2RuntimeMissingPrefix = "no WebView2 runtime is installed";
// After kWebView2RuntimeMissingPrefix: the runtime the web view used was removed.
inline constexpr std::string_view kWebView2RuntimeUninstalled = " (the one in use was uninstalled)";
inline constexpr std::string_view kWebView2CreateFailedPrefix = "failed to create the WebView2 web view";
// Creation failures the WebView2 runtime documents, each with what to do.
inline constexpr std::string_view kWebView2ProfileBlockedPrefix =
    "the web view's profile folder cannot be created or written: ";
inline constexpr std::string_view kWebView2ProfileFileInTheWay = "a file has its name";
inline constexpr std::string_view kWebView2ProfileAccessDenied = "access is denied";
inline constexpr std::string_view kWebView2TooManyVersions =
    "the WebView2 runtime refused to start: too many of its old versions wait to be removed (disk full)";
inline constexpr std::string_view kWebView2ProfileInUse =
    "the web view's profile folder is in use by another program with other settings";
// Where the Evergreen WebView2 runtime is to be had.
inline constexpr std::string_view kWebView2RuntimeDownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view kWebViewProfileFolderFailedPrefix =
    "failed to create the web view's profile folder: ";
inline constexpr std::string_view kWebViewProfileWithoutIdentifier =
    "the web view's profile folder needs the application's identifier";
inline constexpr std::string_view kUiLoopAlreadyRunning = "the user-interface loop is already running";
inline constexpr std::string_view kCreateMessageWindowFailed =
    "failed to create the user-interface message window";
inline constexpr std::string_view kStartBootThreadFailedPrefix = "failed to start the boot thread: ";
inline constexpr std::string_view kAppStateNotRegistered = "the application state is not registered";
inline constexpr std::string_view kMainWindowMissing = "the main window does not exist";
inline constexpr std::string_view kApplicationShuttingDown = "the application is shutting down";
inline constexpr std::string_view kCommandRefusedForPage = "command refused for this page";
inline constexpr std::string_view kUnknownCommandPrefix = "unknown command: ";

// Discovery.
inline constexpr std::string_view kNodeRuntimeNotFound = "node runtime not found";
inline constexpr std::string_view kWebEntryNotFound = "zel web entry not found";

// Data directory lock.
inline constexpr std::string_view kDataDirInUse = "another zeld instance is using the data directory";
inline constexpr std::string_view kLockDataDirFailedPrefix = "failed to lock data directory: ";

// Legacy migration.
inline constexpr std::string_view kMigrationFailedPrefix = "migration failed: ";
inline constexpr std::string_view kInjectedFaultAfterCopy = "injected fault after copy";
inline constexpr std::string_view kMigrationInjectedFault =
    joined<kMigrationFailedPrefix, kInjectedFaultAfterCopy>;

// Launch argument checks and launch.
inline constexpr std::string_view kOverlayNonLoopbackBind =
    "desktop overlay refused a non-loopback sidecar bind";
inline constexpr std::string_view kOverlayTrustedHostExpansion =
    "desktop overlay refused a trusted-host expansion";
inline constexpr std::string_view kOverlayHostRequired = "desktop overlay requires --host 127.0.0.1";
inline constexpr std::string_view kSpawnFailedPrefix = "failed to spawn sidecar: ";
inline constexpr std::string_view kOpenLogFailedPrefix = "failed to open sidecar log: ";
inline constexpr std::string_view kStdoutNotPiped = "sidecar stdout was not piped";
inline constexpr std::string_view kStderrNotPiped = "sidecar stderr was not piped";
// After the containment helper's name: the error text of kJobAssignFailedPrefix
// when the helper is missing.
inline constexpr std::string_view kKeeperNotFoundSuffix = " not found beside the executable";

// Ready line.
inline constexpr std::string_view kReadyTimedOut = "sidecar ready line timed out";
inline constexpr std::string_view kReadyClosedBeforeReady = "sidecar stdout closed before the ready line";
inline constexpr std::string_view kReadyReadFailed = "sidecar stdout read failed";

// Boot orchestration.
inline constexpr std::string_view kBootCancelled = "boot cancelled";
inline constexpr std::string_view kNavigationDidNotFinish = "webview navigation did not finish";
inline constexpr std::string_view kInjectedClientReadyFault = "injected fault: desktop client ready wait";
inline constexpr std::string_view kLocalHostStopped = "the local host stopped unexpectedly";
inline constexpr std::string_view kIllegalTransitionPrefix = "illegal boot transition from ";

// The web view's content process.
inline constexpr std::string_view kWebProcessEndedPrefix = "desktop: the page's web process ended: ";
inline constexpr std::string_view kWebProcessEndedRepeatedly =
    "The page stopped unexpectedly several times in a short while (its web process ended), so it is not "
    "loaded again. Quit zeld and start it again to retry.";
inline constexpr std::string_view kPageUnresponsivePrefix = "desktop: the page does not respond: ";
inline constexpr std::string_view kPageUnresponsiveRepeatedly =
    "The page stopped responding several times in a short while (a script of it runs without end), so it "
    "is not loaded again. Quit zeld and start it again to retry.";

// The page's downloads and permission requests (the application file's web-view policy).
inline constexpr std::string_view kSaveDownloadTitle = "Save the download";
inline constexpr std::string_view kDownloadSaved = "Download saved";
inline constexpr std::string_view kDownloadFailed = "Download failed";
inline constexpr std::string_view kDownloadFailedPrefix = "desktop: a download failed: ";
inline constexpr std::string_view kPermissionQuestionPrefix = "The page asks to ";
inline constexpr std::string_view kPermissionQuestionSuffix = ". Allow it?";
inline constexpr std::string_view kPermissionAllow = "_Allow";
inline constexpr std::string_view kPermissionDeny = "_Deny";
inline constexpr std::string_view kPermissionNotifications = "show notifications";
inline constexpr std::string_view kPermissionClipboard = "read the clipboard";
inline constexpr std::string_view kPermissionGeolocation = "know your location";
inline constexpr std::string_view kPermissionCamera = "use your camera";
inline constexpr std::string_view kPermissionMicrophone = "use your microphone";
inline constexpr std::string_view kPermissionCameraAndMicrophone = "use your camera and microphone";
inline constexpr std::string_view kPermissionOther = "use a device or feature of this computer";

inline std::string permission_question(std::string_view purpose) {
    return std::string(kPermissionQuestionPrefix) + std::string(purpose) +
           std::string(kPermissionQuestionSuffix);
}

// DesktopError kinds.
inline constexpr std::string_view kNonLoopbackTarget = "desktop overlay refused a non-loopback HTTP target";
inline constexpr std::string_view kInvalidResponse = "invalid HTTP response";
inline constexpr std::string_view kInvalidChunkedBody = "invalid chunked response body";
// Before the response limit in whole MiB, as "4MB".
inline constexpr std::string_view kResponseTooLargePrefix = "HTTP response exceeded ";
inline constexpr std::string_view kResponseTooLargeUnit = "MB";
inline constexpr std::string_view kIndexStatusPrefix = "index health check returned HTTP ";
// Around the boot marker the index page lacks.
inline constexpr std::string_view kMissingBootMarkerPrefix = "index response is missing the ";
inline constexpr std::string_view kMissingBootMarkerSuffix = " marker";
inline constexpr std::string_view kHostDescribeNotOk = "host.describe result is not ok";
inline constexpr std::string_view kClientNotReady = "desktop client did not become ready";
inline constexpr std::string_view kAnnouncedPortPrefix = "port ";
inline constexpr std::string_view kServedByAnotherProcessSuffix =
    " announced by the sidecar is served by another process";
inline constexpr std::string_view kNothingListensSuffix = " announced by the sidecar has no server listening";
inline constexpr std::string_view kOwnerUncheckedSuffix = " announced by the sidecar could not be checked: ";
inline constexpr std::string_view kFailedToWriteWholeBuffer = "failed to write whole buffer";

// Diagnostic lines on standard error (each followed by a line break when written).
inline constexpr std::string_view kBootFailedPrefix = "desktop: boot failed: ";
inline constexpr std::string_view kShutdownHandlerFailedPrefix =
    "desktop: failed to install shutdown handler: ";
inline constexpr std::string_view kOpenLogDirectoryFailedPrefix =
    "desktop: failed to open the log directory: ";
inline constexpr std::string_view kSingleInstanceUnavailablePrefix =
    "desktop: single-instance guard unavailable: ";
inline constexpr std::string_view kInstanceActivationUnanswered =
    "desktop: the running instance did not answer the request to show its window";
inline constexpr std::string_view kReadersDidNotStop =
    "desktop: sidecar log readers did not stop; leaving them behind";
inline constexpr std::string_view kJobAssignFailedPrefix =
    "desktop: Job Object assign failed (not locally verified): ";

inline std::string response_too_large(std::size_t limit_bytes) {
    return std::string(kResponseTooLargePrefix) + std::to_string(limit_bytes / (1024 * 1024)) +
           std::string(kResponseTooLargeUnit);
}

inline std::string missing_boot_marker(std::string_view marker) {
    return std::string(kMissingBootMarkerPrefix) + std::string(marker) +
           std::string(kMissingBootMarkerSuffix);
}

inline std::string keeper_not_found(std::string_view keeper) {
    std::string text(keeper);
    text += kKeeperNotFoundSuffix;
    return text;
}

inline std::string index_status(std::uint16_t status) {
    return std::string(kIndexStatusPrefix) + std::to_string(status);
}

inline std::string port_served_by_another_process(std::uint16_t port) {
    return std::string(kAnnouncedPortPrefix) + std::to_string(port) +
           std::string(kServedByAnotherProcessSuffix);
}

inline std::string port_without_listener(std::uint16_t port) {
    return std::string(kAnnouncedPortPrefix) + std::to_string(port) + std::string(kNothingListensSuffix);
}

inline std::string port_owner_unchecked(std::uint16_t port, std::string_view error) {
    return std::string(kAnnouncedPortPrefix) + std::to_string(port) + std::string(kOwnerUncheckedSuffix) +
           std::string(error);
}

inline std::string reaping_failed(std::uint32_t pid, std::string_view error) {
    return "desktop: reaping taskkill for pid " + std::to_string(pid) + " failed: " + std::string(error);
}

inline std::string sidecar_log_not_written(std::string_view path, std::string_view error) {
    return "desktop: failed to write the sidecar log " + std::string(path) + ": " + std::string(error);
}

inline std::string with_prefix(std::string_view prefix, std::string_view text) {
    return std::string(prefix) + std::string(text);
}

// Writes one diagnostic line ("desktop: ..." text plus a line break) to standard
// error in a single write, so that lines from different threads never interleave.
void print_diagnostic(std::string_view line);

// What a person reads in the box of a fatal end where standard error reaches no
// one (Windows, started from the desktop): the product's name and the way
// forward, never a source place or an error code, which standard error and the
// crash log keep. `failure` is the fatal failure's text; `crash_log` the crash
// log's path, empty when none is known yet.
std::string fatal_notice(std::string_view product, std::string_view failure, std::string_view crash_log);

}  // namespace zeld::messages
