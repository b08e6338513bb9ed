// What a restart costs on the main thread before the new version starts: verifying a 64 MiB
// update package's signature, then installing it (unpacking, flushing, switching `current`).
// Prints the figures of each run against the targets (150 ms verify, 1.5 s install); nothing is
// asserted. Needs the minisign tool for the key and the signature.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "updates/install.h"
#include "updates/pack.h"
#include "updates/prepared.h"

namespace fs = std::filesystem;
using glimmora::OfferedRelease;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void print(const char* what, std::vector<double> ms, double target) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    std::printf("%-34s mean %8.1f  median %8.1f  max %8.1f ms  (target %.0f ms, %zu runs)\n", what, sum / ms.size(),
                ms[ms.size() / 2], ms.back(), target, ms.size());
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/glimmora-bench-updates-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string cmd_key = "minisign -G -W -p " + dir + "/key.pub -s " + dir + "/key.sec >/dev/null";
    if (std::system(cmd_key.c_str()) != 0) {
        std::fprintf(stderr, "bench_updates: minisign cannot make a key\n");
        return 1;
    }

    // A program of 64 MiB that does not compress, as a release build's debug-free binary about does.
    std::vector<char> bytes(64u << 20);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto v = random();
        std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + i);
    }
    std::ofstream(dir + "/glimmora", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir + "/lib.so") << "library";
    auto package = glimmora::pack_files({{"bin/glimmora", dir + "/glimmora", 0755},
                                         {"bin/libglimmora-webprefault.so", dir + "/lib.so", 0644}});
    if (!package) return 1;
    std::ofstream(dir + "/pkg.tar.gz", std::ios::binary) << package.value();
    const std::string cmd_sign = "minisign -S -s " + dir + "/key.sec -m " + dir + "/pkg.tar.gz -t \"$(printf 'timestamp:1\\tversion:0.2.30')\" >/dev/null";
    if (std::system(cmd_sign.c_str()) != 0) return 1;

    // The settings' pubkey and the release's signature are Base64 of the two files, as published.
    const auto b64 = [&](const std::string& file) {
        const std::string out = dir + "/b64";
        std::system(("base64 -w0 " + file + " > " + out).c_str());
        return read_whole(out);
    };
    const glimmora::Json updater = {{"pubkey", b64(dir + "/key.pub")}};
    const OfferedRelease release{"0.2.30", b64(dir + "/pkg.tar.gz.minisig"), "https://updates.test/v1/updates/artifacts/p"};
    std::printf("package: %.1f MiB compressed, 64 MiB installed\n", static_cast<double>(package.value().size()) / (1 << 20));

    std::vector<double> verify, install;
    for (int i = 0; i < 10; ++i) {
        const auto t = std::chrono::steady_clock::now();
        const bool ok = glimmora::verify_prepared_update(updater, release, package.value()).ok();
        verify.push_back(ms_since(t));
        if (!ok) {
            std::fprintf(stderr, "bench_updates: the package did not verify\n");
            return 1;
        }
    }
    const std::string root = dir + "/root";
    fs::create_directories(root);
    for (int i = 0; i < 5; ++i) {
        const auto t = std::chrono::steady_clock::now();
        const bool ok = glimmora::install_update_package(root, "0.2.30", package.value(), {}).ok();
        install.push_back(ms_since(t));
        if (!ok) {
            std::fprintf(stderr, "bench_updates: the package did not install\n");
            return 1;
        }
    }
    print("verify (signature and version)", verify, 150);
    print("install (unpack, flush, switch)", install, 1500);
    fs::remove_all(dir);
    return 0;
}
