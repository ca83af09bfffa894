/*
 * Parses glob lines into patterns and decides by them whether a path is passed over. Text goes
 * line by line through parsePattern into an IgnoreList, which tries its patterns from last to
 * first with the recursive matcher. IgnoreRules keeps one list per folder in lists_, strings them
 * into a chain from shallow to deep, and decide() walks that chain backwards. Chains and the
 * patterns found through them point into those lists, so forget() on a folder invalidates them and
 * a new chain must be built.
 */
#include "host/cli/files/IgnoreRules.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kadrel {

namespace {

// A pattern file larger than this is read no further: what it says beyond is no
// pattern anyone meant for a music folder.
constexpr std::size_t kMostPatternBytes = 1 << 20;

std::string_view rest(std::string_view s, std::size_t from) {
    return from < s.size() ? s.substr(from) : std::string_view();
}

// `[...]` at the start of `p` against the character `c`; the length of the set through
// its `]`, or 0 when the set is not closed (the `[` is then a plain character).
std::size_t matchSet(std::string_view p, char c, bool& hit) {
    const auto byte = [](char x) { return static_cast<unsigned char>(x); };
    std::size_t i = 1;
    const bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negated) ++i;
    const std::size_t first = i;
    bool found = false;
    while (i < p.size()) {
        // A `]` right after the opening or the negation is a member, so `[]a]` matches `]` or `a`.
        // A closed set never matches `/`, negated or not.
        if (p[i] == ']' && i > first) {
            hit = found != negated && c != '/';
            return i + 1;
        }
        char lo = p[i];
        if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
        char hi = lo;
        // A `-` just before the closing `]` is a plain character: `[a-]` matches `a` or `-`.
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            hi = p[i + 2];
            i += 2;
        }
        found = found || (byte(lo) <= byte(c) && byte(c) <= byte(hi));
        ++i;
    }
    return 0;
}

// `**` as a whole name: `p` starts with it, at the start of the pattern or after a `/`.
bool wholeDoubleStar(std::string_view p, bool atNameStart) {
    return atNameStart && p.starts_with("**") && (p.size() == 2 || p[2] == '/');
}

// Consumes pattern and text together; both must run out for a match. Each star branch tries the
// rest of the pattern on successive tails of the text and returns from inside its loop.
bool match(std::string_view p, std::string_view t, bool atNameStart) {
    while (!p.empty()) {
        if (wholeDoubleStar(p, atNameStart)) {
            if (p.size() == 2) return true;
            const std::string_view after = p.substr(3);
            for (std::size_t at = 0;; ++at) {
                if (match(after, rest(t, at), true)) return true;
                at = t.find('/', at);
                if (at == std::string_view::npos) return false;
            }
        }
        if (p[0] == '*') {
            while (!p.empty() && p[0] == '*') p.remove_prefix(1);
            for (std::size_t i = 0;; ++i) {
                // Tried before the `/` test, so the star may end right at a slash or at the end of
                // the text. For `*.wav` on `a.wav`, i = 0 fails and i = 1 matches.
                if (match(p, rest(t, i), false)) return true;
                if (i >= t.size() || t[i] == '/') return false;
            }
        }
        if (t.empty()) return false;
        std::size_t used = 1;
        bool hit = false;
        if (p[0] == '?')
            hit = t[0] != '/';
        else if (p[0] == '[' && (used = matchSet(p, t[0], hit)) != 0) {
        } else {
            // Also reached when matchSet returned 0, so `used` is set afresh. A lone `\` at the
            // end of the pattern matches itself.
            used = p[0] == '\\' && p.size() > 1 ? 2 : 1;
            hit = p[used - 1] == t[0];
        }
        if (!hit) return false;
        atNameStart = t[0] == '/';
        p.remove_prefix(used);
        t.remove_prefix(1);
    }
    return t.empty();
}

// Drops trailing blanks that are not escaped.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        // A carriage return goes even after a backslash, so files with CRLF line ends parse alike.
        if (line.size() >= 2 && line[line.size() - 2] == '\\' && line.back() != '\r') break;
        line.remove_suffix(1);
    }
    return line;
}

std::optional<IgnorePattern> parsePattern(std::string_view line, const std::string& source, int number) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') return std::nullopt;
    IgnorePattern p{std::string(line), source, number, {}, false, false, false};
    if (line[0] == '!') {
        p.negated = true;
        line.remove_prefix(1);
    } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        p.folderOnly = true;
        line.remove_suffix(1);
    }
    // Tested after the trailing `/` is gone and before the leading one goes: `Samples/` stays
    // unanchored, while `/Samples` is anchored with the glob `Samples`.
    p.anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line[0] == '/') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    p.glob = std::string(line);
    return p;
}

// The parent of `/` is `/` again, so a loop that climbs must stop there itself.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string within(const std::string& folder, const char* name) {
    return folder == "/" ? std::string("/") + name : folder + "/" + name;
}

