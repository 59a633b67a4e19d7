// SPDX-License-Identifier: MIT
#include "platform/result.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// Builds failures and puts them into words: both forms of refused go through failure and add a
// reason, and message sets detail in parentheses behind that reason.
std::string systemWords(int error) {
    switch (error) {
    case 0: return {};
    case Result::NotTheListedOne: return "not the one that was listed any more";
    case Result::Stopped: return "stopped";
    default: return std::strerror(error);
    }
}
} // namespace

Result Result::failure(const char* call, int error) {
    Result r;
    r.call_ = call;
    r.error_ = error != 0 ? error : EIO; // a failure never passes for success
    return r;
}

Result Result::refused(const char* reason, int error) {
    Result r = failure("", error);
    r.reason_ = reason;
    return r;
}

Result Result::refused(std::string reason, int error) {
    Result r = failure("", error);
    // Copies of the Result share this one text, and reason() prefers it to reason_.
    r.text_ = std::make_shared<const std::string>(std::move(reason));
    return r;
}

std::string Result::message() const {
    const char* words = reason();
    if (!words) return systemWords(error_);
    std::string text = words;
    // Only positive codes come from the system; with NotTheListedOne (-1) or Stopped (-2) the
    // reason stands alone.
    if (error_ > 0) text.append(" (").append(detail()).append(")");
    return text;
}

std::string Result::detail() const {
    std::string text = call_;
    if (!text.empty()) text += ": ";
    return text + systemWords(error_);
}

} // namespace platform
