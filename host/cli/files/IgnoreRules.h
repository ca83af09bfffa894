// Which files and folders a walk of the library passes over: the patterns of the
// `.kadrelignore` files in the folders walked and above them, and the user's patterns
// for everywhere (`config ignore add PATTERN`). acquire, --list-only, shards and watch
// all decide through this one matcher.
//
// A pattern file holds one pattern a line, as gitignore has them:
// - blank lines and lines starting with `#` say nothing; `\#` and `\!` start a pattern
//   with that character; trailing blanks are dropped unless escaped with `\`;
// - `!` in front re-includes what an earlier pattern left out;
// - a trailing `/` matches folders only;
// - a pattern holding a `/` elsewhere is taken from the pattern file's folder
//   (`/Samples` there only, `a/*.wav` one folder down); one without matches the name at
//   any depth below it (`*.part`, `Samples/`);
// - `*` matches within one name, `?` one character of a name, `[a-z]`, `[!0-9]` one
//   character of a set, `**` as a whole name any number of folders (`**/live`,
//   `old/**`, `a/**/b`); `\` takes the next character as it is.
// The deepest pattern file with a matching pattern decides, by its last matching
// pattern; the user's own patterns, taken as a pattern file at `/`, come last. What is
// in a folder that is passed over is passed over too: it cannot be re-included.
//
// [main process] only; an IgnoreRules caches the pattern files it has read and is not
// shared between threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadrel {

inline constexpr const char* kIgnoreFileName = ".kadrelignore";

// Whether `text` (a path relative to a pattern's folder, `/` between names) matches
// the glob `pattern` as described above. [any thread]
bool globMatches(std::string_view pattern, std::string_view text);

// One pattern and where it was written, for `acquire --explain`.
struct IgnorePattern {
    std::string written;  // the line as written, without trailing blanks
    std::string source;   // the pattern file, or "config ignore"
    int line = 0;         // 1-based line of the file; 0 for the user's own patterns
    std::string glob;     // what is matched (no `!`, no leading or trailing `/`)
    bool negated = false;
    bool folderOnly = false;
    bool anchored = false;  // matched against the path from the folder, not the name
};

// The patterns of one pattern file, for the folder `base` (absolute, no trailing `/`
// except for "/" itself).
class IgnoreList {
public:
    IgnoreList() = default;
    // `numbered`: the patterns are lines of a file, told by their line numbers.
    IgnoreList(std::string base, std::string_view text, const std::string& source, bool numbered = true);

    bool empty() const { return patterns_.empty(); }
    // The last pattern matching `path` (absolute, below base), or null.
    const IgnorePattern* lastMatch(std::string_view path, bool isFolder) const;

private:
    std::string base_;
    std::vector<IgnorePattern> patterns_;
};

// The rule that passed over a path, and the path it matched (the path itself or one
// of the folders it is in).
struct IgnoreVerdict {
    IgnorePattern rule;
    std::string matched;
};

// The pattern files in force for one folder, the deepest last.
using IgnoreChain = std::vector<const IgnoreList*>;

class IgnoreRules {
public:
    explicit IgnoreRules(const std::vector<std::string>& everywhere);

    // The lists in force inside `folder`: the user's own, then those of `/` down to
    // the folder itself, each read once.
    IgnoreChain chainFor(const std::string& folder);
    // The pattern file of `folder`, read now (null when it has none or it is empty);
    // for a walker that has just seen the folder's names.
    const IgnoreList* listIn(const std::string& folder, bool hasFile);
    // The pattern that passes over `path` under `chain`, or null. Its folders are
    // taken as not passed over.
    static const IgnorePattern* decide(const IgnoreChain& chain, std::string_view path, bool isFolder);
    // Whether a walk of `root` passes over `path` (a file or folder below it): a folder
    // on the way or the path itself. Folders are told from files by `isFolder` for the
    // path and as folders for the rest.
    std::optional<IgnoreVerdict> check(const std::string& path, bool isFolder, const std::string& root);
    // A pattern file changed: it is read again when next needed.
    void forget(const std::string& folder) { lists_.erase(folder); }

private:
    const IgnoreList& load(const std::string& folder);

    IgnoreList everywhere_;
    std::map<std::string, std::unique_ptr<IgnoreList>, std::less<>> lists_;
};

}  // namespace kadrel
