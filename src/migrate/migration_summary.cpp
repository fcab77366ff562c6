#include "migrate/migration_summary.h"

#include "text/utf8.h"

namespace zeld::migrate {
namespace {

constexpr std::string_view kCopiedLead = "Copied ";
constexpr std::string_view kNothingCopied = "(nothing)";
constexpr std::string_view kSkippedCredentialsLine = "Skipped credentials.";
constexpr std::string_view kBackupLead = "Backup: ";
constexpr std::string_view kNoBackup = "(none)";
constexpr std::string_view kLeftOutLead = "Skipped ";
constexpr std::string_view kLeftOutOneTail = " item that could not be copied.";
constexpr std::string_view kLeftOutManyTail = " items that could not be copied.";

// Puts the separator before each name once the text has content, so none trails: "a" and "b" give
// "a, b".
std::string joined_names(const std::vector<std::string>& names) {
    if (names.empty()) return std::string(kNothingCopied);
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::string format_migration_summary(const MigrationSummary& summary) {
    std::string message(kCopiedLead);
    message += joined_names(summary.copied);
    message += ".\n";
    message += kSkippedCredentialsLine;
    message += '\n';
    message += kBackupLead;
    message += summary.backup ? text::path_text(*summary.backup) : std::string(kNoBackup);
    // The line feed goes in front of this optional line, so the message ends without one either
    // way. A count of 1 gives "Skipped 1 item that could not be copied.", 3 gives "Skipped 3 items
    // ...".
    if (summary.left_out > 0) {
        message += '\n';
        message += kLeftOutLead;
        message += std::to_string(summary.left_out);
        message += summary.left_out == 1 ? kLeftOutOneTail : kLeftOutManyTail;
    }
    return message;
}

}  // namespace zeld::migrate
