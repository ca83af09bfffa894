#include "host/cli/web/AccessToken.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>

namespace kadrel::web {

namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

AccessToken AccessToken::fresh() {
    unsigned char bytes[kTokenBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot make an access token: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return AccessToken(std::move(text));
}

bool AccessToken::matches(std::string_view offered) const {
    // Every byte of the token is looked at whatever `offered` holds; only its length
    // (which is no secret) ends the comparison early.
    if (offered.size() != text_.size()) return false;
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        difference = static_cast<unsigned char>(difference | (text_[i] ^ offered[i]));
    return difference == 0;
}

}  // namespace kadrel::web