std::string readPatternFile(const std::string& path) {
    // A link as the last part of the path is refused, and opening a named pipe does not wait. A
    // file that cannot be opened counts as one without patterns.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() >= kMostPatternBytes) break;
    }
    ::close(fd);
    return text;
}

}  // namespace

bool globMatches(std::string_view pattern, std::string_view text) { return match(pattern, text, true); }

IgnoreList::IgnoreList(std::string base, std::string_view text, const std::string& source, bool numbered)
    : base_(std::move(base)) {
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        // Blank and comment lines count too, so the number agrees with the file.
        ++number;
        if (auto p = parsePattern(text.substr(0, end), source, numbered ? number : 0))
            patterns_.push_back(std::move(*p));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

const IgnorePattern* IgnoreList::lastMatch(std::string_view path, bool isFolder) const {
    // With base `/m`, the path `/m/a/x.wav` gives skip 3, relative `a/x.wav` and name `x.wav`. The
    // base itself never matches its own list.
    const std::size_t skip = base_ == "/" ? 1 : base_.size() + 1;
    if (path.size() <= skip || !path.starts_with(base_)) return nullptr;
    const std::string_view relative = path.substr(skip);
    const std::string_view name = relative.substr(relative.rfind('/') + 1);
    for (auto p = patterns_.rbegin(); p != patterns_.rend(); ++p) {
        if (p->folderOnly && !isFolder) continue;
        if (globMatches(p->glob, p->anchored ? relative : name)) return &*p;
    }
    return nullptr;
}

IgnoreRules::IgnoreRules(const std::vector<std::string>& everywhere) {
    std::string text;
    for (const std::string& p : everywhere) text += p + "\n";
    everywhere_ = IgnoreList("/", text, "config ignore", false);
}

const IgnoreList& IgnoreRules::load(const std::string& folder) {
    auto at = lists_.find(folder);
    if (at == lists_.end()) {
        const std::string file = within(folder, kIgnoreFileName);
        // A missing file is cached as an empty list, so one created later goes unseen until
        // forget() is called for the folder.
        at = lists_.emplace(folder, std::make_unique<IgnoreList>(folder, readPatternFile(file), file)).first;
    }
    return *at->second;
}

const IgnoreList* IgnoreRules::listIn(const std::string& folder, bool hasFile) {
    if (!hasFile) {
        // Remembers the absence, which spares load() an attempt to open the file; a list already
        // cached stays.
        lists_.try_emplace(folder, std::make_unique<IgnoreList>());
        return nullptr;
    }
    const IgnoreList& list = load(folder);
    return list.empty() ? nullptr : &list;
}

IgnoreChain IgnoreRules::chainFor(const std::string& folder) {
    IgnoreChain chain;
    if (!everywhere_.empty()) chain.push_back(&everywhere_);
    std::vector<std::string> folders;
    // For `/m/a` this collects `/m/a`, `/m`, `/`; the loop below reverses them so the deepest list
    // ends up last.
    for (std::string f = folder; !f.empty(); f = f == "/" ? std::string() : parentOf(f)) folders.push_back(f);
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        if (const IgnoreList& list = load(*f); !list.empty()) chain.push_back(&list);
    return chain;
}

const IgnorePattern* IgnoreRules::decide(const IgnoreChain& chain, std::string_view path, bool isFolder) {
    // The first list with a match settles it, even by a negated pattern: `!keep.wav` in a deeper
    // folder beats `*.wav` from a shallower one. Null therefore means either no match or
    // re-included.
    for (auto list = chain.rbegin(); list != chain.rend(); ++list)
        if (const IgnorePattern* p = (*list)->lastMatch(path, isFolder)) return p->negated ? nullptr : p;
    return nullptr;
}

std::optional<IgnoreVerdict> IgnoreRules::check(const std::string& path, bool isFolder, const std::string& root) {
    std::vector<std::string> steps;  // the folders below root on the way, then the path
    const auto below = [&](const std::string& p) {
        // The slash test keeps `/music2` from counting as below `/music`; root must therefore come
        // without a trailing slash, unless it is `/`.
        return p.size() > root.size() && p.starts_with(root) && (root == "/" || p[root.size()] == '/');
    };
    for (std::string p = path; below(p); p = parentOf(p)) steps.push_back(p);
    // Outermost first: for root `/m` and `/m/a/b.wav`, `/m/a` is judged by the lists down to `/m`,
    // then the file by those down to `/m/a`. Stopping at the first hit keeps a `!` deeper down
    // from re-including anything.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const bool last = step + 1 == steps.rend();
        if (const IgnorePattern* p = decide(chainFor(parentOf(*step)), *step, last ? isFolder : true))
            return IgnoreVerdict{*p, *step};
    }
    return std::nullopt;
}

}  // namespace kadrel
