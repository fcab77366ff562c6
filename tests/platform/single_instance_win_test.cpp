// The Win32 single-instance guard: hand-over to the first instance, a hand-over
// that the first instance never answers, and names someone else made first.

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/random.h"
#include "platform/single_instance.h"

namespace zeld::platform {
namespace {

using namespace std::chrono_literals;

// A fresh identifier per case, so that no guard of an earlier case interferes.
std::string unique_identifier() {
    std::array<std::byte, 6> bytes{};
    EXPECT_TRUE(fill_random(bytes).has_value());
    std::string identifier = "com.pellumb.zeld.test-";
    for (const std::byte byte : bytes) identifier += std::to_string(std::to_integer<unsigned>(byte));
    return identifier;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring pipe_name_of(const std::string& identifier) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + wide(identifier) + L".instance-" + std::to_wstring(session);
}

HANDLE make_mutex_of(const std::string& identifier) {
    return ::CreateMutexW(nullptr, FALSE, (L"Local\\" + wide(identifier) + L".instance").c_str());
}

// The claim runs on a thread of its own: a claim that hangs fails the case
// instead of the whole program.
std::optional<std::expected<InstanceRole, SystemError>> claim_within(const std::string& identifier,
                                                                     std::chrono::seconds limit) {
    auto promise = std::make_shared<std::promise<std::expected<InstanceRole, SystemError>>>();
    auto outcome = promise->get_future();
    std::thread([promise, identifier] {
        promise->set_value(claim_single_instance(identifier, [] {}));
    }).detach();
    if (outcome.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return outcome.get();
}

// A pipe of the guard's name made by a stand-in, with `sddl` as its security.
HANDLE make_pipe(const std::wstring& name, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl &&
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    const HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 16, 16, 0, sddl ? &attributes : nullptr);
    if (descriptor) ::LocalFree(descriptor);
    return pipe;
}

// The current user's SID as text.
std::wstring current_user_sid_text() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::wstring sid = text ? text : L"";
    ::LocalFree(text);
    return sid;
}

TEST(SingleInstance, LaterClaimsHandOverAndTheFirstShowsItself) {
    const std::string identifier = unique_identifier();
    std::atomic<int> activations{0};
    const auto first = claim_single_instance(identifier, [&] { ++activations; });
    ASSERT_TRUE(first.has_value()) << first.error().text();
    EXPECT_EQ(*first, InstanceRole::Primary);
    for (int launch = 1; launch <= 2; ++launch) {
        const auto later = claim_within(identifier, 60s);
        ASSERT_TRUE(later.has_value()) << "the hand-over hangs";
        ASSERT_TRUE(later->has_value()) << later->error().text();
        EXPECT_EQ(**later, InstanceRole::HandedOver);
        EXPECT_EQ(activations.load(), launch);
    }
    // The first instance's pipe is its only one: nobody can serve the name beside it.
    const HANDLE beside = make_pipe(pipe_name_of(identifier), nullptr);
    EXPECT_EQ(beside, INVALID_HANDLE_VALUE);
    if (beside != INVALID_HANDLE_VALUE) ::CloseHandle(beside);
}

// A first instance that takes the request but never answers: the later launch
// still ends (handed over), after a bounded wait.
TEST(SingleInstance, AFirstInstanceThatNeverAnswersDoesNotHangTheLaterLaunch) {
    const std::string identifier = unique_identifier();
    const HANDLE mutex = make_mutex_of(identifier);
    ASSERT_NE(mutex, nullptr);
    const std::wstring owner_only =
        L"O:" + current_user_sid_text() + L"D:P(A;;GA;;;" + current_user_sid_text() + L")";
    const HANDLE stuck = make_pipe(pipe_name_of(identifier), owner_only.c_str());
    ASSERT_NE(stuck, INVALID_HANDLE_VALUE);

    const auto later = claim_within(identifier, 30s);
    ASSERT_TRUE(later.has_value()) << "the hand-over waits forever on a stuck first instance";
    ASSERT_TRUE(later->has_value()) << later->error().text();
    EXPECT_EQ(**later, InstanceRole::HandedOver);
    ::CloseHandle(stuck);
    ::CloseHandle(mutex);
}

// Someone made the pipe's name before the first instance: it does not serve a
// pipe it did not make, and reports the guard as unavailable.
TEST(SingleInstance, APipeNameMadeFirstBySomeoneElseIsNotServed) {
    const std::string identifier = unique_identifier();
    const HANDLE squatter = make_pipe(pipe_name_of(identifier), nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    // Windows refuses a first instance of a name that exists; Wine (8) makes one.
    const HANDLE probe = ::CreateNamedPipeW(pipe_name_of(identifier).c_str(),
                                            PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                            PIPE_TYPE_BYTE, 1, 16, 16, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        ::CloseHandle(squatter);
        GTEST_SKIP() << "this system makes a first pipe instance of a name that exists";
    }
    const auto first = claim_within(identifier, 30s);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->has_value()) << "the claim serves a pipe someone else made";
    ::CloseHandle(squatter);
}

// A pipe of the name owned by another user is not this user's zeld: no request
// goes to it and the later launch does not end as handed over.
TEST(SingleInstance, APipeOwnedByAnotherUserIsNotHandedOverTo) {
    const std::string identifier = unique_identifier();
    const HANDLE mutex = make_mutex_of(identifier);
    ASSERT_NE(mutex, nullptr);
    // Owned by the local system, open to everyone.
    const HANDLE foreign = make_pipe(pipe_name_of(identifier), L"O:SYD:(A;;GA;;;WD)");
    if (foreign == INVALID_HANDLE_VALUE) {
        ::CloseHandle(mutex);
        GTEST_SKIP() << "this system does not let a test give a pipe another owner";
    }
    const auto later = claim_within(identifier, 30s);
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(later->has_value()) << "handed over to another user's pipe";
    DWORD available = 0;
    ::PeekNamedPipe(foreign, nullptr, 0, nullptr, &available, nullptr);
    EXPECT_EQ(available, 0u) << "the request went to another user's pipe";
    ::CloseHandle(foreign);
    ::CloseHandle(mutex);
}

}  // namespace
}  // namespace zeld::platform
