#include "migrate/migration_summary.h"

#include "text/utf8.h"

namespace zeld::migrate {
namespace {

constexpr std::string_view kCopiedLead = "Copied ";
constexpr std::string_view kNothingCopied = "(nothing)";
constexpr std::string_view kSkippedCredentialsLine = "Skipped credentials.";
constexpr std::string_view kBackupLead = "Backup: ";
constexpr std::string_view kNoBackup = "(none)";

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
    return message;
}

}  // namespace zeld::migrate
