// kestrin-release-sign: makes the release key pair and signs installers for
// the update check.
//   kestrin-release-sign keygen PRIVATE.pem        writes the private key, prints UPDATE_PUBLIC_KEY
//   kestrin-release-sign pubkey PRIVATE.pem        prints UPDATE_PUBLIC_KEY again
//   kestrin-release-sign sign PRIVATE.pem FILE VERSION [NAME] [--rollback]
//                                                  writes FILE.sig for FILE published as NAME
//                                                  (by default FILE's own name) for VERSION;
//                                                  --rollback lets it replace a newer version
// Any installer is signed this way: the .deb and the AppImage for Linux, and
// the Windows and macOS installers too, beside their own code signatures.
#include "core/update/release_signature.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int usage() {
  std::cerr << "usage: kestrin-release-sign keygen PRIVATE.pem\n"
               "       kestrin-release-sign pubkey PRIVATE.pem\n"
               "       kestrin-release-sign sign PRIVATE.pem FILE VERSION [NAME] [--rollback]\n";
  return 2;
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path &path, const std::string &bytes, bool secret) {
  if (secret && std::filesystem::exists(path)) throw std::runtime_error(path.string() + " exists; not replacing a key");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (secret) {
    // Only the owner may read a private key.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::filesystem::path key_file = argv[2];
  try {
    if (command == "keygen" && argc == 3) {
      const kestrin::ReleaseKeyPair pair = kestrin::generate_release_key();
      write_file(key_file, pair.private_pem, true);
      std::cout << pair.public_b64 << std::endl;
      return 0;
    }
    if (command == "pubkey" && argc == 3) {
      std::cout << kestrin::release_public_key_of(read_file(key_file)) << std::endl;
      return 0;
    }
    if (command == "sign" && argc >= 5 && argc <= 7) {
      const std::filesystem::path file = argv[3];
      const std::string version = argv[4];
      std::string name = file.filename().string();
      bool rollback = false;
      for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rollback") {
          rollback = true;
        } else if (i == 5) {
          name = arg;
        } else {
          return usage();
        }
      }
      const std::string sig = kestrin::sign_release_file(file, name, version, rollback, read_file(key_file));
      std::filesystem::path out = file;
      out += ".sig";
      write_file(out, sig, false);
      std::cout << out.string() << std::endl;
      return 0;
    }
  } catch (const std::exception &e) {
    std::cerr << "kestrin-release-sign: " << e.what() << std::endl;
    return 1;
  }
  return usage();
}
