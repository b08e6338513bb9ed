// Keys and signatures made by the minisign tool itself in a temporary folder, so the reader is
// checked against the files real releases are signed with.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Handed to posix_spawnp so that minisign runs with the test process's own environment. POSIX
// leaves this declaration to the program.
extern char** environ;

namespace glimmora::test {

// Owns one folder and removes it with everything inside. A copy would remove the folder under its
// twin, so copying is deleted, which also rules out moving.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/glimmora-updates-XXXXXX";
        // mkdtemp writes the chosen name over the X's, hence a writable array and not a literal.
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // With `ec` a failed removal is ignored; an exception leaving a destructor would end the
        // process.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_whole(const std::string& path, const std::string& bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // minisign is started on it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64(const std::string& bytes) {
    // The macro counts the terminating NUL: 3 bytes need 5 characters here and 4 are kept; no
    // bytes need 1 and none is kept.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Runs minisign with `args`; its exit status.
inline int run_minisign(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("minisign")};
    // The pointers lead into `args`, which outlives the spawn.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A prompt from minisign meets end of file and cannot hang the test.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "minisign", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A child ended by a signal gives -1, which no exit status (0 to 255) can be mistaken for.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A key pair made by `minisign -G` in its own folder.
class SigningKey {
public:
    SigningKey() {
        // -W makes a key without a password, so later signing asks for none.
        if (run_minisign({"-G", "-W", "-p", pub(), "-s", sec()}) != 0) throw std::runtime_error("minisign -G");
    }
    std::string public_key_text() const { return read_whole(pub()); }
    // What the configuration carries as `pubkey`.
    std::string pubkey_base64() const { return base64(public_key_text()); }

    // The text of the `.minisig` file for `bytes`, signed with `trusted_comment`.
    std::string signature_text(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const {
        write_whole(dir_.path() + "/data", bytes);
        return signature_text_of_file(dir_.path() + "/data", trusted_comment, legacy);
    }
    std::string signature_text_of_file(const std::string& file, const std::string& trusted_comment,
                                       bool legacy = false) const {
        // Each signature overwrites the last one at this path, so one key must not sign from two
        // threads at once.
        const std::string sig = dir_.path() + "/data.minisig";
        std::vector<std::string> args{"-S", "-s", sec(), "-m", file, "-x", sig, "-t", trusted_comment};
        if (legacy) args.push_back("-l");
        if (run_minisign(args) != 0) throw std::runtime_error("minisign -S");
        return read_whole(sig);
    }

private:
    std::string pub() const { return dir_.path() + "/key.pub"; }
    std::string sec() const { return dir_.path() + "/key.sec"; }
    TempDir dir_;
};

}  // namespace glimmora::test
