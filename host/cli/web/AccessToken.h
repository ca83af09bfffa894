// The secret that lets a request into `kadrel serve`: 32 bytes from the kernel's
// random source (getrandom), as 64 hexadecimal digits, made anew each time the server
// starts. Anyone who can reach the loopback port but was not given the URL cannot
// guess it. [main process, any thread]
#pragma once

#include <string>
#include <string_view>

namespace kadrel::web {

class AccessToken {
public:
    // A fresh token; throws std::runtime_error when the kernel gives no random bytes.
    static AccessToken fresh();

    const std::string& text() const { return text_; }
    // Whether `offered` is this token, in a time that does not depend on where the
    // two first differ (so the answer's timing tells nothing about the token).
    bool matches(std::string_view offered) const;

private:
    explicit AccessToken(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace kadrel::web
