/*
 * Writes diagnostic lines straight to the standard error descriptor and chooses the text shown at
 * a fatal end. The choice rests on searching the failure text for phrases from the shared message
 * constants, so rewording such a constant changes both sides together, while a retyped copy would
 * no longer match.
 */
#include "core/messages.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zeld::messages {

void print_diagnostic(std::string_view line) {
    // The line break joins the text before the write, so one call can carry both.
    std::string text(line);
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // diagnostics are best effort
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string fatal_notice(std::string_view product, std::string_view failure, std::string_view crash_log) {
    const std::string name(product);
    // Searches the whole text, so the phrase also matches behind a prefix such as "failed to build
    // zeld: ". The first match decides the notice.
    if (failure.find(kWebView2RuntimeMissingPrefix) != std::string_view::npos) {
        return name + " needs the Microsoft Edge WebView2 Runtime to show its window, and it is not " +
               "installed on this computer.\n\nInstall the Evergreen runtime from " +
               std::string(kWebView2RuntimeDownloadUrl) + ", then start " + name + " again.";
    }
    if (failure.find(kWebView2ProfileBlockedPrefix) != std::string_view::npos) {
        return name + " cannot create or write the folder where its window keeps its browser data (in your " +
               "local application data folder).\n\nMake sure you may write there and that no file of the " +
               "same name is in the way, then start " + name + " again.";
    }
    if (failure.find(kWebView2TooManyVersions) != std::string_view::npos) {
        return name + " cannot start the Microsoft Edge WebView2 Runtime: too many of its old versions are " +
               "waiting to be removed.\n\nRestart the computer, then start " + name + " again.";
    }
    if (failure.find(kWebView2ProfileInUse) != std::string_view::npos) {
        return name + "'s browser data is in use by another program with other settings.\n\nClose that " +
               "program (or sign out and in again), then start " + name + " again.";
    }
    std::string notice = name + " could not go on and has closed.\n\nStart it again. If this happens again, ";
    // With no log path known, the notice advises reinstalling instead of naming a file.
    if (crash_log.empty()) return notice + "reinstall it.";
    return notice + "the details are in its crash log, " + std::string(crash_log) + ".";
}

}  // namespace zeld::messages
