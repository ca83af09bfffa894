#include "tests/e2e/Workspace.h"

#include <cstdlib>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

bool replacedVariable(const std::string& entry) {
    // The '=' belongs to the match, so "HOME=/root" is replaced but "HOMEPAGE=x" is kept.
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME="})
        if (entry.rfind(name, 0) == 0) return true;
    return false;
}

// Gives the whole tree to `uid`:`gid`; symbolic links themselves, not their targets.
void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
    std::error_code ec;
    ::lchown(root.c_str(), uid, gid);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        ::lchown(it->path().c_str(), uid, gid);
}

// An item's key byte for byte: its "keyBytes" (each "%XX" one byte) where a key that is
// not UTF-8 has one, else its "key". Decoded here on its own, not with kadrel's code.
std::string exactKey(const nlohmann::json& item) {
    if (!item.contains("keyBytes")) return item.at("key").get<std::string>();
    const std::string text = item.at("keyBytes").get<std::string>();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Makes every folder of the tree writable again, so that it can be removed.
void reopenTree(const fs::path& root) {
    std::error_code ec;
    ::chmod(root.c_str(), 0755);
    // A folder gets its mode back when the walk reaches it and is opened only by the next
    // increment, so even one with mode 0000 can be entered. Links are skipped because chmod would
    // change their target.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin" (13 characters) the first pass ends at the colon at 8 and the second at
    // 13; start then becomes 14 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Whether a user who is neither owner nor group member may enter every folder on
// the way to `path` (permission bits only).
bool othersCanEnter(const fs::path& path) {
    for (fs::path p = fs::absolute(path);; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) return true;
    }
}

// Copies the program and what it loads from beside itself (the modules, their
// strings and the support library) into `to`.
void copyProgram(const fs::path& program, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& e : fs::directory_iterator(program.parent_path())) {
        const std::string name = e.path().filename().string();
        const fs::path ext = e.path().extension();
        // The ".so" is looked for anywhere in the name because a versioned library such as
        // "libx.so.1" has the extension ".1".
        const bool loaded = ext == ".ax" || ext == ".CRL" || name.find(".so") != std::string::npos;
        if (e.path() == program || (loaded && e.is_regular_file()))
            fs::copy_file(e.path(), to / name, fs::copy_options::overwrite_existing);
    }
    ::chmod(to.c_str(), 0755);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::string kadrelProgram() { return KADREL_PROGRAM; }

Workspace::Workspace() : program_(kadrelProgram()) {
    // mkdtemp writes the final name over the six X's, so it needs a writable string. It makes the
    // folder with mode 0700, which is widened below so that othersCanEnter can succeed.
    std::string pattern = (fs::temp_directory_path() / "kadrel-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    for (const fs::path& p : {music(), configHome(), dataHome(), root_ / "home"}) fs::create_directories(p);
}

Workspace::~Workspace() {
    // Has to come first, as remove_all cannot empty a folder it may not write to. The error code
    // overload keeps a failure from throwing out of the destructor.
    reopenTree(root_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::vector<std::string> Workspace::environment() const {
    std::vector<std::string> env;
    // Inherited entries are dropped before the new ones are appended; with two HOME entries the
    // program could read the old one.
    for (char** e = environ; *e != nullptr; ++e)
        if (!replacedVariable(*e)) env.emplace_back(*e);
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + configHome().string());
    env.push_back("XDG_DATA_HOME=" + dataHome().string());
    return env;
}

bool Workspace::runUnprivileged() {
    // A user other than root already obeys permission bits, so runs stay direct and program_ is
    // left alone.
    if (::geteuid() != 0) return true;
    if (!onPath("setpriv") || ::getpwnam("nobody") == nullptr) return false;
    // The build may sit where "nobody" cannot go (a clone in a private folder):
    // the runs use a copy of the program inside the workspace instead.
    if (!othersCanEnter(root_)) return false;
    const fs::path copy = root_ / "program";
    copyProgram(kadrelProgram(), copy);
    program_ = copy / fs::path(kadrelProgram()).filename();
    unprivileged_ = true;
    return true;
}

// Call it afresh for each run, since the ownership change covers only files that exist at that
// moment. With uid and gid 65534, "kadrel show" becomes "setpriv --reuid=65534 --regid=65534
// --clear-groups -- kadrel show"; the "--" keeps setpriv from reading the program's options as its
// own.
std::vector<std::string> Workspace::commandFor(const std::vector<std::string>& command) {
    if (!unprivileged_) return command;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("the user nobody is gone");
    // Files the test made since the last run belong to root; hand them over.
    chownTree(root_, nobody->pw_uid, nobody->pw_gid);
    std::vector<std::string> full = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

// The runs' environment with `extra` ("NAME=value") entries added, replacing ones of
// the same name.
static std::vector<std::string> withExtra(std::vector<std::string> base, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (const std::string& entry : base) {
        bool replaced = false;
        for (const std::string& e : extra)
            if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

RunResult Workspace::kadrel(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                            const fs::path& input) {
    std::vector<std::string> command = {program_.string()};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(commandFor(command), withExtra(environment(), extra), input.string());
}

std::unique_ptr<BackgroundRun> Workspace::startKadrel(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& extra) {
    std::vector<std::string> command = {program_.string()};
    command.insert(command.end(), args.begin(), args.end());
    return std::make_unique<BackgroundRun>(commandFor(command), withExtra(environment(), extra));
}

std::map<std::string, StoredItem> Workspace::stored() {
    const RunResult r = kadrel({"show", "--json"});
    if (r.exitCode != 0) throw std::runtime_error("kadrel show --json failed: " + r.describe());
    const nlohmann::json items = nlohmann::json::parse(r.out);
    std::map<std::string, StoredItem> out;
    for (const nlohmann::json& j : items) {
        StoredItem item;
        if (j.at("storedTempo").is_number()) item.tempo = j["storedTempo"].get<double>();
        if (j.at("lastAcquireDate").is_string()) item.acquired = j["lastAcquireDate"].get<std::string>();
        if (j.at("tagNumber").is_number()) item.tag = static_cast<int>(j["tagNumber"].get<double>());
        item.file = j.at("file").get<std::string>();
        out[exactKey(j)] = item;
    }
    return out;
}

std::map<std::string, double> Workspace::storedTempos() {
    std::map<std::string, double> out;
    // Items without a tempo get no entry, which keeps them distinct from a stored 0.
    for (const auto& [key, item] : stored())
        if (item.tempo) out[key] = *item.tempo;
    return out;
}

std::string Workspace::integrityCheck() {
    const RunResult r =
        runProgram(commandFor({"sqlite3", databaseFile().string(), "PRAGMA integrity_check"}), environment());
    if (r.exitCode != 0) return "sqlite3 failed: " + r.describe();
    return trimmed(r.out);
}

}  // namespace e2e
